// The real gvyrd process on a pipe pair, against a repository in the
// sandbox's configuration directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cl_stage.h"
#include "cluster_paths.h"
#include "gvyr.h"
#include "gvyr_xdr.h"
#include "lock_wait.h"

namespace {

// The tests run the built server as a child process and talk to it over two pipes, through the
// client calls, through hand-made byte strings, or through XDR streams laid over the client's own
// files. Before each test the fixture creates a class with three objects in the default
// repository, using the database calls directly, and the child inherits the environment set there.
// Replies must be read in wire order and in full, or the next read starts in the middle of one. A
// test then closes the request pipe, which ends the server, and checks its exit status and often
// the repository.
constexpr int kMaxClasses = 1024;
const char *kServer = CL_BUILD_DIR "/usr/sbin/cluster/gvyrd/gvyrd";

// On a 64-bit build name takes bytes 12 to 44, weight starts at 48 and note at 56, 64 bytes in
// all. Lists come back as arrays of this struct, so it must agree with the element table below.
struct Thing {
    int32_t _id, _reserved, _scratch;
    char name[33];
    int32_t weight;
    char *note;
};

// The note's size of 8 is that of its pointer slot. The current protocol still carries longer
// notes such as "note of gamma" (13 characters), while the old encoding takes the 8 as the limit
// of the text.
ClassElem thing_elems[] = {
    {const_cast<char *>("name"), VYR_CHAR, offsetof(Thing, name), 33, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("weight"), VYR_LONG, offsetof(Thing, weight), 4, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("note"), VYR_VCHAR, offsetof(Thing, note), 8, nullptr, nullptr, 0, nullptr, -1, 0},
};

// The name is kept as a pointer, so its text must outlive the class. The returned copies share one
// element table: a test that needs other elements must point its copy at a table of its own and
// not edit this one.
Class thing_class(const char *name = "Thing") {
    Class c{};
    c.begin_magic = VYR_BEGIN_MAGIC;
    c.classname = const_cast<char *>(name);
    c.structsize = sizeof(Thing);
    c.nelem = 3;
    c.elem = thing_elems;
    c.end_magic = VYR_END_MAGIC;
    return c;
}

// A gvyrd child with the test holding the other ends of its pipes.
struct Server {
    // A value of -1 marks a child already waited for, or a descriptor already closed, so that the
    // destructor leaves it alone.
    pid_t pid = -1;
    int to = -1, from = -1;
    Server() {
        int a[2], b[2];
        if (pipe(a) || pipe(b)) return;
        pid = fork();
        if (pid == 0) {
            // The pipe ends become standard input and output first, and then the four original
            // descriptors are closed. A child that kept the write end of its own input would never
            // see that input end.
            dup2(a[0], 0);
            dup2(b[1], 1);
            for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
            execl(kServer, "gvyrd", nullptr);
            // Reached only when the program could not be started. Leaving with _exit skips the
            // exit handlers and buffered output copied from the test process, and wait_exit then
            // reports 127.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept the write end of the reply pipe, rest()
        // would never reach end of file.
        close(a[0]);
        close(b[1]);
        to = a[1];
        from = b[0];
    }
    // The request pipe is closed before the wait, because the server goes on reading until its
    // input ends. Waiting first could block for ever.
    ~Server() {
        if (to >= 0) close(to);
        if (from >= 0) close(from);
        if (pid > 0) wait_exit();
    }
    // Each word goes out as four bytes, highest first, which is the XDR form of an int: 15 is sent
    // as 00 00 00 0f.
    void send(const std::vector<uint32_t> &words) {
        std::string b;
        for (uint32_t w : words)
            for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(w >> s));
        send_bytes(b);
    }
    // The whole string has to go in one write. The pipe blocks, so input larger than the pipe
    // holds waits here until the server has read enough of it.
    void send_bytes(const std::string &b) { ASSERT_EQ(write(to, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Clearing the descriptor keeps the destructor from closing the same number again after it may
    // have been reused.
    void hang_up() {
        close(to);
        to = -1;
    }
    // This returns only at end of file, so hang up first unless the input itself makes the server
    // exit.
    std::string rest() {  // everything the server still writes
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Signals are moved above 1000 so that they cannot be taken for an exit status: death by
    // signal 11 gives 1011. The pid is cleared because a child can be waited for only once.
    int wait_exit() {  // exit status, or 1000 + signal
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    }
};

// Builds the same encoding as send() but returns it, so that it can be joined with text. Strings
// that are not a multiple of four bytes long must be padded by the caller.
std::string words(const std::vector<uint32_t> &w) {
    std::string b;
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(x >> s));
    return b;
}

// Objects of `c` in the current repository matching `crit`.
int select_count(Class &c, const char *crit) {
    listinfo info{};
    void *list = vyr_get_list(&c, crit, &info, 16, 1);
    // The error pointer is tested before the null one, since it must not reach the free call. A
    // null list means that nothing matched, and the count is then returned as it stands.
    if (list == reinterpret_cast<void *>(-1)) return -1;
    if (list != nullptr) vyr_free_list(list, &info);
    return info.num;
}

class Gvyrd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system("mkdir -p " CL_DEFAULT_VYRDIR " " CL_ACTIVE_VYRDIR), 0);
        // The environment names the active repository while the objects go into the default one. A
        // new server therefore starts on the active path, and a test must select the default one
        // before it finds them.
        setenv(CL_ENV_VYRDIR, CL_ACTIVE_VYRDIR, 1);
        ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
        Class c = thing_class();
        ASSERT_EQ(vyr_create_class(&c), 0) << vyrerrno;
        const char *names[] = {"alpha", "beta", "gamma"};
        for (int i = 0; i < 3; ++i) {
            Thing t{};
            std::strcpy(t.name, names[i]);
            // The weights are 10, 20 and 30, which later tests use to pick one object: 20 is beta.
            t.weight = 10 * (i + 1);
            // The object only points at this text, so the string has to live until the add call
            // has returned.
            std::string note = std::string("note of ") + names[i];
            t.note = note.data();
            ASSERT_GT(vyr_add_obj(&c, &t), 0);
        }
        // The test process ends its own use of the database here, before a test starts a server on
        // the same repository.
        vyr_terminate();
    }
};

TEST_F(Gvyrd, ClassReadConversation) {
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    // The call returns the path selected before, as memory the caller frees, or the -1 pointer on
    // failure. The first call on a conversation therefore shows the path the server started with.
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    EXPECT_STREQ(prev, CL_ACTIVE_VYRDIR);
    free(prev);
    Class *c = gvyr_mount_class(sd, const_cast<char *>("Thing"));
    ASSERT_NE(c, reinterpret_cast<Class *>(-1));
    EXPECT_STREQ(c->classname, "Thing");
    EXPECT_EQ(c->structsize, static_cast<int>(sizeof(Thing)));

    listinfo info{};
    char *list = gvyr_get_list(sd, c, const_cast<char *>(""), &info, 256, 1);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    ASSERT_EQ(info.num, 3);
    Thing *t = reinterpret_cast<Thing *>(list);
    EXPECT_STREQ(t[1].name, "beta");
    EXPECT_EQ(t[2].weight, 30);
    EXPECT_STREQ(t[2].note, "note of gamma");
    // The list and the class reported with it are freed separately, the list first, while info
    // still holds that class.
    gvyr_free_list(sd, list, &info);
    gvyr_free_class(info.class_);

    // Both error numbers are cleared first, because a null list alone does not tell an empty
    // result from a failure. Zero in both afterwards shows that matching nothing is no error.
    gvyrerrno = 0;
    vyrerrno = 0;
    list = gvyr_get_list(sd, c, const_cast<char *>("name = nobody"), &info, 256, 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(info.num, 0);
    EXPECT_EQ(gvyrerrno, 0);
    EXPECT_EQ(vyrerrno, 0);
    // An empty result still brings a class description, which has to be freed as well.
    gvyr_free_class(info.class_);

    EXPECT_EQ(gvyr_close_class(sd, c), 0);
    gvyr_free_class(c);
    gvyr_close_conversation(sd);
    // The server sees the end of its input only when this write end is closed, so the close must
    // come before the wait.
    close(s.to);
    s.to = -1;
    EXPECT_EQ(s.wait_exit(), 0);
}

// Requests 20 and 26 through the client calls: an add returns the new id
// and the object reads back whole; a removal counts what it removed; the
// server's refusals and the client's own checks come back as -1.
TEST_F(Gvyrd, AddAndRemoveConversation) {
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    Class c = thing_class();

    Thing t{};
    std::strcpy(t.name, "delta");
    t.weight = 44;
    std::string note = "note of delta";
    t.note = note.data();
    int id = gvyr_add_obj(sd, &c, &t);
    // The fixture's three objects were added earlier, so the new id must lie above 3.
    EXPECT_GT(id, 3);
    listinfo info{};
    char *list = gvyr_get_list(sd, &c, const_cast<char *>("name = delta"), &info, 16, 1);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    ASSERT_EQ(info.num, 1);
    EXPECT_EQ(reinterpret_cast<Thing *>(list)->_id, id);
    EXPECT_EQ(reinterpret_cast<Thing *>(list)->weight, 44);
    EXPECT_STREQ(reinterpret_cast<Thing *>(list)->note, "note of delta");
    gvyr_free_list(sd, list, &info);
    gvyr_free_class(info.class_);

    // A quote inside the value selects only itself.
    EXPECT_EQ(gvyr_rm_obj(sd, &c, const_cast<char *>("name = 'nobody'' or name = alpha'")), 0);
    // Beta alone has the weight 20. Removing it leaves alpha, gamma and delta, the three that the
    // empty criterion below has to remove at least.
    EXPECT_EQ(gvyr_rm_obj(sd, &c, const_cast<char *>("weight = 20")), 1);
    vyrerrno = 0;
    EXPECT_EQ(gvyr_rm_obj(sd, &c, const_cast<char *>("name = = =")), -1);
    EXPECT_EQ(vyrerrno, VYR_E_BADCRIT);
    // The server answered properly, so the database error number is set and the conversation's own
    // stays 0.
    EXPECT_EQ(gvyrerrno, 0);
    Class missing = thing_class("NoSuchThing");
    vyrerrno = 0;
    EXPECT_EQ(gvyr_add_obj(sd, &missing, &t), -1);
    EXPECT_NE(vyrerrno, 0);
    // The empty criterion removes every object left (alpha, gamma and
    // delta at least: earlier tests of this process may have added more).
    EXPECT_GE(gvyr_rm_obj(sd, &c, const_cast<char *>("")), 3);
    EXPECT_EQ(gvyr_get_list(sd, &c, const_cast<char *>(""), &info, 16, 1), nullptr);
    EXPECT_EQ(info.num, 0);
    gvyr_free_class(info.class_);

    // A null class is reported through the database error number and a bad handle through the
    // conversation's. Both NULL and the -1 pointer count as bad handles.
    vyrerrno = 0;
    EXPECT_EQ(gvyr_add_obj(sd, nullptr, &t), -1);
    EXPECT_EQ(vyrerrno, VYR_E_NULLCLASS);
    EXPECT_EQ(gvyr_rm_obj(sd, nullptr, nullptr), -1);
    EXPECT_EQ(vyrerrno, VYR_E_NULLCLASS);
    EXPECT_EQ(gvyr_add_obj(nullptr, &c, &t), -1);
    EXPECT_EQ(gvyrerrno, GVYR_E_BADHANDLE);
    EXPECT_EQ(gvyr_rm_obj(reinterpret_cast<gvyr_t>(-1), &c, nullptr), -1);
    EXPECT_EQ(gvyrerrno, GVYR_E_BADHANDLE);
    gvyr_close_conversation(sd);
    close(s.to);
    s.to = -1;
    EXPECT_EQ(s.wait_exit(), 0);
}

// A server gone before the reply: the call fails with gvyrerrno 2.
TEST_F(Gvyrd, AddWithoutAServerIsACommunicationFailure) {
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    // The "server" answers request 0 and then hangs up.
    std::string ok = words({0});
    ASSERT_EQ(write(b[1], ok.data(), ok.size()), static_cast<ssize_t>(ok.size()));
    // Closing the reply pipe now lets the client read the stored answer and then find end of file.
    // The read end of the request pipe stays open until the end of the test, because writing with
    // no reader would raise SIGPIPE, which by default ends the process.
    close(b[1]);
    gvyr_t sd = gvyr_open_fds(b[0], a[1]);
    ASSERT_NE(sd, nullptr);
    Class c = thing_class();
    Thing t{};
    std::strcpy(t.name, "x");
    EXPECT_EQ(gvyr_add_obj(sd, &c, &t), -1);
    EXPECT_EQ(gvyrerrno, GVYR_E_XDR);
    gvyr_close_conversation(sd);
    for (int fd : {a[0], a[1], b[0]}) close(fd);
}

TEST_F(Gvyrd, RefusesPathsOutsideTheRepositories) {
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    // The third path begins with an accepted directory but climbs two levels out of it, so
    // comparing prefixes without resolving the path would let it through.
    const char *refused[] = {"/tmp", "/etc", CL_DEFAULT_VYRDIR "/../..", "relative/objrepos"};
    for (const char *p : refused) {
        vyrerrno = 0;
        EXPECT_EQ(gvyr_set_path(sd, const_cast<char *>(p)), reinterpret_cast<char *>(-1)) << p;
        EXPECT_EQ(vyrerrno, VYR_E_ACCESS) << p;
    }
    // A path of 4097 characters never leaves the client.
    std::string longpath(GVYR_MAX_PATH + 1, 'a');
    EXPECT_EQ(gvyr_set_path(sd, longpath.data()), reinterpret_cast<char *>(-1));
    EXPECT_EQ(vyrerrno, VYR_E_BADPATH);
    // This leaves the descriptors open, and the raw lock request below goes out over the same
    // pipe.
    gvyr_close_conversation(sd);

    // Locks: a path outside is refused with a single int.
    std::string lock = words({13, 11}) + std::string("/etc/shadow", 11) + std::string(1, '\0') +
                       words({0});
    s.send_bytes(lock);
    s.hang_up();
    // A granted lock answers with two ints, so comparing everything the server wrote shows that a
    // refusal sends the error number and nothing after it.
    EXPECT_EQ(s.rest(), words({VYR_E_ACCESS}));
    EXPECT_EQ(s.wait_exit(), 0);
}

// A client selects a repository through a link that a local user owns
// (accepted: it names root's repository), and the link is then turned to
// a directory of that user's own classes.  The server goes on with the
// directory it checked: reads, changes and locks never reach the other.
TEST_F(Gvyrd, LinkTurnedAfterTheCheckReachesNothingElse) {
    // The link and the other classes in a directory of root's (mkdtemp), so
    // that no other user swaps what root writes and reads there.
    std::string gv = "/tmp/gv.XXXXXX";
    // mkdtemp replaces the X characters in place, so the two names below must be built after it.
    ASSERT_NE(mkdtemp(gv.data()), nullptr);
    const std::string evil = gv + "/evil", link = gv + "/l";
    ASSERT_EQ(system(("mkdir " + evil + " && ln -s " CL_DEFAULT_VYRDIR " " + link).c_str()), 0);
    {
        // The previous path is kept and restored at the end of the block, which leaves the test
        // process on the repository it had before.
        char *was = vyr_set_path(evil.c_str());
        Class c = thing_class();
        ASSERT_EQ(vyr_create_class(&c), 0) << vyrerrno;
        Thing t{};
        std::strcpy(t.name, "evil");
        std::string note = "note of evil";
        t.note = note.data();
        ASSERT_GT(vyr_add_obj(&c, &t), 0);
        vyr_terminate();
        free(vyr_set_path(was));
        free(was);
    }
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(link.c_str()));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    // With -n the link itself is replaced. Without it, ln would follow the link and create the new
    // one inside the default repository.
    ASSERT_EQ(system(("ln -sfn " + evil + " " + link).c_str()), 0);

    Class c = thing_class();
    listinfo info{};
    char *list = gvyr_get_list(sd, &c, const_cast<char *>(""), &info, 16, 1);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    ASSERT_GE(info.num, 1);
    for (int i = 0; i < info.num; ++i) EXPECT_STRNE(reinterpret_cast<Thing *>(list)[i].name, "evil");
    gvyr_free_list(sd, list, &info);
    gvyr_free_class(info.class_);
    Thing t{};
    std::strcpy(t.name, "added");
    std::string note = "note of added";
    t.note = note.data();
    EXPECT_GT(gvyr_add_obj(sd, &c, &t), 0);
    // The path the server reports is the one it checked.
    prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    EXPECT_STREQ(prev, CL_DEFAULT_VYRDIR);
    free(prev);
    gvyr_close_conversation(sd);
    close(s.to);
    s.to = -1;
    EXPECT_EQ(s.wait_exit(), 0);

    // Both directories are read directly once the server has exited: the added object must be in
    // the default repository and not in the one the link points to now.
    free(vyr_set_path(evil.c_str()));
    EXPECT_EQ(select_count(c, "name = added"), 0);
    EXPECT_EQ(select_count(c, "name = evil"), 1);
    free(vyr_set_path(CL_DEFAULT_VYRDIR));
    EXPECT_EQ(select_count(c, "name = added"), 1);
    vyr_terminate();
}

// A request that ends the conversation must also stop what follows it. In the first and third
// cases the trailing 0 would be a valid request answered with 0, and its absence from the reply
// shows that it was not served. The truncated path announces 100 bytes and brings 4.
TEST_F(Gvyrd, RequestIdsAndEndings) {
    struct Case {
        const char *what;
        std::string input;
        std::string reply;
        int exit;
    } cases[] = {
        {"unknown id", words({99, 0}), words({3}), 3},
        {"no-ops answer nothing", words({17, 18, 99}), words({3}), 3},
        {"terminate", words({1, 0}), "", 9},
        {"initialise", words({0}), words({0}), 0},
        {"secure initialise", words({32, 4}) + "root" + words({0, 4}) + "host", words({11}), 0},
        {"truncated path", words({15, 100}) + "/etc", "", 2},
        {"path beyond its bound", words({15, 5000}), "", 2},
        {"truncated class", words({28, VYR_BEGIN_MAGIC, 5}) + "Th", "", 2},
        {"array beyond its bound", words({28, VYR_BEGIN_MAGIC, 1, 1}) + "X\0\0\0" + words({12, 0, 2000}),
         "", 2},
        {"garbled criteria", words({22}) , "", 2},
        {"truncated old class", words({9, VYR_BEGIN_MAGIC, 5}) + "Th", "", 2},
        {"old class name beyond its bound", words({16, 300}), "", 2},
        {"old object of a class with no room for it",
         words({2, VYR_BEGIN_MAGIC, 1}) + "X\0\0\0" +
             words({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(VYR_END_MAGIC), 1, 1, 0, 0}),
         "", 2},
    };
    // Each case needs its own server, because the exit status belongs to the process. The input is
    // closed before the reply is read, since a case that expects 0 ends only when its input does.
    for (const auto &c : cases) {
        Server s;
        s.send_bytes(c.input);
        s.hang_up();
        EXPECT_EQ(s.rest(), c.reply) << c.what;
        EXPECT_EQ(s.wait_exit(), c.exit) << c.what;
    }
}

// Encodes requests carrying classes into one byte string.
std::string class_request(int32_t id, Class *c, const char *crit = nullptr, bool list_args = false) {
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    int32_t e = 256, d = 1;
    char *cr = const_cast<char *>(crit);
    // The arguments must be encoded in the order the server reads them: id, class, criteria, then
    // the two ints of a list request. With neither criteria nor list arguments the request ends
    // after the class.
    bool ok = xdr_int32_t(&x, &id) && xdr_Class(&x, c);
    if (ok && (crit || list_args)) ok = xdr_String(&x, &cr, GVYR_MAX_CRIT);
    if (ok && list_args) ok = xdr_int32_t(&x, &e) && xdr_int32_t(&x, &d);
    EXPECT_TRUE(ok);
    // The position is the number of bytes encoded, so the unused rest of the 65536-byte buffer is
    // not sent.
    std::string out(buf.data(), xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

TEST_F(Gvyrd, ClassTableAndRemovals) {
    {
        // The first description of a name is the one the database uses.
        Server s;
        Class good = thing_class();
        Class bogus = thing_class();
        // This describes a Thing of 12 bytes with no elements, under the same name. The replies to
        // it must still carry the size of the real struct, because the first description was
        // registered by the request sent before it.
        bogus.structsize = 12;
        bogus.nelem = 0;
        // sizeof counts the terminating zero, which is not sent, hence the minus 1. The id and
        // length take 8 bytes, so padding the whole string to a multiple of four also pads the
        // path correctly.
        std::string setpath = words({15, sizeof(CL_DEFAULT_VYRDIR) - 1}) + CL_DEFAULT_VYRDIR;
        while (setpath.size() % 4) setpath.push_back('\0');
        s.send_bytes(words({0}) + setpath + class_request(22, &good, "", true) +
                     class_request(22, &bogus, "name = beta", true) + class_request(26, &bogus, "name = alpha") +
                     class_request(26, &bogus, "name = = ="));
        s.hang_up();
        std::string out = s.rest();
        EXPECT_EQ(s.wait_exit(), 0);
        // Walk the replies with the decoder.
        XDR x;
        xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_DECODE);
        int32_t v = -1;
        ASSERT_TRUE(xdr_int32_t(&x, &v));
        EXPECT_EQ(v, 0);
        // A null pointer makes the decoder allocate the string, which is then freed here.
        char *prev = nullptr;
        ASSERT_TRUE(xdr_int32_t(&x, &v) && xdr_String(&x, &prev, GVYR_MAX_PATH));
        free(prev);
        // The first round reads the answer for all three objects, the second the one for beta.
        // Each is a status, a class, the list information and then the objects one after another.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(xdr_int32_t(&x, &v));
            ASSERT_EQ(v, 0) << round;
            // The class must start zeroed, because the decoder allocates where it finds null
            // pointers and would otherwise write through stray ones.
            Class *c = static_cast<Class *>(calloc(1, sizeof(Class)));
            listinfo info{};
            ASSERT_TRUE(xdr_Class(&x, c) && xdr_listinfo(&x, &info));
            EXPECT_EQ(c->structsize, static_cast<int>(sizeof(Thing)));
            EXPECT_EQ(info.num, round == 0 ? 3 : 1);
            for (int i = 0; i < info.num; ++i) {
                char *o = nullptr;
                ASSERT_TRUE(xdr_objects(&x, &o, c));
                if (round == 1) {
                    EXPECT_STREQ(reinterpret_cast<Thing *>(o)->name, "beta");
                }
                // Objects are freed while their class still exists, since the call needs it.
                gvyr_free_object(o, c, 0);
            }
            gvyr_free_class(info.class_);
            gvyr_free_class(c);
        }
        // The first int tells whether the removal failed, and the second is then an error number
        // instead of a count. Removing alpha gives 0 and 1, and the malformed criteria give 1 and
        // the error.
        int32_t failed, count;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(xdr_int32_t(&x, &failed) && xdr_int32_t(&x, &count));
            EXPECT_EQ(failed, round);
            EXPECT_EQ(count, round == 0 ? 1 : VYR_E_BADCRIT);
            Class *c = static_cast<Class *>(calloc(1, sizeof(Class)));
            ASSERT_TRUE(xdr_Class(&x, c));
            gvyr_free_class(c);
        }
        xdr_destroy(&x);
    }
    {
        // 1025 distinct class names: the last one is refused.
        Server s;
        std::string in;
        std::vector<std::string> names;
        // The loop runs from C0 to C1024, which is 1025 names for 1024 places. Each class points
        // into the newest string and is encoded before the next one is added, so a growing vector
        // cannot leave it with a stale pointer.
        for (int i = 0; i <= kMaxClasses; ++i) {
            names.push_back("C" + std::to_string(i));
            Class c = thing_class(names.back().c_str());
            in += class_request(28, &c);
        }
        // No reply is read until all the input is written. That works because each reply is a
        // single int, and the 4100 bytes together stay well within what a pipe usually holds.
        s.send_bytes(in);
        s.hang_up();
        std::string out = s.rest();
        EXPECT_EQ(s.wait_exit(), 0);
        ASSERT_EQ(out.size(), 4u * (kMaxClasses + 1));
        EXPECT_EQ(out.substr(out.size() - 4), words({VYR_E_TABLEFULL}));
        // The 1024th name takes the last free place, so the reply before the final one must not
        // report a full table.
        EXPECT_NE(out.substr(out.size() - 8, 4), words({VYR_E_TABLEFULL}));
    }
}

}  // namespace

