// Collection file lists and the file check, on a scratch configuration
// directory holding every class of the system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr_crit.h"
#include "cl_filecoll.h"
#include "cl_record.h"
#include "cl_filecoll_pf.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

using V = std::vector<std::string>;

// Takes the field as an array reference, so its size N is deduced and a text of N - 1 characters
// or more is cut to fit and still terminated. strncpy also fills the rest with zeros, so a reused
// object keeps no tail of its earlier value.
template <std::size_t N>
void put(char (&dst)[N], const char *v) {
    std::strncpy(dst, v, N - 1);
    dst[N - 1] = '\0';
}

// Each test works on its own scratch repository, which SetUp fills with empty classes and TearDown
// deletes, so rows added by one test cannot reach another. A fatal failure in SetUp keeps the test
// body from running.
class Lists : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/syncset.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The call hands back the previous path for the caller to free. The pointer value -1 means
        // failure, so it has to be ruled out before free.
        char *prev = vyr_set_path(dir_.c_str());
        ASSERT_NE(prev, reinterpret_cast<char *>(-1));
        std::free(prev);
// The included list expands this macro for its classes. It comes after vyr_set_path so that the
// classes are created in the scratch directory, and #cls puts the class name into a failure
// message.
#define VYR_EACH_CLASS(cls, size) ASSERT_EQ(vyr_create_class(&cls##_CLASS), 0) << #cls;
#include "orvex_class_each.inc"
    }
    void TearDown() override {
        // The library is shut down while its directory still exists; only then are the files
        // removed.
        vyr_terminate();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // ASSERT_GT returns from this helper only: the calling test is marked failed but goes on with
    // its next statement.
    template <class T>
    void add(Class &cls, const T &obj) {
        ASSERT_GT(vyr_add_obj(&cls, &obj), 0) << cls.classname << " " << vyrerrno;
    }
    void fcfile(const char *coll, const char *name) {
        ORVEXfcfile f{};
        put(f.fc_name, coll);
        put(f.name, name);
        add(ORVEXfcfile_CLASS, f);
    }
    std::string dir_;
};

// Copies the strings before the array is freed, so the result stays valid afterwards. The caller
// must have checked that n is the count returned with this list.
V take(char **list, int n) {
    V out;
    for (int i = 0; i < n; ++i) out.emplace_back(list[i]);
    std::free(list);
    return out;
}

// Returns an empty vector both for no files (0) and for a failure (-1), so a test that cares about
// the difference has to look at *rc.
V file_list(std::vector<const char *> colls, int *rc) {
    char **list = nullptr;
    *rc = cl_filecoll_get_file_list(const_cast<char **>(colls.data()), static_cast<int>(colls.size()), &list);
    // The list starts as null and must still be null when there is nothing to hand over, so there
    // is nothing to free on this path.
    if (*rc <= 0) {
        EXPECT_EQ(list, nullptr);
        return {};
    }
    return take(list, *rc);
}

// The two collections asked for have four rows but three different paths: /etc/hosts keeps the
// place it got from "web" and is not repeated for "dns". The row of "other" must stay out.
TEST_F(Lists, CollectionsSharingAFileListItOnceInCollectionOrder) {
    fcfile("web", "/etc/httpd.conf");
    fcfile("web", "/etc/hosts");
    fcfile("dns", "/etc/hosts");
    fcfile("dns", "/etc/resolv.conf");
    fcfile("other", "/etc/other");
    int rc = 0;
    EXPECT_EQ(file_list({"web", "dns"}, &rc), (V{"/etc/httpd.conf", "/etc/hosts", "/etc/resolv.conf"}));
    EXPECT_EQ(rc, 3);
    // The special collection has no rows of its own and is passed over.
    EXPECT_EQ(file_list({NLK_SPECIAL_FILECOLL, "dns"}, &rc), (V{"/etc/hosts", "/etc/resolv.conf"}));
    // No files: 0 and the list untouched.
    EXPECT_EQ(file_list({"empty", NLK_SPECIAL_FILECOLL}, &rc), V{});
    EXPECT_EQ(rc, 0);
}

