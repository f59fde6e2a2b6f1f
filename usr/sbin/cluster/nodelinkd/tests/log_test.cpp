// The daemon's logs at their fixed places inside the test sandbox.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "logging.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

// Exercises the logging calls by letting them write real files and then reading those files back,
// so the expected strings pin the line format, the rotation limits and the escaping. The Logs
// fixture empties the log directories before a test and closes both logs after it; in between, a
// test opens the log it needs, writes and inspects the file. The refusal test also drives the
// signature checks and counts the lines each case added. The last test works on LogCount alone,
// without a file. The paths are fixed, so two of the file-based tests must not run at once on the
// same file system.
const std::string kMain = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
const std::string kDiag = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_DIAG_LOG_FILE;

// A file that is missing or cannot be opened reads as an empty string, just like an empty file;
// file_size tells the two apart.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Returns -1 when stat fails, so a test can require that a log was not created at all (-1) rather
// than created empty (0).
off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class Logs : public testing::Test {
protected:
    void SetUp() override {
        // The shell returns the status of its last command, so the assertion covers the mkdir. The
        // path macro has to be a string literal, as it is joined to the command by the
        // preprocessor's literal concatenation.
        ASSERT_EQ(system("rm -rf " NLK_DEFAULT_LOG_DIR " /var/orvex/elsewhere; mkdir -p " NLK_DEFAULT_LOG_DIR
                         " /var/orvex/elsewhere"), 0);
        nodelinkd_daemon = 1;
    }
    // Closing both logs and dropping the lookup here keeps one test's open file or directory
    // choice from reaching the next, since this state belongs to the process and not to the
    // fixture.
    void TearDown() override {
        log_close(NODELINKD_LOG);
        log_close(NODELINKDDIAG_LOG);
        log_set_dir_lookup(nullptr);
        nodelinkd_daemon = 0;
    }
};

int one_object(const char *, char *dir, std::size_t len) {
    snprintf(dir, len, "/var/orvex/elsewhere");
    return 1;
}
// Fills in the same usable directory as one_object but reports two matches, so the test shows that
// the count decides and not whether the buffer was filled.
int two_objects(const char *, char *dir, std::size_t len) {
    snprintf(dir, len, "/var/orvex/elsewhere");
    return 2;
}

TEST_F(Logs, DirectoryFromTheConfigurationOrTheDefault) {
    // A directory is taken from the lookup only when exactly one object is found. With no lookup,
    // or with two objects, the log goes to the default directory and the notice appears on stderr.
    struct Case {
        log_dir_lookup_fn lookup;
        std::string path;
        bool notice;
    };
    const Case cases[] = {
        {nullptr, kMain, true},
        {two_objects, kMain, true},
        {one_object, "/var/orvex/elsewhere/nodelinkd.log", false},
    };
    for (const Case &c : cases) {
        log_set_dir_lookup(c.lookup);
        // The notice is written while the log is being opened, so the capture has to surround
        // log_open alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(log_open(NODELINKD_LOG), 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err == "ORVEXlogs VYR is missing or corrupted.\n", c.notice) << err;
        ASSERT_NE(log_get_full_name(NODELINKD_LOG), nullptr);
        EXPECT_EQ(log_get_full_name(NODELINKD_LOG), c.path);
        // log_open returns 1 when it opened the file and 0 when the log was open already.
        EXPECT_EQ(log_open(NODELINKD_LOG), 0) << "second open changes nothing";
        log_printf(NODELINKD_LOG, "%s: hello %d\n", "WARNING", 42);
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        log_close(NODELINKD_LOG);
        EXPECT_EQ(log_get_full_name(NODELINKD_LOG), nullptr);
        EXPECT_EQ(log_is_open(NODELINKD_LOG), 0);
        std::string text = read_file(c.path);
        EXPECT_NE(text.find(": WARNING: hello 42\n"), std::string::npos) << text;
        // Time stamp "YYYY-MM-DDThh:mm:ss.uuuuuu: ".
        ASSERT_GE(text.size(), 28u);
        // The offsets follow from the stamp: the date fills 0 to 9, 'T' is at 10, the time fills
        // 11 to 18, the dot is at 19, six digits fill 20 to 25 and ": " sits at 26 and 27. Message
        // text therefore starts at 28, the number used throughout these tests.
        EXPECT_EQ(text[10], 'T');
        EXPECT_EQ(text[19], '.');
        EXPECT_EQ(text.substr(26, 2), ": ");
        // The first two cases share the default path; removing the file makes each case check the
        // contents and the 0600 mode of a newly created one.
        unlink(c.path.c_str());
    }
}