// ---- the old protocol ------------------------------------------------------

namespace {

// A class whose variable string has room for the texts the old protocol
// carries (the old encoding bounds it by the element's size).
ClassElem old_elems[] = {
    {const_cast<char *>("name"), VYR_CHAR, offsetof(Thing, name), 33, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("weight"), VYR_LONG, offsetof(Thing, weight), 4, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("note"), VYR_VCHAR, offsetof(Thing, note), 32, nullptr, nullptr, 0, nullptr, -1, 0},
};

// Offsets and struct size stay those of Thing, so Thing objects serve here too. "old note alpha"
// has 14 characters, which the size of 32 admits and 8 would not.
Class old_class() {
    Class c = thing_class("OldThing");
    c.elem = old_elems;
    return c;
}

// One raw request on a conversation's streams: `args` encodes the id and
// the arguments; the reply is then read item by item from `in`.
struct Raw {
    XDR in{}, out{};
    // Both streams sit on the conversation's own files, so bytes already buffered there are not
    // lost and raw requests can alternate with client calls. Destroying an XDR stream of this kind
    // leaves its file open.
    explicit Raw(gvyr_t sd) {
        xdrstdio_create(&in, sd->in, XDR_DECODE);
        xdrstdio_create(&out, sd->out, XDR_ENCODE);
    }
    ~Raw() {
        xdr_destroy(&in);
        xdr_destroy(&out);
    }
    int32_t i() {
        // The odd start value keeps a failed read from looking like status 0.
        int32_t v = -12345;
        EXPECT_TRUE(xdr_int32_t(&in, &v));
        return v;
    }
    // Reads an old class and drops it; its name.
    std::string cls() {
        Class *c = static_cast<Class *>(calloc(1, sizeof(Class)));
        EXPECT_TRUE(xdr_OLDClass(&in, c));
        // The name is copied out because freeing the class releases the original.
        std::string name = c->classname ? c->classname : "";
        gvyr_free_class(c);
        return name;
    }
    // Reads an old object of class c; NULL when absent.
    char *obj(Class *c) {
        // Starting from null makes the decoder allocate the object. The caller frees it with the
        // same class.
        char *o = nullptr;
        EXPECT_TRUE(xdr_OLDobjects(&in, &o, c));
        return o;
    }
};

// Writes the id, the class if there is one, and whatever the callable encodes. The flush is needed
// because the request would otherwise stay in the buffer while the test waits for a reply. A
// failed assertion leaves only this function, not the test that called it.
template <typename F> void request(gvyr_t sd, Raw &r, int32_t id, Class *c, F args) {
    ASSERT_TRUE(xdr_int32_t(&r.out, &id));
    if (c) {
        ASSERT_TRUE(xdr_OLDClass(&r.out, c));
    }
    ASSERT_TRUE(args(&r.out));
    ASSERT_EQ(fflush(sd->out), 0);
}

bool none(XDR *) { return true; }

// XDR routines take pointers to non-const values even when encoding, so the lambda is mutable and
// hands over its own copies. The criteria text is not copied and must live until the request is
// sent.
auto crit_args(const char *crit, int32_t n) {
    return [crit, n](XDR *x) mutable {
        char *c = const_cast<char *>(crit);
        return xdr_String(x, &c, GVYR_MAX_CRIT) && xdr_int32_t(x, &n);
    };
}

auto int_arg(int32_t v) {
    return [v](XDR *x) mutable { return xdr_int32_t(x, &v); };
}

// The object is held by pointer, so the lambda must be used before the object goes out of scope.
auto obj_arg(Class *c, Thing *t) {
    return [c, t](XDR *x) {
        char *p = reinterpret_cast<char *>(t);
        return xdr_OLDobjects(x, &p, c);
    };
}

}  // namespace