// Pasted between quotes unchanged, the second name would give fc_name = 'x' or fc_name != '',
// which matches both rows. With its quotes doubled it is compared as one text and finds only its
// own row.
TEST_F(Lists, ACollectionNameCannotWidenTheCriteria) {
    fcfile("web", "/etc/httpd.conf");
    fcfile("x' or fc_name != '", "/etc/odd");
    int rc = 0;
    // Matched as a whole text: neither every row nor a parse error.
    EXPECT_EQ(file_list({"x' or fc_name != '"}, &rc), V{"/etc/odd"});
    // No collection has this name, so the answer is 0 files; a widened criterion would have
    // returned both rows.
    EXPECT_EQ(file_list({"nothing' or fc_name != '"}, &rc), V{});
    EXPECT_EQ(rc, 0);
}

// With the class gone the query itself fails, which must be told apart from a collection without
// files: -1, not 0.
TEST_F(Lists, AnUnreadableClassFailsTheList) {
    ASSERT_EQ(vyr_rm_class(&ORVEXfcfile_CLASS), 0);
    int rc = 0;
    file_list({"web"}, &rc);
    EXPECT_EQ(rc, -1);
}

// The rows hold 20 non-empty values, of which 16 are expected back. Left out are OTHER_METHOD, the
// value that starts with a blank, and the two custom values equal to paths already listed. Both
// servers' start scripts come before the stop script, so the order goes by field and not by row.
TEST_F(Lists, SpecialCollectionTakesEveryRowCutAtTheFirstBlank) {
    ORVEXevent ev{};
    put(ev.name, "e1");
    put(ev.notify, "/usr/local/notify");
    put(ev.recv, "/usr/local/recv -x");
    add(ORVEXevent_CLASS, ev);
    ORVEXserver s{};
    put(s.name, "app");
    put(s.start, "/opt/app/start arg");
    put(s.stop, "/opt/app/stop");
    add(ORVEXserver_CLASS, s);
    // A second server whose start script differs only in its argument: its
    // whole text is new, so its program is listed a second time.
    put(s.name, "app2");
    put(s.start, "/opt/app/start other");
    // Clears the stop script left in the reused object by the first server; an empty value adds no
    // entry.
    put(s.stop, "");
    add(ORVEXserver_CLASS, s);
    // The first four methods are expected in the list; the fifth shows that other method names are
    // passed over.
    const char *methods[] = {"NOTIFY_METHOD", "CLEANUP_METHOD", "RESTART_METHOD", "MONITOR_METHOD",
                             "OTHER_METHOD"};
    for (const char *m : methods) {
        ORVEXmonitor mo{};
        put(mo.monitor, "mon");
        put(mo.name, m);
        put(mo.value, ("/opt/mon/" + std::string(m)).c_str());
        add(ORVEXmonitor_CLASS, mo);
    }
    ORVEXpager p{};
    put(p.filename, "/etc/pager.msg");
    add(ORVEXpager_CLASS, p);
    ORVEXsna sna{};
    put(sna.app_svc_file, "/opt/sna.svc");
    add(ORVEXsna_CLASS, sna);
    ORVEXx25 x{};
    put(x.app_svc_file, "/opt/x25.svc");
    add(ORVEXx25_CLASS, x);
    ORVEXtape t{};
    put(t.start_script_name, "/opt/tape/start");
    put(t.stop_script_name, "/opt/tape/stop");
    add(ORVEXtape_CLASS, t);
    ORVEXude u{};
    put(u.recovery_prog_path, "/opt/ude/recover");
    add(ORVEXude_CLASS, u);
    ORVEXcustom c{};
    put(c.value, " /leading/blank");  // cut to nothing: not a file
    add(ORVEXcustom_CLASS, c);
    put(c.value, "/opt/custom");
    add(ORVEXcustom_CLASS, c);
    // A whole text equal to a listed path is not listed again.
    put(c.value, "/opt/app/stop");
    add(ORVEXcustom_CLASS, c);
    put(c.value, "/opt/app/start");
    add(ORVEXcustom_CLASS, c);

    char **list = nullptr;
    int n = cl_filecoll_get_special_file_list(&list);
    // Fatal, because take would otherwise build and free from a list that was not delivered.
    ASSERT_GT(n, 0);
    EXPECT_EQ(take(list, n),
              (V{"/usr/local/notify", "/usr/local/recv", "/opt/app/start", "/opt/app/start", "/opt/app/stop",
                 "/opt/mon/NOTIFY_METHOD", "/opt/mon/CLEANUP_METHOD", "/opt/mon/RESTART_METHOD",
                 "/opt/mon/MONITOR_METHOD", "/etc/pager.msg", "/opt/sna.svc", "/opt/x25.svc",
                 "/opt/tape/start", "/opt/tape/stop", "/opt/ude/recover", "/opt/custom"}));
}