TEST_F(Logs, MainLogRotatesAboveOneMillionBytes) {
    const std::string msg = "line\n";
    // 28 bytes of stamp plus 5 of message give 33, so the file is prefilled with 999967 bytes and
    // the first logged line brings it to exactly 1000000.
    const std::size_t line_len = 28 + msg.size();
    {
        std::ofstream f(kMain);
        f << std::string(1000000 - line_len, 'a');
        std::ofstream(kMain + ".0") << "old generation";
    }
    // Opening must append to the prefilled file; truncating it would break the size expected
    // below.
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    log_printf(NODELINKD_LOG, "line\n");
    EXPECT_EQ(file_size(kMain), 1000000) << "exactly at the limit: kept";
    EXPECT_EQ(read_file(kMain + ".0"), "old generation");

    // The line that crosses the limit still goes into the old file: 28 + 1 bytes make 1000029, and
    // only then is the file moved to ".0", replacing the old generation. The new main log starts
    // empty, with mode 0600 again.
    log_printf(NODELINKD_LOG, "x");
    EXPECT_EQ(file_size(kMain + ".0"), 1000000 + 29);
    EXPECT_EQ(file_size(kMain), 0);
    struct stat st;
    ASSERT_EQ(stat(kMain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    log_printf(NODELINKD_LOG, "after\n");
    EXPECT_NE(read_file(kMain).find("after"), std::string::npos);
}

TEST_F(Logs, DiagnosticLogRotatesAboveTenMillionBytes) {
    ASSERT_EQ(log_open(NODELINKDDIAG_LOG), 1);
    log_printf(NODELINKDDIAG_LOG, "line\n");
    // The length of one line is measured instead of computed, and the later lines are assumed to
    // have the same length because the same thread writes the same text.
    const off_t first = file_size(kDiag);  // prefix carries a thread id
    ASSERT_GT(first, 0);
    // Extends the file with a hole to one line short of the limit, without writing ten million
    // bytes. The next line has to land at the new end of the file for the sizes below to hold.
    ASSERT_EQ(truncate(kDiag.c_str(), 10000000 - first), 0);
    log_printf(NODELINKDDIAG_LOG, "line\n");
    EXPECT_EQ(file_size(kDiag), 10000000);
    // As with the main log, the line that exceeds the limit is kept in the generation that is
    // moved away.
    log_printf(NODELINKDDIAG_LOG, "line\n");
    EXPECT_EQ(file_size(kDiag + ".0"), 10000000 + first);
    EXPECT_EQ(file_size(kDiag), 0);
}

TEST_F(Logs, ClosedDiagnosticLogTouchesNothing) {
    // The log was never opened in this test, so the call must return without creating the file.
    log_printf(NODELINKDDIAG_LOG, "%s\n", "nothing");
    EXPECT_EQ(file_size(kDiag), -1);
    EXPECT_EQ(log_get_full_name(NODELINKDDIAG_LOG), nullptr);
}

TEST_F(Logs, LongLinesAreCutAndPercentSignsKept) {
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    log_printf(NODELINKD_LOG, "%s", std::string(2000, 'z').c_str());
    std::string text = read_file(kMain);
    // The limit of 1023 covers the stamp as well: 28 bytes of stamp leave 995 of the 2000 'z'. The
    // cut line gets no newline added.
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    unlink(kMain.c_str());
    log_close(NODELINKD_LOG);

    // The file was unlinked while open, so the log must be closed and opened again for a new file
    // to appear at that path.
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    // The percent sequences are in an argument, not in the format, and must come out as plain
    // text; interpreting them would read arguments that were not passed.
    log_printf(NODELINKD_LOG, "Cannot open file %s\n", "/tmp/100%s%d%n");
    EXPECT_NE(read_file(kMain).find("Cannot open file /tmp/100%s%d%n\n"), std::string::npos);
}

TEST_F(Logs, AuditAndErrorLines) {
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    log_message(2, "REJECTED", "nodeb", "192.0.2.1", "192.0.2.2", "Invalid signature");
    // A null reason drops the parentheses altogether, giving "ACCEPTED:" and not "ACCEPTED():".
    log_message(2, "ACCEPTED", "nodeb", "192.0.2.1", "192.0.2.2", nullptr);
    errno = ENOENT;
    log_perror(NODELINKD_LOG, "fopen", "logging.cpp", 12);
    // An errno the C library has no text for, to reach the fallback wording that prints the
    // number.
    errno = 100000;
    log_perror(NODELINKD_LOG, "read", "logging.cpp", 13);
    std::string text = read_file(kMain);
    EXPECT_NE(text.find(": CONNECTION: REJECTED(Invalid signature): nodeb: 192.0.2.1->192.0.2.2\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(": CONNECTION: ACCEPTED: nodeb: 192.0.2.1->192.0.2.2\n"), std::string::npos);
    EXPECT_NE(text.find(": fopen (logging.cpp:12): No such file or directory\n"), std::string::npos);
    EXPECT_NE(text.find(": read (logging.cpp:13): An unknown error occurred with an errno of 100000\n"),
              std::string::npos);
}

}  // namespace

// Texts from outside (a command line, a node or file name) cannot write a
// line of their own: their control characters are escaped, the format's
// own text and the other conversions stay as they are.
TEST_F(Logs, ControlCharactersOfArgumentsAreEscaped) {
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"ls\n2026-01-01T00:00:00.000000: CONNECTION: REJECTED(Invalid signature): node9: a->b",
         "ls\\n2026-01-01T00:00:00.000000: CONNECTION: REJECTED(Invalid signature): node9: a->b"},
        {std::string("a\rb\tc\x1b[2Jd\x7f", 11), "a\\rb\\tc\\x1b[2Jd\\x7f"},
        {"plain /tmp/100%s text", "plain /tmp/100%s text"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(log_open(NODELINKD_LOG), 1);
        log_printf(NODELINKD_LOG, "RSH: Command='%s',pid=%d\n", c.text.c_str(), 42);
        std::string text = read_file(kMain);
        EXPECT_EQ(text.substr(28), "RSH: Command='" + c.logged + "',pid=42\n") << c.logged;
        // The only newline left is the one in the format, which shows that the argument could not
        // start a second line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        unlink(kMain.c_str());
        log_close(NODELINKD_LOG);
    }
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    // Mixes precision, width, left alignment, a long and a literal percent sign, so that escaping
    // is shown not to disturb ordinary formatting: "%.3s" of "abcdef" gives "abc" and "%5d" of 7
    // gives four spaces and the digit. The '\n' passed through "%c" is escaped like one inside a
    // string.
    log_printf(NODELINKD_LOG, "%s: Bad symbol '%c' in %.3s|%5d|%-3s|%lu|%x%%\n", "RSH:ERROR", '\n', "abcdef", 7, "z",
               123456789UL, 255u);
    EXPECT_EQ(read_file(kMain).substr(28), "RSH:ERROR: Bad symbol '\\n' in abc|    7|z  |123456789|ff%\n");
}

// A full file system under the logs: what was logged stays, lines that find
// no room are lost whole or written whole, and once there is room again the
// next line is logged whole.
TEST_F(Logs, FullDiskKeepsTheLogAndWholeLinesAndLogsAgainWithRoom) {
    // A small file system of its own is mounted over the log directory so that it can be filled
    // without touching the real disk. The mount needs the matching privilege, and it must come
    // before log_open, or the log would be opened in the directory underneath.
    ASSERT_EQ(mount("nlklogs", NLK_DEFAULT_LOG_DIR, "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    log_printf(NODELINKD_LOG, "before\n");
    const std::string before = read_file(kMain);
    const std::string filler = std::string(NLK_DEFAULT_LOG_DIR) + "/filler", wide(300, 'x');
    {
        std::ofstream f(filler);
        const std::string block(1024, 'f');
        // Flushing each block makes a full file system show as a stream failure at once, which
        // ends the loop.
        while (f.write(block.data(), static_cast<std::streamsize>(block.size())) && f.flush()) {
        }
    }
    // Some of these lines may still fit, because the log's last page is already allocated. With 4
    // KiB pages, 35 bytes of "before" leave room for 12 lines of 329 bytes; the 13th would be
    // split and has to vanish whole.
    for (int i = 0; i < 20; ++i) log_printf(NODELINKD_LOG, "%s\n", wide.c_str());
    EXPECT_EQ(read_file(kMain).substr(0, before.size()), before);
    ASSERT_EQ(unlink(filler.c_str()), 0);
    log_printf(NODELINKD_LOG, "after\n");
    std::istringstream text(read_file(kMain));
    std::vector<std::string> lines;
    // A piece shorter than the stamp is kept as it is, so a fragment fails the comparison below
    // instead of making substr throw.
    for (std::string l; std::getline(text, l);) lines.push_back(l.size() < 28 ? l : l.substr(28));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "before");
    EXPECT_EQ(lines.back(), "after");
    // The number of surviving lines is left open; only the lines between the first and the last
    // are compared, and each must be complete.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], wide) << "line " << i;
    log_close(NODELINKD_LOG);
    umount2(NLK_DEFAULT_LOG_DIR, MNT_DETACH);
}

namespace {

constexpr int kAes = MD5AES << NLK_SEC_MSG_SHIFT;

// If key generation fails, k is left as it was, so the callers' empty() test makes them try again
// on the next call.
key &fresh_key(key &k) {
    sec_key_t made = nullptr;
    if (sec_generate_sym_key(SEC_KEY_MD5_AES, &made) == SEC_OK) k.set(made);
    return k;
}
key &signing_key() {
    static key k;
    return k.empty() ? fresh_key(k) : k;
}
// Generated separately from signing_key, so a signature made with one does not verify under the
// other.
key &other_key() {
    static key k;
    return k.empty() ? fresh_key(k) : k;
}

// The buffer is aligned for server because hdr() casts straight into it; the 64 bytes after the
// header leave room for a signature.
struct Message {
    alignas(server) unsigned char b[NLK_HEADER_SIZE + 64];
    server *hdr() { return reinterpret_cast<server *>(b); }
};
// The login's echo (__OK__) as the accepting side reads it: host order.
Message unsigned_echo() {
    Message m;
    build_header(m.hdr(), __OK__, 1, 2, 0, 0, NLK_SEC_UNSIGNED);
    // build_header leaves the header in network order, while check_sign, called directly here
    // without check_message, expects host order.
    byteorder_nh(m.hdr());
    return m;
}
Message echo_signed_by(key &k) {
    Message m;
    build_header(m.hdr(), __OK__, 1, 2, 0, 0, kAes, &k);
    byteorder_nh(m.hdr());
    return m;
}

// Refusal lines of connections that have not logged in: a kind is written
// once at the first refusal and then counted (its later lines come from
// log_refusals_due, no sooner than the interval); a peer check's lines and
// REJECTED audit lines are counted only inside a scope.  Each case uses
// kinds of its own: the counts live as long as the process.
TEST_F(Logs, RefusalLinesOfPeersWithoutTheKeyAreCounted) {
    struct Case {
        const char *what;
        std::function<void()> refusals;
        int lines;               // lines written
        const char *holds;       // text every one of them holds
    };
    // A kind is recognised by its format and not by the finished text: the 50 calls of the first
    // case carry the values 0 to 49, yet give one line, with the value of the first call.
    const Case cases[] = {
        {"counted kind", [] { for (int i = 0; i < 50; ++i) log_refusal("192.0.2.9", "%s: Kind one = %d\n", "ERROR", i); },
         1, "ERROR: Kind one = 0 (from 192.0.2.9): 1 connection(s) closed\n"},
        {"two kinds", [] {
             // The two kinds alternate, so a counter that only remembered the latest kind would
             // write ten lines instead of two.
             for (int i = 0; i < 5; ++i) {
                 log_refusal("192.0.2.9", "%s: Kind two\n", "ERROR");
                 log_refusal("192.0.2.9", "%s: Kind three\n", "ERROR");
             }
         },
         2, "(from 192.0.2.9): 1 connection(s) closed\n"},
        {"peer refusals outside a scope", [] { for (int i = 0; i < 3; ++i) log_peer_refusal("%s: Kind four\n", "ERROR"); },
         3, "ERROR: Kind four\n"},
        {"peer refusals in a scope", [] {
             // The scope supplies the address that log_peer_refusal itself does not take; passing
             // nullptr ends it.
             log_refusal_scope("192.0.2.7");
             for (int i = 0; i < 3; ++i) log_peer_refusal("%s: Kind five\n", "ERROR");
             log_refusal_scope(nullptr);
         },
         1, "ERROR: Kind five (from 192.0.2.7): 1 connection(s) closed\n"},
        {"audit lines in a scope: REJECTED counted by reason, others written", [] {
             log_refusal_scope("192.0.2.7");
             // Six refusals with two reasons give two lines; the expected text stops at "Reason s"
             // because it must match both "six" and "seven".
             for (int i = 0; i < 3; ++i) {
                 log_message(2, "REJECTED", "nodeb", "192.0.2.7", "192.0.2.2", "Reason six");
                 log_message(2, "REJECTED", "nodeb", "192.0.2.7", "192.0.2.2", "Reason seven");
             }
             log_refusal_scope(nullptr);
         },
         2, ": CONNECTION: REJECTED(Reason s"},
        {"a scope ends", [] {
             log_refusal_scope("192.0.2.7");
             log_refusal_scope(nullptr);
             for (int i = 0; i < 2; ++i) log_message(2, "REJECTED", "nodeb", "192.0.2.7", "192.0.2.2", "Reason eight");
         },
         2, "CONNECTION: REJECTED(Reason eight): nodeb: 192.0.2.7->192.0.2.2\n"},
        {"values and the address are escaped", [] { log_refusal("1\n2", "%s: Kind nine %s\n", "ERROR", "a\nb"); },
         1, "ERROR: Kind nine a\\nb (from 1\\n2): 1 connection(s) closed\n"},
        // What a host without the key makes the signature checks say.
        {"an echo without a signature", [] {
             log_refusal_scope("192.0.2.66");
             // The temporary message lives until the end of the full expression, so the pointer
             // from hdr() stays valid during the check.
             for (int i = 0; i < 3; ++i) check_sign(unsigned_echo().hdr(), kAes, &signing_key());
             log_refusal_scope(nullptr);
         },
         1, "ERROR: Invalid signature length for mode 768 (from 192.0.2.66): 1 connection(s) closed\n"},
        {"an echo signed with another key", [] {
             log_refusal_scope("192.0.2.66");
             for (int i = 0; i < 3; ++i) check_sign(echo_signed_by(other_key()).hdr(), kAes, &signing_key());
             log_refusal_scope(nullptr);
         },
         1, "ERROR: Cannot verify signature, error = 8, msgtype=1  (from 192.0.2.66): 1 connection(s) closed\n"},
        {"a mode whose key this node lacks", [] {
             log_refusal_scope("192.0.2.66");
             key k;
             // This test creates no key files and does not call read_in_keys, so there is no
             // cluster key to derive from.
             for (int i = 0; i < 3; ++i) derive_connection_key(kAes, "t", 1, &k);
             log_refusal_scope(nullptr);
         },
         1, "ERROR: Cannot derive the connection key, error = 9 (from 192.0.2.66): 1 connection(s) closed\n"},
        {"signature checks of a logged-in peer are written each", [] {
             for (int i = 0; i < 2; ++i) check_sign(echo_signed_by(other_key()).hdr(), kAes, &signing_key());
         },
         2, "ERROR: Cannot verify signature, error = 8, msgtype=1 \n"},
    };
    init_security();
    ASSERT_EQ(log_open(NODELINKD_LOG), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases append to one log, so the size before a case marks where its own lines begin.
        const std::size_t before = read_file(kMain).size();
        c.refusals();
        log_refusals_due();  // the interval has not passed: nothing more
        const std::string added = read_file(kMain).substr(before);
        std::istringstream in(added);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
            // getline strips the newline; putting it back lets an expected text ending in "\n"
            // also prove that nothing follows it on the line.
            EXPECT_NE((line + "\n").find(c.holds), std::string::npos) << line;
        }
        EXPECT_EQ(lines, c.lines) << added;
    }
}

// What a counted line says of the addresses of its burst: each with its
// count, most first; past LOG_REFUSAL_ADDRESSES the rest summed, except
// that a node's address takes the place of another host's with the fewest
// (the first of them).
TEST(CountedLines, NameEachAddressOfTheBurst) {
    struct Add {
        std::string addr;
        int times;
        bool node;
    };
    struct Case {
        const char *what;
        std::vector<Add> adds;
        std::string by_address;
    };
    auto many = [](int n, int times) {
        std::vector<Add> v;
        for (int i = 1; i <= n; ++i) v.push_back({"198.51.100." + std::to_string(i), times, false});
        return v;
    };
    auto with = [](std::vector<Add> v, const std::vector<Add> &more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // Of 20 addresses with 5 refusals each, 16 are named and the other 4 are summed as 4 * 5 = 20.
    std::string sixteen;
    for (int i = 1; i <= 16; ++i) sixteen += " 198.51.100." + std::to_string(i) + " (5),";
    // The 16 named addresses are tied at 5, so the first of them gives way to the node. Its 5
    // refusals join the sum, making 25, and the node with its single refusal sorts last.
    std::string fifteen_and_node;
    for (int i = 2; i <= 16; ++i) fifteen_and_node += " 198.51.100." + std::to_string(i) + " (5),";
    const Case cases[] = {
        {"one address: the line's own words say it", {{"192.0.2.66", 519, false}}, ""},
        {"a member's few refusals beside a host's many",
         {{"192.0.2.66", 300, false}, {"192.0.2.13", 3, true}, {"192.0.2.66", 219, false}},
         "; by address: 192.0.2.66 (519), 192.0.2.13 (3)"},
        {"more addresses than are named", many(20, 5),
         "; by address:" + sixteen + " other addresses (20)"},
        {"a node's address named among many",
         with(many(20, 5), {{"192.0.2.13", 1, true}}),
         "; by address:" + fifteen_and_node + " 192.0.2.13 (1), other addresses (25)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCount n;
        unsigned long total = 0;
        for (const Add &a : c.adds)
            for (int i = 0; i < a.times; ++i, ++total) n.add(a.addr, a.node);
        // The total counts every refusal, including those whose address is no longer named.
        EXPECT_EQ(n.count, total);
        EXPECT_EQ(n.by_address(), c.by_address);
        n.wrote(log_monotonic_seconds());
        EXPECT_EQ(n.by_address(), "") << "a written line starts the next count afresh";
    }
}

}  // namespace