TEST_F(Gvyrd, OldProtocolConversation) {
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    Class oc = old_class();

    {  // 11: create the class
        Raw r(sd);
        request(sd, r, GVYR_REQ_OLD_CREATE_CLASS, &oc, none);
        EXPECT_EQ(r.i(), 0);
    }
    // 16: mount it
    Class *c = OLDgvyr_mount_class(sd, const_cast<char *>("OldThing"));
    ASSERT_NE(c, reinterpret_cast<Class *>(-1));
    EXPECT_STREQ(c->classname, "OldThing");
    ASSERT_EQ(c->nelem, 3);
    // The size of 32 must come back from the server, since the old encoding limits the notes sent
    // below by it.
    EXPECT_EQ(c->elem[2].size, 32);
    vyrerrno = 0;
    EXPECT_EQ(OLDgvyr_mount_class(sd, const_cast<char *>("NoSuchClass")), reinterpret_cast<Class *>(-1));
    EXPECT_EQ(vyrerrno, VYR_E_NOCLASS);

    // 2: add two objects; each reply is 0, the class and the new id.
    int32_t ids[2];
    const char *names[] = {"alpha", "beta"};
    for (int k = 0; k < 2; ++k) {
        Thing t{};
        std::strcpy(t.name, names[k]);
        t.weight = 10 * (k + 1);
        std::string note = std::string("old note ") + names[k];
        t.note = note.data();
        Raw r(sd);
        request(sd, r, GVYR_REQ_OLD_ADD_OBJ, c, obj_arg(c, &t));
        // The reply is read in separate statements, because the order of the reads has to match
        // the order on the wire: status, class, id.
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        ids[k] = r.i();
        EXPECT_GT(ids[k], 0);
    }

    // 4: the whole list, then a criteria that matches nothing.
    listinfo info{};
    char *list = OLDgvyr_get_list(sd, c, const_cast<char *>(""), &info, 128, 1);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    ASSERT_EQ(info.num, 2);
    Thing *t = reinterpret_cast<Thing *>(list);
    EXPECT_STREQ(t[0].name, "alpha");
    EXPECT_EQ(t[1].weight, 20);
    EXPECT_STREQ(t[1].note, "old note beta");
    gvyr_free_list(sd, list, &info);
    gvyr_free_class(info.class_);
    gvyrerrno = 0;
    vyrerrno = 0;
    EXPECT_EQ(OLDgvyr_get_list(sd, c, const_cast<char *>("name = nobody"), &info, 128, 1), nullptr);
    EXPECT_EQ(info.num, 0);
    EXPECT_EQ(gvyrerrno, 0);
    EXPECT_EQ(vyrerrno, 0);
    gvyr_free_class(info.class_);
    EXPECT_EQ(OLDgvyr_get_list(sd, c, const_cast<char *>("name = = ="), &info, 128, 1),
              reinterpret_cast<char *>(-1));
    EXPECT_EQ(vyrerrno, VYR_E_BADCRIT);

    {  // 5: one object by criteria; none matching is 0, the class, no object
        Raw r(sd);
        request(sd, r, GVYR_REQ_OLD_GET_OBJ, c, crit_args("name = beta", 1));
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        char *o = r.obj(c);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(reinterpret_cast<Thing *>(o)->note, "old note beta");
        gvyr_free_object(o, c, 0);
        // The same streams serve a second request, which works only because the first reply was
        // read to its end.
        request(sd, r, GVYR_REQ_OLD_GET_OBJ, c, crit_args("name = nobody", 1));
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        EXPECT_EQ(r.obj(c), nullptr);
    }
    {  // 3: change alpha, 6: read it back by id
        Thing a{};
        std::strcpy(a.name, "alpha");
        // The id tells the server which object to change; the name is given again because the
        // whole object is sent.
        a._id = ids[0];
        a.weight = 11;
        a.note = const_cast<char *>("changed");
        Raw r(sd);
        request(sd, r, GVYR_REQ_OLD_CHANGE_OBJ, c, obj_arg(c, &a));
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        // A change is answered with a status and the class but no id, so the next request can
        // follow at once.
        request(sd, r, GVYR_REQ_OLD_GET_BY_ID, c, int_arg(ids[0]));
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        char *o = r.obj(c);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(reinterpret_cast<Thing *>(o)->weight, 11);
        EXPECT_STREQ(reinterpret_cast<Thing *>(o)->note, "changed");
        gvyr_free_object(o, c, 0);
    }
    {  // 7: remove beta by id; 6 then finds no object, 7 again fails
        Raw r(sd);
        request(sd, r, GVYR_REQ_OLD_RM_BY_ID, c, int_arg(ids[1]));
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        request(sd, r, GVYR_REQ_OLD_GET_BY_ID, c, int_arg(ids[1]));
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        EXPECT_EQ(r.obj(c), nullptr);
        request(sd, r, GVYR_REQ_OLD_RM_BY_ID, c, int_arg(ids[1]));
        // Removing the same id again reports that there is no such object, and the class still
        // follows the error and has to be read.
        EXPECT_EQ(r.i(), VYR_E_NOOBJ);
        EXPECT_EQ(r.cls(), "OldThing");
    }
    {  // 8: remove by criteria: failed 0 and the count; a bad criteria: 1 and the error
        Raw r(sd);
        char *crit = const_cast<char *>("name = alpha");
        // The lambda captures by reference because the encoder needs the address of the criteria
        // pointer. Beta is already gone, so removing alpha must count exactly 1.
        request(sd, r, GVYR_REQ_OLD_RM_OBJ, c, [&](XDR *x) { return xdr_String(x, &crit, GVYR_MAX_CRIT); });
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.i(), 1);
        EXPECT_EQ(r.cls(), "OldThing");
        char *bad = const_cast<char *>("name = = =");
        request(sd, r, GVYR_REQ_OLD_RM_OBJ, c, [&](XDR *x) { return xdr_String(x, &bad, GVYR_MAX_CRIT); });
        EXPECT_EQ(r.i(), 1);
        EXPECT_EQ(r.i(), VYR_E_BADCRIT);
        EXPECT_EQ(r.cls(), "OldThing");
    }
    {  // 9 open, 10 close, 12 remove the class
        Raw r(sd);
        request(sd, r, GVYR_REQ_OLD_OPEN_CLASS, c, none);
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
        // Unlike opening and removing, closing answers with a status alone. Trying to read a class
        // here would wait for bytes that do not come.
        request(sd, r, GVYR_REQ_OLD_CLOSE_CLASS, c, none);
        EXPECT_EQ(r.i(), 0);
        request(sd, r, GVYR_REQ_OLD_RM_CLASS, c, none);
        EXPECT_EQ(r.i(), 0);
        EXPECT_EQ(r.cls(), "OldThing");
    }
    vyrerrno = 0;
    EXPECT_EQ(OLDgvyr_mount_class(sd, const_cast<char *>("OldThing")), reinterpret_cast<Class *>(-1));
    EXPECT_EQ(vyrerrno, VYR_E_NOCLASS);
    gvyr_free_class(c);
    gvyr_close_conversation(sd);
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST_F(Gvyrd, OldReadOfATextBeyondItsBoundEndsTheServer) {
    // Thing's variable string is bounded to 8 characters while its objects
    // hold longer notes: the old encoding cannot send them.
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    Class *c = OLDgvyr_mount_class(sd, const_cast<char *>("Thing"));
    ASSERT_NE(c, reinterpret_cast<Class *>(-1));
    listinfo info{};
    // The fixture's notes, such as "note of alpha", have 13 characters against a limit of 8. The
    // server fails while encoding its reply, and the client sees this as a failure of the
    // conversation.
    EXPECT_EQ(OLDgvyr_get_list(sd, c, const_cast<char *>(""), &info, 128, 1), reinterpret_cast<char *>(-1));
    EXPECT_EQ(gvyrerrno, GVYR_E_XDR);
    gvyr_free_class(c);
    gvyr_close_conversation(sd);
    s.hang_up();
    // Status 2 shows that the server stopped by itself over the reply; the end of its input would
    // have given 0.
    EXPECT_EQ(s.wait_exit(), 2);
}