TEST_F(Lists, SpecialCollectionEmptyOrUnreadable) {
    // Starts as a non-null value so that the check below proves the call itself stores null when
    // there are no files.
    char **list = reinterpret_cast<char **>(1);
    EXPECT_EQ(cl_filecoll_get_special_file_list(&list), 0);
    EXPECT_EQ(list, nullptr);
    ORVEXserver s{};
    put(s.name, "app");
    put(s.start, "/opt/app/start");
    add(ORVEXserver_CLASS, s);
    // The server row can still be read and would give a path. One unreadable class must
    // nevertheless fail the whole call, with no partial list handed out.
    ASSERT_EQ(vyr_rm_class(&ORVEXx25_CLASS), 0);
    list = nullptr;
    EXPECT_EQ(cl_filecoll_get_special_file_list(&list), -1);
    EXPECT_EQ(list, nullptr);
}

// The array of slots and its total are carried from call to call: a query adds as many null slots
// as it read objects, for the caller to fill.
TEST_F(Lists, GetSpecialFilesGrowsTheListByTheObjectsRead) {
    ORVEXserver s{};
    put(s.name, "a");
    put(s.start, "/a");
    add(ORVEXserver_CLASS, s);
    put(s.name, "b");
    put(s.start, "/b");
    add(ORVEXserver_CLASS, s);
    char **slots = nullptr;
    int total = 0;
    char *objs = nullptr;
    EXPECT_EQ(get_special_files(const_cast<char *>("ORVEXserver"), const_cast<char *>("start != ''"),
                                &objs, &slots, &total),
              2);
    EXPECT_EQ(total, 2);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots[0], nullptr);
    ASSERT_NE(objs, nullptr);
    // The objects come back as one block of consecutive structures, so the cast pointer can be
    // indexed by row.
    EXPECT_STREQ(reinterpret_cast<ORVEXserver *>(objs)[1].start, "/b");
    std::free(objs);
    // objs still holds the freed address here, so the null check below shows that a query without
    // matches resets it. The total stays at 2 because no slots were added.
    EXPECT_EQ(get_special_files(const_cast<char *>("ORVEXserver"), const_cast<char *>("stop != ''"),
                                &objs, &slots, &total),
              0);
    EXPECT_EQ(objs, nullptr);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(get_special_files(const_cast<char *>("NoSuchClass"), const_cast<char *>(""), &objs,
                                &slots, &total),
              -1);
    // After a failure the array pointer is null, so the test has no slots left to free.
    EXPECT_EQ(slots, nullptr);
}

