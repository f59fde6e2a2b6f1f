// Bad input: each case gives a clear error number with a text, and leaves
// the repository as it was.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "other_user.h"
#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

// Gives each test a temporary repository holding the class "good" with one object, "present". The
// tests bring a class file, a path or a descriptor into a bad state, close the library's files
// with vyr_terminate, make the call and check its failure value and error number. A snapshot of
// the directory from before the call is compared with one from after it, so a refused call that
// still wrote something is noticed.
class BadInput : public ::testing::Test {
protected:
    TempRepo repo;
    TestClass cls{"good", sizeof(CritObj), crit_elems()};

    void SetUp() override {
        ASSERT_EQ(vyr_create_class(cls.get()), 0);
        CritObj o = crit_obj("present");
        ASSERT_GT(vyr_add_obj(cls.get(), &o), 0);
    }
};

// One row of the table below. The setup takes the repository as a parameter because each row gets
// a new one, made long after the table is built.
struct Case {
    const char *what;
    std::function<void(TempRepo &)> setup;  // prepares the bad state
    // The library reports failure as -1, kFailPtr or kFailClass depending on the function, so each
    // row does its own comparison.
    std::function<bool()> call;             // true when the call reported failure
    int error;
};

// A failed mount returns this address and not null, so a plain null test would take the failure
// for a usable class.
Class *const kFailClass = reinterpret_cast<Class *>(-1);