TEST_F(Gvyrd, ChangesLaidOutOtherwiseThanTheTablesClassAreRefused) {
    // The table keeps the first description of Thing; an object laid out by
    // another one must not reach the database (its note slot lies elsewhere).
    struct Shifted {
        int32_t _id, _reserved, _scratch;
        char name[33];
        int32_t weight;
        // These 8 bytes move the note from offset 56 to 64 and the struct from 64 bytes to 72,
        // while name and weight keep their places.
        char pad[8];
        char *note;
    };
    ClassElem shifted_elems[3];
    // The table is copied before its last row is changed, because the other tests and the valid
    // class below still use the original.
    std::memcpy(shifted_elems, thing_elems, sizeof shifted_elems);
    shifted_elems[2].offset = offsetof(Shifted, note);
    shifted_elems[2].size = 32;
    Class shifted = thing_class();
    shifted.structsize = sizeof(Shifted);
    shifted.elem = shifted_elems;
    Class good = thing_class();

    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    struct Case {
        const char *what;
        int32_t id;
        Class *cls;
        // One XDR routine both encodes and decodes, depending on its stream, so the same pointer
        // writes the request's class and later reads the one in the reply.
        int (*enc_class)(XDR *, Class *);
        int (*enc_obj)(XDR *, char **, Class *);
        int32_t status;
    } cases[] = {
        {"current, the table's layout", GVYR_REQ_ADD_OBJ, &good, xdr_Class, xdr_objects, 0},
        {"current, another layout", GVYR_REQ_ADD_OBJ, &shifted, xdr_Class, xdr_objects, VYR_E_DESCRIPTOR},
        {"old, another layout", GVYR_REQ_OLD_ADD_OBJ, &shifted, xdr_OLDClass, xdr_OLDobjects,
         VYR_E_DESCRIPTOR},
        {"old change, another layout", GVYR_REQ_OLD_CHANGE_OBJ, &shifted, xdr_OLDClass, xdr_OLDobjects,
         VYR_E_DESCRIPTOR},
    };
    // The order of the cases matters. The first one registers the valid layout, and the others are
    // refused because they differ from it.
    for (const auto &c : cases) {
        Shifted o{};
        o._id = 1;
        std::strcpy(o.name, "delta");
        o.note = const_cast<char *>("short");
        char *p = reinterpret_cast<char *>(&o);
        Raw r(sd);
        int32_t id = c.id;
        ASSERT_TRUE(xdr_int32_t(&r.out, &id) && c.enc_class(&r.out, c.cls) && c.enc_obj(&r.out, &p, c.cls));
        ASSERT_EQ(fflush(sd->out), 0);
        EXPECT_EQ(r.i(), c.status) << c.what;
        Class *back = static_cast<Class *>(calloc(1, sizeof(Class)));
        EXPECT_TRUE(c.enc_class(&r.in, back)) << c.what;
        // A refusal also sends the class back, and it is the table's own, 64 bytes, not the
        // 72-byte one the client sent.
        EXPECT_EQ(back->structsize, static_cast<int>(sizeof(Thing))) << c.what;
        gvyr_free_class(back);
        // The new id is sent only after a successful add, so reading it in the other cases would
        // block.
        if (c.id == GVYR_REQ_ADD_OBJ && c.status == 0) {
            EXPECT_GT(r.i(), 0);
        }
    }
    listinfo info{};
    char *list = gvyr_get_list(sd, &good, const_cast<char *>(""), &info, 256, 1);
    ASSERT_NE(list, reinterpret_cast<char *>(-1));
    // The fixture's three objects and the single accepted add make 4, so none of the refused
    // requests stored anything.
    EXPECT_EQ(info.num, 4);
    gvyr_free_list(sd, list, &info);
    gvyr_free_class(info.class_);
    gvyr_close_conversation(sd);
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), 0);
}

