// The far side on one node: the built program as "mondra -d" in the
// sandbox, one end of a socket pair as its descriptors 0 and 1, the
// stand-ins of the outside programs installed; and the verifying side's
// class copies.  Node layer.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_remote.h"
#include "mondra_xml.h"
#include "standins.h"

namespace fs = std::filesystem;
using mondra_test::read_file;
using mondra_test::write_file;

namespace {

// Starts the built program as a child, sends it a padded header and an XML request, and checks the
// answer, the exit status and the files left on disk. A test builds the text with request(),
// passes it through exchange(), and hands the returned bytes to read_answer(), which uses the
// program's own parser in the test process. request() reads the class files that RemoteRole's
// SetUp writes under the scratch directory, so SetUp has to come first. The tests share the real
// log directory kLog, which is why they clear it before relying on its contents. The ClassCopies
// and FileSystemName tests call the program's functions directly, without a child.
const std::string kLog = MONDRA_DEFAULT_LOG_DIR;

struct Answer {
    // Stays -1 when no socket pair could be made, and is set to -1 when the child did not exit
    // normally. No exit code equals it, so a check for 0 fails in both cases.
    int status = -1;
    std::string bytes;
};

// Runs "mondra -d" with header and request on its connection.
Answer exchange(const std::string &header_text, const std::string &request) {
    int sv[2];
    // Close-on-exec keeps the parent's end, sv[0], out of the program; otherwise the child would
    // hold its own peer open and could not see the end of input. The dup2 copies at 0 and 1 do not
    // inherit the flag and survive the exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        execl(MONDRA_BIN, MONDRA_BIN, "-d", static_cast<char *>(nullptr));
        // Reached only when exec failed. _exit skips the exit handlers and buffered output the
        // fork copied from the test process, and 126 then shows up in Answer::status.
        _exit(126);
    }
    // The parent must drop its copy of the child's end, or read() would not report end of file
    // after the program exits.
    close(sv[1]);
    // The header is a block of fixed size, padded with NUL bytes. The replace swaps equal lengths,
    // so the size holds as long as the text is no longer than MONDRA_XML_HEADER_SIZE.
    std::string header(MONDRA_XML_HEADER_SIZE, '\0');
    header.replace(0, header_text.size(), header_text);
    std::string out = header + request;
    size_t sent = 0;
    Answer a;
    char buf[65536];
    // Polls that bring no event are counted over the whole exchange and not reset by progress: 200
    // of 100 ms give up after about 20 seconds of silence.
    for (int idle = 0; idle < 200;) {
        // Sending and receiving share one loop, since writing everything first could block both
        // sides once the socket buffers fill. POLLOUT is dropped when nothing is left to send; a
        // writable socket would otherwise wake poll at once and the idle count would not advance.
        pollfd p{sv[0], static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) {
            ++idle;
            continue;
        }
        if ((p.revents & POLLOUT) && sent < out.size()) {
            ssize_t w = write(sv[0], out.data() + sent, std::min<size_t>(out.size() - sent, 65536));
            if (w > 0) sent += static_cast<size_t>(w);
        }
        // A hang-up can arrive while answer bytes are still queued, so it leads to a read as well;
        // the loop ends when read returns 0 or an error.
        if (p.revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            a.bytes.append(buf, static_cast<size_t>(n));
        }
    }
    // Closed before the wait, so that a program still reading after the idle limit sees the end of
    // its input.
    close(sv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    a.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return a;
}

// The size counts the text alone, not the newlines framing it: "30:" under the tag collectors
// becomes size="3", a newline, 30:, a newline and the closing tag.
std::string raw(const std::string &tag, const std::string &attrs, const std::string &text) {
    return "<" + tag + attrs + " size=\"" + std::to_string(text.size()) + "\">\n" + text + "\n</" + tag + ">\n";
}

std::string request(const std::string &list, const std::string &log, const std::vector<std::string> &classes,
                    const std::string &extra = "") {
    std::string r = "<mondra:request>\n\t<version trace=\"0\" major=\"5\" minor=\"4\"></version>\n\t" +
                    raw("collectors", "", list) + "<log path=\"" + log + "\">\n</log>\n" + extra;
    for (const std::string &c : classes) r += raw("vyr", " name=\"" + c + "\"", read_file(mondra_test::scratch_path("shipped/" + c)));
    return r + "\n\n</mondra:request>\n";
}

// The verifying side's reading of an answer: results by collector.
struct Read {
    int rc;
    std::vector<int> order;
    std::map<int, std::string> data;
    std::map<int, std::string> errors;
};
// Reads the answer twice: the regex takes the order of the collectors from the raw text, which the
// slots of node_data no longer show, and the parser supplies data and errors. The bytes go through
// a file because the parser wants a descriptor.
Read read_answer(const std::string &bytes) {
    Read r{};
    // The iterator keeps a pointer to the regex, so it has to be a named object that outlives the
    // loop.
    static const std::regex index_re("MondraData index=\"([0-9]+)\"");
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), index_re), end;
         it != end; ++it)
        r.order.push_back(std::stoi((*it)[1]));
    std::string path = mondra_test::scratch_path("answer.xml");
    write_file(path, bytes);
    int fd = open(path.c_str(), O_RDONLY);
    node_data *node = mondra_new_node_data("nodeb");
    // This global belongs to the whole test process; it is cleared so the parse runs as the
    // verifying side and not as the daemon.
    mondraify_daemon = 0;
    r.rc = parse_xml_stream(fd, mondra_xml_grammar_parser, node, mondra_test::scratch_path("answer.copy").c_str());
    close(fd);
    // Collector numbers start at 1 and slots at 0, so collector 30 is in retdata[29]. Data gets an
    // entry for each slot, empty when nothing came; message numbers are joined with semicolons, as
    // in "978;".
    for (int id = 1; id <= MONDRA_RETDATA_SLOTS; ++id) {
        const data *d = node->retdata[id - 1];
        r.data[id] = std::string(d->data_p ? d->data_p : "", d->size);
        for (int i = 0; i < d->nErrors; ++i) r.errors[id] += std::to_string(d->errors[i]->msgcat_id) + ";";
    }
    mondra_free_node_data(node);
    return r;
}

