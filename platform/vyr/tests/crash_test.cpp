// Processes: a writer killed at random moments loses nothing it reported as
// done and leaves nothing half-written; two writers at once both succeed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

using Clock = std::chrono::steady_clock;

// The content of object k at a version, for both classes: everything is
// derived from (k, version), so any mix of two versions shows.
CritObj crit_version(int k, int version) {
    // Zeroed first, so that fields not set below, _id among them, hold known bytes when the crash
    // test compares whole records.
    CritObj o{};
    std::snprintf(o.name, sizeof o.name, "obj%d", k);
    std::string fill = "k" + std::to_string(k) + "v" + std::to_string(version) + "-";
    // Stops one byte short, leaving the final NUL. For k 3 at version 2 the text runs
    // "k3v2-k3v2-", so a value torn between two versions matches neither.
    for (size_t i = 0; i + 1 < sizeof o.value; ++i) o.value[i] = fill[i % fill.size()];
    std::snprintf(o.group, sizeof o.group, "g%d", version % 7);
    o.a = version;
    o.b = k;
    // Wraps for the large k of the concurrent writers (well defined in unsigned).
    o.set_id = static_cast<int32_t>(static_cast<uint32_t>(k) * 1000u + static_cast<uint32_t>(version));
    // The version sits above bit 40 and k below it, so the number needs more than 32 bits even at
    // version 0.
    o.big = (uint64_t{1} << 40) * static_cast<uint64_t>(version + 1) + static_cast<uint64_t>(k);
    o.ratio = version + k / 1000.0;
    return o;
}

std::string vtext(int k, int version) {
    // Whole repeats only, so the length depends on the arguments too: "text3.2 " has 8 characters
    // and stops after 88 repeats, at 704.
    std::string t;
    while (t.size() < 700) t += "text" + std::to_string(k) + "." + std::to_string(version) + " ";
    return t;
}

// What the writer reports after each committed call.
struct Ack {
    char what;  // 'A' added, 'C' changed, 'N' new class created
    char cls;   // 'c' the CritObj class, 'v' the VObj class
    int32_t id;
    // In an 'N' record this holds the round number; cls, id and version are then 0.
    int32_t k;
    int32_t version;
};

struct Classes {
    TestClass crit{"crashcrit", sizeof(CritObj), crit_elems()};
    TestClass vchar{"crashvchar", sizeof(VObj), vobj_elems()};
};

// The writer: adds and changes objects of both classes until killed.
[[noreturn]] void writer(int fd, int round, unsigned seed) {
    Classes c;
    std::mt19937 rng(seed);
    auto ack = [&](Ack a) {
        // A pipe takes a record this small in one piece, so the parent reads no half record even
        // if the kill falls here. The exit codes from 20 up tell the parent which step failed, and
        // _exit runs no destructors, so the child leaves the parent's repository alone.
        if (write(fd, &a, sizeof a) != static_cast<ssize_t>(sizeof a)) _exit(20);
    };
    std::string newname = "round" + std::to_string(round);
    TestClass fresh{newname, sizeof(CritObj), crit_elems()};
    if (vyr_create_class(fresh.get()) != 0) _exit(21);
    ack({'N', 0, 0, round, 0});
    // The writer's own view of what it has stored. It starts empty each round, so objects of
    // earlier rounds are not changed again and must keep the version they had.
    struct Mine {
        char cls;
        int32_t id, k, version;
    };
    std::vector<Mine> mine;
    for (int n = 0;; ++n) {
        // Keeps k distinct across rounds while n stays under 100000: round 3 starts at 300000. n
        // also advances on changes, so the stored k values have gaps.
        int k = round * 100000 + n;
        if (mine.empty() || rng() % 2 == 0) {
            char which = rng() % 2 ? 'c' : 'v';
            int id;
            if (which == 'c') {
                CritObj o = crit_version(k, 0);
                id = vyr_add_obj(c.crit.get(), &o);
            } else {
                VObj o{};
                std::snprintf(o.name, sizeof o.name, "obj%d", k);
                // Has to outlive the call below, because descr only points into this string.
                std::string t = vtext(k, 0);
                o.descr = t.data();
                o.n = 0;
                id = vyr_add_obj(c.vchar.get(), &o);
            }
            if (id <= 0) _exit(22);
            mine.push_back({which, id, k, 0});
            ack({'A', which, id, k, 0});
        } else {
            Mine &m = mine[rng() % mine.size()];
            int v = m.version + 1;
            int rc;
            if (m.cls == 'c') {
                CritObj o = crit_version(m.k, v);
                o._id = m.id;
                rc = vyr_change_obj(c.crit.get(), &o);
            } else {
                VObj o{};
                o._id = m.id;
                std::snprintf(o.name, sizeof o.name, "obj%d", m.k);
                std::string t = vtext(m.k, v);
                o.descr = t.data();
                o.n = v;
                rc = vyr_change_obj(c.vchar.get(), &o);
            }
            if (rc != 0) _exit(23);
            // Raised only after the change succeeded, so versions of one object go up by exactly
            // one and the parent can bound what it finds.
            m.version = v;
            ack({'C', m.cls, m.id, m.k, v});
        }
    }
}