// Adds one Thing named `name` through the conversation (request 20); the
// reply's status.
int32_t add_through(gvyr_t sd, const char *name) {
    Class c = thing_class();
    Thing t{};
    // A longer name is cut to 32 characters and a terminating zero.
    std::snprintf(t.name, sizeof t.name, "%s", name);
    t.note = const_cast<char *>("added remotely");
    char *p = reinterpret_cast<char *>(&t);
    Raw r(sd);
    int32_t id = GVYR_REQ_ADD_OBJ;
    EXPECT_TRUE(xdr_int32_t(&r.out, &id) && xdr_Class(&r.out, &c) && xdr_objects(&r.out, &p, &c));
    EXPECT_EQ(fflush(sd->out), 0);
    int32_t status = r.i();
    Class *back = static_cast<Class *>(calloc(1, sizeof(Class)));
    EXPECT_TRUE(xdr_Class(&r.in, back));
    // The class follows the status on success and on refusal, and is read here so that the stream
    // stands at the next item. The id comes after it only when the status is 0.
    gvyr_free_class(back);
    if (status == 0) {
        EXPECT_GT(r.i(), 0);
    }
    return status;
}

std::vector<std::string> thing_names() {
    std::vector<std::string> names;
    // Ends this process's earlier use of the database, so that the names are read afresh after
    // other processes have changed it.
    vyr_terminate();
    EXPECT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
    Class c = thing_class();
    listinfo info{};
    void *list = vyr_get_list(&c, "", &info, 16, 1);
    EXPECT_NE(list, reinterpret_cast<void *>(-1));
    // A null or failed list is not touched, and the result is then an empty vector.
    for (int i = 0; list && list != reinterpret_cast<void *>(-1) && i < info.num; ++i)
        names.push_back(static_cast<Thing *>(list)[i].name);
    if (list && list != reinterpret_cast<void *>(-1)) vyr_free_list(list, &info);
    return names;
}