class RemoteRole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(standins::install(), "");
        fs::create_directories("/usr/bin");
        fs::copy_file(VYRGET_BIN, "/usr/bin/vyrget", fs::copy_options::overwrite_existing);
        fs::create_directories(CL_OS_VYRDIR);
        fs::create_directories(CL_STANDIN_DIR);
        // Two ORVEXlogs objects and one ORVEXadapter are written as class files. The count of two
        // matters: collector 15 gives one line per ORVEXlogs object, and the tests use it to tell
        // which copy was read.
        ASSERT_EQ(mondra_test::make_repository(mondra_test::scratch_path("shipped"),
                                               "ORVEXlogs:\n\tname = mondraify.log\n\tdefaultdir = /var/orvex/mondraify\n"
                                               "\tvalue = \"\"\n\trfs = false\n\n"
                                               "ORVEXlogs:\n\tname = clstrmgr.debug\n\tdefaultdir = /tmp\n\tvalue = "
                                               "\"\"\n\trfs = true\n\n"
                                               "ORVEXadapter:\n\tip_label = nodeb\n\tnodename = nodeb\n\tidentifier = "
                                               "192.0.2.2\n\tfunction = boot\n\ttype = ether\n"),
                  "");
        ASSERT_FALSE(fs::exists("/.klogin"));
        fs::remove_all("/var/orvex/mondraify");  // a node that never ran a verification
    }
};