// Names are judged before the file is: /proc/self/status exists on Linux and still gives FC_NAME.
// The link points to a regular, non-empty file and gives FC_NOTREG, so the link itself is examined
// and not its target.
TEST(CheckFile, States) {
    char tmpl[] = "/tmp/syncset_check.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string d = tmpl;
    // The steps are joined by &&, so one that fails stops the test here instead of showing up as a
    // wrong state below.
    ASSERT_EQ(std::system(("printf x > " + d + "/full && : > " + d + "/empty && mkdir " + d +
                           "/dir && mkfifo " + d + "/fifo && ln -s " + d + "/full " + d + "/link")
                              .c_str()),
              0);
    struct Case {
        std::string path;
        int state;
    } cases[] = {
        {"relative/path", FC_NAME},
        {"", FC_NAME},
        {"/proc/x", FC_NAME},
        {"/proc/self/status", FC_NAME},
        {"/etc/objrepos/HwUnit", FC_NAME},
        {d + "/a,b", FC_NAME},  // the record fields of the exchange cannot carry these
        {d + "/a]b", FC_NAME},
        {d + "/a\nb", FC_NAME},
        {d + "/missing", FC_NOFILE},
        {d + "/dir", FC_NOTREG},
        {d + "/fifo", FC_NOTREG},
        {d + "/link", FC_NOTREG},
        {d + "/empty", FC_EMPTY},
        {d + "/full", FC_FILEOK},
        // The longest name the exchange carries passes the name check.
        {d + "/" + std::string(FC_PATH_MAX - d.size() - 1, 'x'), FC_NOFILE},
        {d + "/" + std::string(FC_PATH_MAX - d.size(), 'x'), FC_NAME},
    };
    for (const Case &c : cases) EXPECT_EQ(cl_filecoll_checkfile(const_cast<char *>(c.path.c_str())), c.state) << c.path;
    EXPECT_EQ(cl_filecoll_checkfile(nullptr), FC_NAME);
    ASSERT_EQ(std::system(("rm -rf " + d).c_str()), 0);
}

// The record line a file's numbers make, as a sender writes it (the
// numbers as "%ld"), against what cl_filecoll_record_length counts: a
// record it lets through is one a peer reads whole, one character more is
// not written.  The longest name fits only with the least numbers a
// regular file has; wider numbers leave less of the line for the name.
TEST(CheckFile, RecordLengthIsTheLineAPeerReads) {
    // Writes to /dev/null succeed whatever their size, so a refusal by record_write below comes
    // from the record and not from the descriptor.
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FP fp = associate(fd);
    ASSERT_NE(fp, nullptr);
    struct Numbers {
        const char *what;
        long size, mode, uid, gid, mtime;
        // The fixed text "[file ", five commas, "]" and the newline take 13 characters. For the
        // second row the numbers 4, 33188, 0, 0 and 1500000000 take 18 more, and 13 + 18 + 992 =
        // 1023. The last row has 70 characters of numbers: 13 + 70 + 940 = 1023 again.
        std::size_t longest;  // the longest path its record carries
    } rows[] = {
        {"the least a regular file has", 1, 0100000, 0, 0, 0, FC_PATH_MAX},
        {"a small file of root's changed in 2017", 4, 0100644, 0, 0, 1500000000, 992},
        {"a file of 100 bytes", 100, 0100644, 0, 0, 1500000000, 990},
        {"a user's file", 5000, 0100640, 1000, 1000, 1700000000, 983},
        {"the widest numbers a file's status holds", std::numeric_limits<long>::min(), 0xffffffffL, 4294967294L,
         4294967294L, std::numeric_limits<long>::min(), 940},
    };
    for (const Numbers &n : rows) {
        SCOPED_TRACE(n.what);
        struct stat st {};
        st.st_size = n.size;
        st.st_mode = static_cast<mode_t>(n.mode);
        st.st_uid = static_cast<uid_t>(n.uid);
        st.st_gid = static_cast<gid_t>(n.gid);
        st.st_mtim.tv_sec = n.mtime;
        // The texts are made from the stat fields and not from the table, so they show the values
        // as the field types hold them, the same ones cl_filecoll_record_length is given.
        const std::string fields[] = {std::to_string(static_cast<long>(st.st_size)),
                                      std::to_string(static_cast<long>(st.st_mode)),
                                      std::to_string(static_cast<long>(st.st_uid)),
                                      std::to_string(static_cast<long>(st.st_gid)),
                                      std::to_string(static_cast<long>(st.st_mtim.tv_sec))};
        // Tries both sides of the limit: the longest path must be counted as fitting and be
        // written, and one character more must fail both checks.
        for (std::size_t length : {n.longest, n.longest + 1}) {
            const std::string path = "/" + std::string(length - 1, 'p');
            const std::size_t line = cl_filecoll_record_length(path.c_str(), &st);
            EXPECT_EQ(line, std::string("[file " + path + "," + fields[0] + "," + fields[1] + "," + fields[2] +
                                        "," + fields[3] + "," + fields[4] + "]\n")
                                .size());
            EXPECT_EQ(line <= FC_RECORD_MAX, length == n.longest) << length;
            // The 6 counts the texts that follow: the path and the five numbers.
            EXPECT_EQ(record_write(fp, RECORD_FILE, 6, path.c_str(), fields[0].c_str(), fields[1].c_str(),
                                   fields[2].c_str(), fields[3].c_str(), fields[4].c_str()),
                      length == n.longest ? 0 : -1)
                << length;
        }
    }
    dissociate(fp);
    close(fd);
}