// Gives "ok" for a sound file, otherwise the first problem SQLite reports. "cannot open" also
// stands when the check itself cannot be prepared or stepped.
std::string integrity(const std::string &path) {
    sqlite3 *db = nullptr;
    std::string result = "cannot open";
    // Without the create flag a missing file is an error, not a new empty database. Write access
    // lets SQLite roll back a journal that the killed writer left behind.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

struct Known {
    int32_t k;
    int32_t version;  // last acknowledged
};

// Each round forks a writer, kills it, collects its acknowledgements and compares the class files
// with the history of all rounds so far, so later damage to an older object shows too.
TEST(Crash, KilledWriterLosesNothingAcknowledged) {
    TempRepo repo;
    Classes c;
    ASSERT_EQ(vyr_create_class(c.crit.get()), 0);
    ASSERT_EQ(vyr_create_class(c.vchar.get()), 0);
    // Keyed by class and id together, since the two classes number their objects separately.
    std::map<std::pair<char, int32_t>, Known> acked;
    std::set<int> rounds_acked;
    std::mt19937 rng(12345);
    // About ten seconds, but at least kMinRounds rounds however slow the disk.
    constexpr int kMinRounds = 25, kMaxRounds = 200;
    const auto soft_end = Clock::now() + std::chrono::seconds(10);
    const auto hard_end = Clock::now() + std::chrono::seconds(90);
    int round = 0;
    // Past the ten seconds only rounds below the minimum still start, and none start after ninety.
    // A disk too slow for 25 rounds in that time fails the check after the loop.
    for (; round < kMaxRounds && Clock::now() < hard_end && (round < kMinRounds || Clock::now() < soft_end);
         ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            // rng() is drawn from the child's copy after the fork, so it does not advance the
            // parent's generator; the parent's next draw, for want, yields the same number.
            writer(p[1], round, rng());
        }
        // With the parent's write end open, reads would not reach end of file after the writer's
        // death, and the draining loop would hang.
        close(p[1]);
        // Kill after a random number of acknowledgements and a random delay
        // on top, so that the moment falls anywhere in a call, whatever the
        // speed of the disk.
        unsigned want = rng() % 12, seen = 0;
        // The maximum means "not chosen yet". The loop sets it once, when enough acknowledgements
        // are in; with want 0 that is the first pass, so the kill can hit the creation of the
        // round's class.
        auto kill_at = Clock::time_point::max();
        auto take = [&](const Ack &a) {
            if (a.what == 'N') rounds_acked.insert(a.k);
            else acked[{a.cls, a.id}] = {a.k, a.version};
        };
        Ack a;
        for (auto now = Clock::now(); now < kill_at && now < hard_end; now = Clock::now()) {
            if (seen >= want && kill_at == Clock::time_point::max())
                kill_at = now + std::chrono::microseconds(rng() % 20000);
            pollfd pfd{p[0], POLLIN, 0};
            // Waits at most a millisecond, so the kill time is checked even while no
            // acknowledgement comes.
            if (poll(&pfd, 1, 1) == 1 && read(p[0], &a, sizeof a) == sizeof a) {
                take(a);
                ++seen;
            }
        }
        kill(pid, SIGKILL);
        int status = 0;
        // Once the writer is gone no more records can arrive, so the loop below collects every
        // acknowledgement still in the pipe.
        waitpid(pid, &status, 0);
        // A writer that gave up by itself has already exited, and the kill does not alter its
        // status, so its code appears here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
        while (read(p[0], &a, sizeof a) == sizeof a) take(a);
        close(p[0]);

        // Every class opens and is sound; every object is one whole version.
        for (const char *f : {"crashcrit", "crashvchar"}) EXPECT_EQ(integrity(repo.path(f)), "ok") << f;
        std::map<std::pair<char, int32_t>, std::pair<int, int>> found;  // -> k, version
        listinfo info;
        auto *objs = static_cast<CritObj *>(vyr_get_list(c.crit.get(), nullptr, &info, 0, 0));
        ASSERT_NE(static_cast<void *>(objs), kFailPtr) << err_text(vyrerrno);
        for (int i = 0; i < info.num; ++i) {
            // Rebuilds the expected record from the k and version stored in the object itself. The
            // first 12 bytes are left out, as _id is assigned on adding.
            CritObj want = crit_version(objs[i].b, objs[i].a);
            EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(&objs[i]) + 12,
                                  reinterpret_cast<char *>(&want) + 12, sizeof want - 12),
                      0)
                << objs[i].name;
            found[{'c', objs[i]._id}] = {objs[i].b, objs[i].a};
        }
        // An empty class gives a null list with count 0, which is no failure; a kill before the
        // first add can cause it.
        if (objs) vyr_free_list(objs, &info);
        auto *vobjs = static_cast<VObj *>(vyr_get_list(c.vchar.get(), nullptr, &info, 0, 0));
        ASSERT_NE(static_cast<void *>(vobjs), kFailPtr) << err_text(vyrerrno);
        for (int i = 0; i < info.num; ++i) {
            // Skips the "obj" prefix: "obj300012" gives k 300012.
            int k = std::atoi(vobjs[i].name + 3);
            EXPECT_EQ(std::string(vobjs[i].descr), vtext(k, vobjs[i].n)) << vobjs[i].name;
            found[{'v', vobjs[i]._id}] = {k, vobjs[i].n};
        }
        if (vobjs) vyr_free_list(vobjs, &info);
        // Looks up acknowledged objects only. An extra object in found is allowed, since an add
        // may commit just before the kill.
        for (const auto &[key, known] : acked) {
            auto it = found.find(key);
            ASSERT_NE(it, found.end()) << "acknowledged object lost: " << key.first << key.second;
            EXPECT_EQ(it->second.first, known.k);
            // One more change may have committed without being acknowledged.
            EXPECT_GE(it->second.second, known.version);
            EXPECT_LE(it->second.second, known.version + 1);
        }
        // A class being created exists whole or not at all.
        std::string name = "round" + std::to_string(round);
        TestClass fresh{name, sizeof(CritObj), crit_elems()};
        if (rounds_acked.count(round)) {
            EXPECT_EQ(vyr_open_class(fresh.get()), fresh.get()) << err_text(vyrerrno);
        }
        // Without an acknowledgement both outcomes are fine, but a failure to open must mean that
        // the class does not exist, not that it is damaged.
        if (vyr_open_class(fresh.get()) == reinterpret_cast<Class *>(-1)) {
            EXPECT_EQ(vyrerrno, VYR_E_NOCLASS);
        }
        if (HasFailure()) break;
    }
    EXPECT_GE(round, kMinRounds);
    // Guards against passing with hardly any work done.
    EXPECT_GT(acked.size(), static_cast<size_t>(kMinRounds));
    std::printf("%d rounds, %zu acknowledged objects\n", round, acked.size());
}