TEST_F(RemoteRole, AnswersTheRequestedCollectorsOfItsOwnNode) {
    struct FarCase {
        const char *what;
        std::string list;
        std::string reconf_out, reconf_rc;  // stand-in of collector 30
        std::vector<int> order;
        std::string data30;
    };
    const FarCase cases[] = {
        {"full request", "1:8:15:30:39:49:0:75:99:", "", "", {8, 15, 30, 39, 49}, "INACTIVE\n"},
        {"output beginning with blanks and newlines", "30:", "\n \n\tACTIVE\n", "", {30}, "ACTIVE\n"},
        {"a failing command's output, no error", "30:", "x", "3", {30}, "x"},
        {"the list \":\" gets no answer", ":", "", "", {}, ""},
    };
    for (const FarCase &k : cases) {
        SCOPED_TRACE(k.what);
        // Files of the previous case would otherwise carry over, such as the exit code 3 of the
        // failing command.
        fs::remove(standins::file("reconf_apply", "out"));
        fs::remove(standins::file("reconf_apply", "rc"));
        if (!k.reconf_out.empty()) write_file(standins::file("reconf_apply", "out"), k.reconf_out);
        if (!k.reconf_rc.empty()) write_file(standins::file("reconf_apply", "rc"), k.reconf_rc);
        Answer a = exchange("nodeb,Standard", request(k.list, kLog, {"ORVEXadapter", "ORVEXlogs"}));
        EXPECT_EQ(a.status, 0);
        // The shipped classes are gone afterwards; the log directory stays.
        EXPECT_FALSE(fs::exists(kLog + "/ORVEXadapter"));
        EXPECT_FALSE(fs::exists(kLog + "/ORVEXlogs"));
        // An empty answer holds no document, so it must not reach the parser.
        if (k.order.empty()) {
            EXPECT_EQ(a.bytes, "");
            continue;
        }
        Read r = read_answer(a.bytes);
        EXPECT_EQ(r.rc, 1) << a.bytes;
        EXPECT_EQ(r.order, k.order) << a.bytes;
        EXPECT_EQ(r.data[30], k.data30);
        EXPECT_EQ(r.errors[30], "");
        // The checks below need the full request; the other answered cases ask for collector 30
        // alone.
        if (k.order.size() < 5) continue;
        EXPECT_EQ(r.data[39], "");
        EXPECT_EQ(r.errors[39], "978;");
        EXPECT_EQ(r.data[49], read_file("/etc/group"));
        // One line per shipped ORVEXlogs object: the classes lay there while
        // the collectors ran.
        EXPECT_EQ(std::count(r.data[15].begin(), r.data[15].end(), '\n'), 2) << r.data[15];
        EXPECT_NE(r.data[15].find("clstrmgr.debug:/tmp:true:true:absolute:"), std::string::npos) << r.data[15];
        // The shipped classes lie in the request's own directory below the log directory.
        EXPECT_NE(r.data[8].find("MONDRAIFY_NODENAME=nodeb\nMONDRAIFY_DCD=" + kLog + "/request."), std::string::npos)
            << r.data[8];
        EXPECT_TRUE(fs::is_directory(kLog));
        // The mask leaves out the set-id and sticky bits, so the comparison is with mode 0700.
        EXPECT_EQ(fs::status(kLog).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

// Each case puts one unacceptable value into the header or request. The program must still exit
// with 0 and answer collector 8, whose data shows which node name and class directory it really
// used.
TEST_F(RemoteRole, RefusesWhatAPeerMustNotDecide) {
    struct AttackCase {
        const char *what;
        std::string header;
        std::string request;
        std::string expect8;  // in collector 8's data, when answered
    };
    // The declared size is 4294967295, the largest unsigned 32-bit value, while the body holds one
    // character.
    const std::string big = "<vyr name=\"ORVEXnode\" size=\"4294967295\">\nx\n</vyr>\n";
    const AttackCase cases[] = {
        {"class name with a path", "nodeb,Standard",
         request("8:", kLog, {}, "<vyr name=\"../../etc/cron.d/x\" size=\"4\">\nx y\n</vyr>\n"), "NODENAME=nodeb"},
        {"log path with ..", "nodeb,Standard", request("8:", "/var/orvex/../../root/p1", {"ORVEXlogs"}),
         "MONDRAIFY_DCD=" + kLog + "/request."},
        {"log path with a shell command", "nodeb,Standard",
         request("8:", "/var/orvex/mondraify;touch /root/p", {"ORVEXlogs"}), "MONDRAIFY_DCD=" + kLog + "/request."},
        {"an enormous size", "nodeb,Standard", request("8:", kLog, {}, big), "NODENAME=nodeb"},
        {"header node name with a shell command", "x;touch /root/p,Standard", request("8:", kLog, {}),
         "MONDRAIFY_NODENAME=x;touch /root/p\n"},
    };
    for (const AttackCase &k : cases) {
        SCOPED_TRACE(k.what);
        Answer a = exchange(k.header, k.request);
        EXPECT_EQ(a.status, 0);
        // These paths would appear if a value had been run by a shell or used unchecked as a file
        // name.
        EXPECT_FALSE(fs::exists("/root/p"));
        EXPECT_FALSE(fs::exists("/root/p1"));
        EXPECT_FALSE(fs::exists("/etc/cron.d/x"));
        EXPECT_FALSE(fs::exists("/var/orvex/mondraify;touch /root/p"));
        EXPECT_FALSE(fs::exists(kLog + "/ORVEXlogs"));
        EXPECT_FALSE(fs::exists(kLog + "/ORVEXnode"));
        if (k.expect8.empty()) {
            EXPECT_EQ(a.bytes, "");  // the reading ended before the list
            continue;
        }
        Read r = read_answer(a.bytes);
        EXPECT_EQ(r.order, std::vector<int>{8}) << a.bytes;
        EXPECT_NE(r.data[8].find(k.expect8), std::string::npos) << r.data[8];
    }
}

// The request's log directory is the node's own verification log directory
// or one below it; the shipped classes go into a fresh directory of the
// request, never over a file, and leave nothing behind.
TEST_F(RemoteRole, LogPathAndShippedClassesStayInTheNodesOwnLogDirectory) {
    const std::string own = std::string(CL_DEFAULT_VYRDIR) + "/ORVEXcluster";
    fs::create_directories(CL_DEFAULT_VYRDIR);
    write_file(own, "the node's own cluster class");
    ASSERT_EQ(mondra_test::make_repository(mondra_test::scratch_path("shipped_one"),
                                           "ORVEXlogs:\n\tname = mondraify.log\n\tdefaultdir = /var/x\n"
                                           "\tvalue = \"\"\n\trfs = false\n"),
              "");
    // This copy has one object where the shipped file has two, so the line count of collector 15
    // reveals which was kept.
    const std::string second = raw("vyr", " name=\"ORVEXlogs\"", read_file(mondra_test::scratch_path("shipped_one/ORVEXlogs")));
    write_file(mondra_test::scratch_path("shipped/ORVEXcluster"), "a peer's cluster class");
    struct LogCase {
        const char *what;
        std::string log;
        std::vector<std::string> classes;
        std::string extra;
        std::string daemon_log;  // where the remote role's log lands; "" none
        int logs_lines;          // collector 15: lines of the ORVEXlogs that was read
    };
    // kLog + "2" begins with the same characters as kLog, so a plain prefix comparison would
    // wrongly accept it; the directory boundary has to count.
    const LogCase cases[] = {
        {"the node's configuration directory", CL_DEFAULT_VYRDIR, {"ORVEXcluster", "ORVEXlogs"}, "", "", 2},
        {"above the log directory", "/var/orvex", {"ORVEXlogs"}, "", "", 2},
        {"beside the log directory", kLog + "2", {"ORVEXlogs"}, "", "", 2},
        {"below the log directory", kLog + "/sub", {"ORVEXlogs"}, "", kLog + "/sub/" MONDRA_DAEMON_LOG_FILE, 2},
        // The one-object copy comes first (the extra part stands before the classes).
        {"a class shipped twice keeps its first copy", kLog, {"ORVEXlogs"}, second,
         kLog + "/" MONDRA_DAEMON_LOG_FILE, 1},
    };
    for (const LogCase &k : cases) {
        SCOPED_TRACE(k.what);
        // Removed for each case, so logs of an earlier one cannot satisfy the checks. The
        // directory iteration below throws if kLog is missing, so the run must recreate it even
        // when the requested path is refused.
        fs::remove_all(kLog);
        fs::remove("/var/orvex/ORVEXlogs");
        Answer a = exchange("nodeb,Standard", request("15:", k.log, k.classes, k.extra));
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(read_file(own), "the node's own cluster class");
        EXPECT_FALSE(fs::exists(std::string(CL_DEFAULT_VYRDIR) + "/" MONDRA_DAEMON_LOG_FILE));
        EXPECT_FALSE(fs::exists(std::string(CL_DEFAULT_VYRDIR) + "/ORVEXlogs"));
        EXPECT_FALSE(fs::exists("/var/orvex/ORVEXlogs"));
        EXPECT_FALSE(fs::exists(kLog + "2"));
        if (!k.daemon_log.empty()) {
            EXPECT_TRUE(fs::exists(k.daemon_log));
        }
        for (const auto &e : fs::directory_iterator(kLog))
            EXPECT_EQ(e.path().filename().string().rfind("request.", 0), std::string::npos) << e.path();
        Read r = read_answer(a.bytes);
        EXPECT_EQ(std::count(r.data[15].begin(), r.data[15].end(), '\n'), k.logs_lines) << r.data[15];
    }
    // SetUp clears the log directory but not this file, so the test removes it itself.
    fs::remove(own);
}

TEST(ClassCopies, EachClassAndItsCollectionFileLandInTheNodesRunDirectory) {
    // The check table is global to the process. Clearing bRun up to the end marker leaves just the
    // two rows set below, whose checks are replaced by functions that do nothing.
    for (verification_check_struct *r = verification_checks; r->check_type != CHECK_TYPE_END; ++r) r->bRun = 0;
    for (int row : {8, 44}) {  // collectors 1 (HwSetting); 2 and 5 (HwUnit, HwModel)
        verification_checks[row].verification_check_func = [](global_data *) {};
        verification_checks[row].bRun = 1;
    }
    // The second name holds a quote and a semicolon, which must remain plain characters of the
    // path.
    for (const std::string node : {"nodeb", "n'b;x"}) {
        SCOPED_TRACE(node);
        std::string cache = std::string(CL_VYRCACHE_DEFAULT_DIR) + node + "/_etc_objrepos/";
        fs::create_directories(cache);
        // Three situations are set up: HwSetting with its .vc file, HwUnit without one, and
        // HwModel absent. The absent files are no error; the sync still returns 0.
        write_file(cache + "HwSetting", "setting");
        write_file(cache + "HwSetting.vc", "setting vc");
        write_file(cache + "HwUnit", "unit");
        // Must precede the sync, since the run directory checked here lies below this log path.
        set_mondraify_logpath(kLog.c_str());
        std::string run = kLog + "/current/" + node + "/";
        fs::create_directories(run);
        // No daemon here: the refresh fails, and its reason stays on standard error.
        testing::internal::CaptureStderr();
        EXPECT_EQ(mondra_sync_qen_vyrs(node.c_str()), 0);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("connect: "), std::string::npos) << said;
        EXPECT_EQ(read_file(run + "HwSetting"), "setting");
        EXPECT_EQ(read_file(run + "HwSetting.vc"), "setting vc");
        EXPECT_EQ(read_file(run + "HwUnit"), "unit");
        EXPECT_FALSE(fs::exists(run + "HwUnit.vc"));
        EXPECT_FALSE(fs::exists(run + "HwModel"));
    }
}

}  // namespace

namespace {

TEST_F(RemoteRole, AnOtherVersionIsReportedFirstAndTheCollectorsStillRun) {
    std::string req = request("30:", kLog, {});
    // The 9 characters of minor="4" are swapped for as many, so the rest of the request keeps its
    // layout.
    req.replace(req.find("minor=\"4\""), 9, "minor=\"3\"");
    Answer a = exchange("nodeb,Standard", req);
    EXPECT_EQ(a.status, 0);
    // Here 30 is a message number; in the data element it is the collector's index.
    size_t error = a.bytes.find("\t<error msgcat_id=\"30\">\n<format size=\"");
    size_t data = a.bytes.find("<MondraData index=\"30\"");
    ASSERT_NE(error, std::string::npos) << a.bytes;
    EXPECT_LT(error, data) << a.bytes;
    EXPECT_NE(a.bytes.find("<parameter size=\"3\">5.3\n</parameter>\n<parameter size=\"3\">5.4\n</parameter>"),
              std::string::npos)
        << a.bytes;
}

TEST(FileSystemName, TheMountPointHoldingAPath) {
    // The call takes no buffer length, so the caller has to provide enough room.
    char fs[MONDRA_XML_LIST_MAX];
    ASSERT_EQ(get_filesystem_name("/var/orvex/mondraify/not/yet/there", fs), 0);
    EXPECT_STREQ(fs, "/var/orvex");  // the sandbox's tmpfs
    EXPECT_EQ(get_filesystem_name(nullptr, fs), -1);
}

}  // namespace