// A configuration command's write scope copies the class aside, changes the
// copy and moves it back over the class: a change through gvyrd in between
// waits for the scope's commit and lands after it, so neither is lost.  The
// scope commits only once gvyrd is seen waiting at the repository's lock.
TEST_F(Gvyrd, ChangeWaitsForAnOpenWriteScope) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        vyr_terminate();
        // Each step of the child exits with its own status from 10 to 15, so the status printed by
        // the parent tells which one failed.
        if (vyr_set_path(CL_DEFAULT_VYRDIR) == reinterpret_cast<char *>(-1)) _exit(10);
        Class c = thing_class();
        clstage::Stage scope;
        if (scope.begin({&c}) != 0) _exit(11);
        Thing t{};
        std::strcpy(t.name, "from_scope");
        if (vyr_add_obj(&c, &t) <= 0) _exit(12);
        // The byte is sent only after the scope is open and has its own new object, so the parent
        // cannot start the competing change too early. The child then holds the scope open until
        // the parent answers.
        if (write(ready[1], "x", 1) != 1) _exit(13);
        char g = 0;
        if (read(go[0], &g, 1) != 1) _exit(15);
        _exit(scope.commit() == 0 ? 0 : 14);
    }
    // With this end closed, a child that exits early gives the read below end of file instead of
    // leaving it waiting.
    close(ready[1]);
    close(go[0]);
    char x = 0;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);

    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    int32_t added = -1;
    // The add returns only after the scope has committed, and this thread is the one that lets it
    // commit, so the add has to run in another. Its result is read only after the join.
    std::thread change([&] { added = add_through(sd, "from_gvyrd"); });
    // Well within gvyrd's own wait for the lock (30 s).
    EXPECT_TRUE(lockwait::waits_for_lock(s.pid, CL_DEFAULT_VYRDIR, 20000))
        << "gvyrd was not seen waiting at the repository's lock";
    // The child is released even if the wait was not observed, since the checks above do not end
    // the test. Otherwise the child and the thread would both stay blocked.
    EXPECT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    change.join();
    EXPECT_EQ(added, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    gvyr_close_conversation(sd);
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), 0);
    // The order is part of the check: from_gvyrd comes after from_scope because its add was stored
    // after the commit.
    EXPECT_EQ(thing_names(), (std::vector<std::string>{"alpha", "beta", "gamma", "from_scope", "from_gvyrd"}));
}