TEST_F(BadInput, ClearErrorAndRepositoryUnchanged) {
    TestClass missing{"missing", sizeof(CritObj), crit_elems()};
    TestClass dir_class{"dirclass", sizeof(CritObj), crit_elems()};
    TestClass garbage{"garbage", sizeof(CritObj), crit_elems()};
    TestClass empty{"empty", sizeof(CritObj), crit_elems()};
    TestClass foreign{"foreign", sizeof(CritObj), crit_elems()};
    auto fewer = crit_elems();
    fewer.pop_back();
    // It shares the name "good" with the class on disk, so the file is found and the difference in
    // elements is what the call has to notice.
    TestClass wrong_desc{"good", sizeof(CritObj), fewer};
    auto moved = crit_elems();
    // One byte is enough to make the descriptor differ; the name, the object size and the number
    // of elements still agree with the file.
    moved[1].offset += 1;
    TestClass wrong_offset{"good", sizeof(CritObj), moved};
    TestClass bigger{"good", sizeof(CritObj) + 8, crit_elems()};
    auto badname = crit_elems();
    badname[0].elemname = const_cast<char *>("na me");
    TestClass bad_elem{"badelem", sizeof(CritObj), badname};
    auto outside = crit_elems();
    // From this offset just 4 bytes of the object are left, so an element longer than that runs
    // past its end.
    outside.back().offset = sizeof(CritObj) - 4;
    TestClass elem_outside{"outside", sizeof(CritObj), outside};
    auto reserved = crit_elems();
    // SQLite compares column names without regard to case, so "_ID" would collide with the layer's
    // own "_id" column.
    reserved[0].elemname = const_cast<char *>("_ID");
    TestClass reserved_name{"reserved", sizeof(CritObj), reserved};
    TestClass slash{"a/b", sizeof(CritObj), crit_elems()};
    TestClass magic{"good", sizeof(CritObj), crit_elems()};
    // Everything else equals the good descriptor, so the end marker alone must cause the refusal.
    magic->end_magic = 0;

    CritObj obj = crit_obj("new");
    auto list_fails = [](Class *c) {
        listinfo info;
        return vyr_get_list(c, nullptr, &info, 1, 1) == kFailPtr;
    };
    auto nothing = [](TempRepo &) {};
    // The calls capture the descriptors above by reference, so the table must not outlive them.
    // vyr_set_path hands back the previous path as an allocated string, which the setups free.
    const Case cases[] = {
        {"unknown class: list", nothing, [&] { return list_fails(missing.get()); }, VYR_E_NOCLASS},
        {"unknown class: add", nothing, [&] { return vyr_add_obj(missing.get(), &obj) == -1; }, VYR_E_NOCLASS},
        {"unknown class: mount", nothing, [] { return vyr_mount_class("missing") == kFailClass; }, VYR_E_NOCLASS},
        {"missing repository: list",
         [](TempRepo &) { free(vyr_set_path("/nonexistent/objrepos")); },
         [&] { return list_fails(cls.get()); }, VYR_E_NOREPO},
        {"missing repository: create",
         [](TempRepo &) { free(vyr_set_path("/nonexistent/objrepos")); },
         [&] { return vyr_create_class(cls.get()) == -1; }, VYR_E_NOREPO},
        {"repository is a file",
         [](TempRepo &r) { free(vyr_set_path(r.path("good").c_str())); },
         [&] { return list_fails(cls.get()); }, VYR_E_NOREPO},
        {"directory at the class path",
         [](TempRepo &r) { mkdir(r.path("dirclass").c_str(), 0755); },
         [&] { return vyr_add_obj(dir_class.get(), &obj) == -1; }, VYR_E_CORRUPT},
        {"garbage class file",
         [](TempRepo &r) { write_file(r.path("garbage"), std::string(4096, '\x5a')); },
         [&] { return list_fails(garbage.get()); }, VYR_E_CORRUPT},
        {"garbage class file: mount",
         [](TempRepo &r) { write_file(r.path("garbage"), "not a database at all"); },
         [] { return vyr_mount_class("garbage") == kFailClass; }, VYR_E_CORRUPT},
        {"empty class file",
         [](TempRepo &r) { write_file(r.path("empty"), ""); },
         [&] { return vyr_add_obj(empty.get(), &obj) == -1; }, VYR_E_CORRUPT},
        {"damaged class file",
         [](TempRepo &r) {
             std::string data = read_file(r.path("good"));
             // SQLite's file header takes the first 100 bytes and stays intact, so the file still
             // looks like a database. After it bytes 100, 107, 114 and so on change; XOR with a
             // nonzero value alters each byte it touches.
             for (size_t i = 100; i < data.size(); i += 7) data[i] = static_cast<char>(data[i] ^ 0x55);
             write_file(r.path("good"), data);
         },
         [&] { return list_fails(cls.get()); }, VYR_E_CORRUPT},
        {"SQLite file of something else",
         [](TempRepo &r) {
             sqlite3 *db = nullptr;
             sqlite3_open(r.path("foreign").c_str(), &db);
             // The result is a valid database without the layer's tables, so SQLite itself has no
             // reason to refuse it and the layer has to check the contents.
             sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         [&] { return vyr_add_obj(foreign.get(), &obj) == -1; }, VYR_E_CORRUPT},
        {"wrong descriptor: fewer elements", nothing,
         [&] { return vyr_add_obj(wrong_desc.get(), &obj) == -1; }, VYR_E_DESCRIPTOR},
        {"wrong descriptor: offset", nothing, [&] { return list_fails(wrong_offset.get()); }, VYR_E_DESCRIPTOR},
        {"wrong descriptor: size", nothing,
         [&] { return vyr_rm_obj(bigger.get(), nullptr) == -1; }, VYR_E_DESCRIPTOR},
        {"create over another descriptor", nothing,
         [&] { return vyr_create_class(wrong_desc.get()) == -1; }, VYR_E_EXISTS},
        {"element name not an identifier", nothing,
         [&] { return vyr_create_class(bad_elem.get()) == -1; }, VYR_E_BADMAGIC},
        {"element outside the object", nothing,
         [&] { return vyr_create_class(elem_outside.get()) == -1; }, VYR_E_BADMAGIC},
        {"element named like a column of the layer", nothing,
         [&] { return vyr_create_class(reserved_name.get()) == -1; }, VYR_E_BADMAGIC},
        {"class name with a slash", nothing,
         [&] { return vyr_create_class(slash.get()) == -1; }, VYR_E_BADMAGIC},
        {"bad magic", nothing, [&] { return list_fails(magic.get()); }, VYR_E_BADMAGIC},
        {"NULL class", nothing, [&] { return vyr_add_obj(nullptr, &obj) == -1; }, VYR_E_NULLCLASS},
        {"NULL class: list", nothing, [&] { return list_fails(nullptr); }, VYR_E_NULLCLASS},
        {"NULL object", nothing, [&] { return vyr_add_obj(cls.get(), nullptr) == -1; }, VYR_E_NOOBJ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Constructing it also makes it the current repository, so a path changed by the previous
        // row does not carry over into this one.
        TempRepo fresh;  // the good class with one object, as in SetUp
        ASSERT_EQ(vyr_create_class(cls.get()), 0);
        ASSERT_GT(vyr_add_obj(cls.get(), &obj), 0);
        c.setup(fresh);
        vyr_terminate();  // as a new process would find it
        // Taken after the setup, so the damage done on purpose belongs to the expected state and
        // just the call's own effects show up.
        auto before = snapshot(fresh.dir());
        *vyrErrno() = 0;
        EXPECT_TRUE(c.call());
        // The number was set to 0 before the call, so one left over from an earlier row cannot
        // pass for this row's error.
        EXPECT_EQ(vyrerrno, c.error) << err_text(vyrerrno);
        EXPECT_FALSE(err_text(vyrerrno).empty());
        EXPECT_EQ(snapshot(fresh.dir()), before);
    }
}

// Root reads everything; a file only another user may read is checked from
// a child that gives up root.
TEST_F(BadInput, UnreadableClassFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
    // The other user must be able to pass through the directory; otherwise the refusal would come
    // from there and not from the class file's mode.
    ASSERT_EQ(chmod(repo.dir().c_str(), 0755), 0);
    ASSERT_EQ(chmod(repo.path("good").c_str(), 0600), 0);
    auto before = snapshot(repo.dir());
    // SQLite connections must not be carried across a fork. With the files closed, the child has
    // to open the class with its own reduced rights.
    vyr_terminate();
    pid_t pid = fork();
    if (pid == 0) {
        // Test failures recorded in the child would not reach the parent, so each step has its own
        // exit status: 11, for example, means that the list was not refused. _exit also skips the
        // destructors of the child's copy of the fixture.
        if (!otheruser::become(otheruser::nobody())) _exit(10);
        listinfo info;
        if (vyr_get_list(cls.get(), nullptr, &info, 1, 1) != kFailPtr) _exit(11);
        if (vyrerrno != VYR_E_ACCESS) _exit(12);
        CritObj o = crit_obj("x");
        if (vyr_add_obj(cls.get(), &o) != -1 || vyrerrno != VYR_E_ACCESS) _exit(13);
        // Readable but not writable: reads work, changes are refused.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Others may now read the file but not write it, which separates the right to read from the
    // right to change.
    ASSERT_EQ(chmod(repo.path("good").c_str(), 0644), 0);
    before = snapshot(repo.dir());
    pid = fork();
    if (pid == 0) {
        if (!otheruser::become(otheruser::nobody())) _exit(10);
        // The one object is "present" from SetUp; reading it shows that the later refusal concerns
        // writing alone.
        if (vyrtest::select_names<CritObj>(cls.get(), nullptr).size() != 1) _exit(11);
        CritObj o = crit_obj("x");
        if (vyr_add_obj(cls.get(), &o) != -1) _exit(12);
        if (vyrerrno != VYR_E_ACCESS) _exit(13);
        _exit(0);
    }
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Compares with the snapshot taken after the mode change: neither the child's read nor its
    // refused add may leave a trace.
    EXPECT_EQ(snapshot(repo.dir()), before);
}

}  // namespace