// Doubling keeps a quote inside the literal instead of ending it. A null value becomes the empty
// literal.
TEST(Criteria, QuotesAreDoubled) {
    EXPECT_EQ(vyr::crit_equal("name", "/etc/hosts"), "name = '/etc/hosts'");
    EXPECT_EQ(vyr::crit_equal("name", "/a'b"), "name = '/a''b'");
    EXPECT_EQ(vyr::crit_equal("name", nullptr), "name = ''");
}

}  // namespace

namespace {

std::vector<std::pair<std::string, uint64_t>> modtime_rows() {
    listinfo info{};
    void *list = vyr_get_list(&ORVEXfcmodtime_CLASS, "", &info, 16, 1);
    std::vector<std::pair<std::string, uint64_t>> out;
    // A failed read becomes a row that no expected list contains, so the comparison fails and its
    // message shows the cause.
    if (list == reinterpret_cast<void *>(-1)) return {{"read failed", 0}};
    // A null list means that no row matched, which leaves the result empty.
    for (int i = 0; list != nullptr && i < info.num; ++i) {
        const auto &o = static_cast<const ORVEXfcmodtime *>(list)[i];
        out.emplace_back(o.name, o.modtime);
    }
    if (list != nullptr) vyr_free_list(list, &info);
    return out;
}

// The receiver's stamp of a received file: one row a path, holding the
// file's time, whatever rows the path had.
TEST_F(Lists, ModificationTimeUpdateLeavesOneRowHoldingTheFilesTime) {
    const std::string file = dir_ + "/received";
    // Gives the file a known time in seconds since the epoch, which the expected rows can name.
    ASSERT_EQ(std::system(("echo x > '" + file + "' && touch -d @1234 '" + file + "'").c_str()), 0);
    // Two rows for one path send the first update through replace_modtime_rows, which removes both
    // and adds a single new one.
    for (uint64_t t : {1u, 2u}) {
        ORVEXfcmodtime o{};
        put(o.name, file.c_str());
        o.modtime = t;
        add(ORVEXfcmodtime_CLASS, o);
    }
    // A row of another path, which the removal by name must leave alone.
    ORVEXfcmodtime other{};
    put(other.name, "/etc/other");
    other.modtime = 7;
    add(ORVEXfcmodtime_CLASS, other);
    using Rows = std::vector<std::pair<std::string, uint64_t>>;
    const int first = filecoll_update_modtime(const_cast<char *>(file.c_str()));
    EXPECT_GT(first, 0);
    EXPECT_EQ(modtime_rows(), (Rows{{"/etc/other", 7}, {file, 1234}}));
    // Unchanged: the row stays as it is.
    EXPECT_EQ(filecoll_update_modtime(const_cast<char *>(file.c_str())), first);
    ASSERT_EQ(std::system(("touch -d @5678 '" + file + "'").c_str()), 0);
    // Now one row with a different time exists: the new row is added first and the old one removed
    // by its id, so the returned id is a later one.
    EXPECT_GT(filecoll_update_modtime(const_cast<char *>(file.c_str())), first);
    EXPECT_EQ(modtime_rows(), (Rows{{"/etc/other", 7}, {file, 5678}}));
    // lstat fails for a missing file, so the call returns before it takes the repository lock.
    EXPECT_EQ(filecoll_update_modtime(const_cast<char *>((dir_ + "/missing").c_str())), -1);
}

}  // namespace