// A client that locked the repository itself (request 13) changes it at
// once: the server does not wait for its own client's lock.
TEST_F(Gvyrd, ChangeUnderTheClientsOwnRepositoryLock) {
    Server s;
    gvyr_t sd = gvyr_open_fds(s.from, s.to);
    ASSERT_NE(sd, nullptr);
    char *prev = gvyr_set_path(sd, const_cast<char *>(CL_DEFAULT_VYRDIR));
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    free(prev);
    {
        Raw r(sd);
        int32_t id = GVYR_REQ_LOCK, timeout = 5;
        char *path = const_cast<char *>(CL_DEFAULT_VYRDIR);
        ASSERT_TRUE(xdr_int32_t(&r.out, &id) && xdr_string(&r.out, &path, GVYR_MAX_PATH) &&
                    xdr_int32_t(&r.out, &timeout));
        ASSERT_EQ(fflush(sd->out), 0);
        // A granted lock answers with status 0 and a positive number. Both are read here so that
        // the add below starts at its own reply.
        ASSERT_EQ(r.i(), 0);
        EXPECT_GT(r.i(), 0);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(add_through(sd, "locked"), 0);
    // Waiting for the repository's lock could take the server up to 30 seconds, so finishing
    // within 5 shows that its own client's lock did not hold it up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    gvyr_close_conversation(sd);
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(thing_names().back(), "locked");
}