TEST(Concurrency, TwoWritersAtOnce) {
    TempRepo repo;
    TestClass cls{"shared", sizeof(CritObj), crit_elems()};
    ASSERT_EQ(vyr_create_class(cls.get()), 0);
    constexpr int kEach = 100;
    // A starting gate: both children block in read until the last write end is closed, which the
    // parent does after forking them both.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> pids;
    for (int w = 0; w < 2; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char ch;
            if (read(go[0], &ch, 1) != 0) _exit(30);  // starts when the pipe closes
            for (int i = 0; i < kEach; ++i) {
                // Writer 0 uses k 0 to 99 and writer 1 uses 1000 to 1099, so all 200 names differ.
                CritObj o = crit_version(w * 1000 + i, w);
                if (vyr_add_obj(cls.get(), &o) <= 0) _exit(31);
                // Matches nothing and must return 0; it mixes removal calls into the competing
                // adds without changing the expected count.
                if (i % 10 == 0 && vyr_rm_obj(cls.get(), "name = nosuch") != 0) _exit(32);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    listinfo info;
    auto *objs = static_cast<CritObj *>(vyr_get_list(cls.get(), nullptr, &info, 0, 0));
    ASSERT_NE(static_cast<void *>(objs), kFailPtr);
    ASSERT_EQ(info.num, 2 * kEach);
    std::set<std::string> names;
    std::set<int> ids;
    for (int i = 0; i < info.num; ++i) {
        names.insert(objs[i].name);
        ids.insert(objs[i]._id);
        // Strictly rising ids prove both the list order and that the two writers did not receive
        // the same id.
        if (i > 0) {
            EXPECT_GT(objs[i]._id, objs[i - 1]._id);
        }
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(2 * kEach));
    vyr_free_list(objs, &info);
}

}  // namespace
