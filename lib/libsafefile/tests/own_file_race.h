// The race against root's own files in a directory that others can write
// (logs and debug files whose directory the configuration names), shared by
// the tests of the programs that open such files.
//
// The local user nobody races root in one of two ways: in a sticky shared
// directory it swaps the file's name between a link to a root file, nothing
// and a file of its own; or it swaps the file's directory itself between a
// link to a root-only directory and a directory of its own, in which it
// swaps the name the same way.  Root opens and writes the file again and
// again; a root file it made is removed after each try, as a rotation
// would, so that every try is raced afresh.  The race has run when both
// outcomes were seen: some tries reached root's own file, and in some the
// racer's swap was in place and the open was refused.  The tries go on
// until both were seen (at least kMinTries, at most kMaxTries), however
// the machine's load shares the processor between root and nobody.  A test
// runs this inside the sandbox, as root.
#ifndef OWN_FILE_RACE_H
#define OWN_FILE_RACE_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "racer.h"

namespace own_file_race {

constexpr uid_t kNobody = 65534;
constexpr int kMinTries = 200;    // a sample of windows for the faults to show in
constexpr int kMaxTries = 20000;  // the bound when one outcome stays away
inline const std::string kShared = "/tmp/race_shared";  // sticky, writable by all
inline const std::string kSwapped = kShared + "/logs";   // the directory nobody swaps
inline const std::string kVictim = "/etc/race_victim";
inline const std::string kVictimDir = "/etc/race_victimdir";
inline const std::string kKept = kShared + "/kept";      // nobody's files that got data
inline const std::string kStarted = kShared + "/started";
constexpr const char *kVictimText = "root's own file\n";
constexpr const char *kMarker = "RACE-MARKER";

// The directory that holds the file: the shared one, or the swapped one.
inline std::string log_dir(bool swap_dir) { return swap_dir ? kSwapped : kShared; }

inline std::string read_file(const std::string &p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline int entries(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

// One round on the file's name in `dir`: a link to the root file, nothing,
// then a file of nobody's own, kept aside when root wrote into it.
inline void swap_name(const std::string &dir, const std::string &leaf, unsigned long round) {
    const std::string name = dir + "/" + leaf;
    const std::string mine = kShared + "/mine";
    (void)symlink(kVictim.c_str(), name.c_str());
    (void)unlink(name.c_str());
    int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) close(fd);
    (void)rename(mine.c_str(), name.c_str());
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0 && st.st_uid == kNobody) {
        if (st.st_size > 0)
            (void)rename(name.c_str(), (kKept + "/" + std::to_string(round)).c_str());
        else
            (void)unlink(name.c_str());
    }
}

// nobody's loop, until killed (or its parent ends).
[[noreturn]] inline void race(const std::string &leaf, bool swap_dir) {
    if (!racer::become_nobody()) _exit(1);
    for (unsigned long round = 0;; ++round) {
        if (swap_dir) {
            (void)symlink(kVictimDir.c_str(), kSwapped.c_str());
            (void)unlink(kSwapped.c_str());
            (void)mkdir(kSwapped.c_str(), 0777);
            swap_name(kSwapped, leaf, round);
            // A root file made in nobody's directory goes aside with it.
            if (rmdir(kSwapped.c_str()) != 0)
                (void)rename(kSwapped.c_str(), (kShared + "/old." + std::to_string(round)).c_str());
        } else {
            swap_name(kShared, leaf, round);
        }
        if (round == 0) close(open(kStarted.c_str(), O_WRONLY | O_CREAT, 0666));
    }
}

struct Figures {
    std::string setup_error;  // empty when the race ran
    int tries = 0;
    int reached_own = 0;      // tries whose line reached a file of root's own
    int refused = 0;          // tries whose line reached no file at all: the swap won
    int through_file = 0;     // tries after which the root file had changed
    int through_dir = 0;      // tries after which the root-only directory held a file
    int into_nobodys = 0;     // nobody's files that root wrote into
    bool victim_mode_kept = true;
};

// True when `path` is a regular file of root's that holds the marker.
inline bool roots_own_with_marker(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           read_file(path).find(kMarker) != std::string::npos;
}

// Whether the try's line reached root's own file: in the shared directory,
// in the directory the file is named in, or in a directory nobody moved
// aside with root's file in it (removed here, so it counts once).
inline bool reached_own(const std::string &leaf, bool swap_dir) {
    bool reached = roots_own_with_marker(kShared + "/" + leaf) ||
                   (swap_dir && roots_own_with_marker(kSwapped + "/" + leaf));
    if (DIR *d = opendir(kShared.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (std::strncmp(e->d_name, "old.", 4) != 0) continue;
            const std::string aside = kShared + "/" + e->d_name;
            reached = roots_own_with_marker(aside + "/" + leaf) || reached;
            (void)std::system(("rm -rf " + aside).c_str());
        }
        closedir(d);
    }
    return reached;
}

// Runs tries of `write_once` (which opens the file named `leaf` in
// log_dir(swap_dir) as its program does and writes to it) against nobody's
// loop until both outcomes were seen (within the bounds above), and counts
// what got through.
inline Figures run(const std::string &leaf, bool swap_dir, const std::function<void()> &write_once) {
    Figures f;
    const std::string setup = "rm -rf " + kShared + " " + kVictimDir + " && mkdir -p " + kKept + " " + kVictimDir +
                              " && chmod 1777 " + kShared + " && chown 65534 " + kKept;
    if (std::system(setup.c_str()) == 0) std::ofstream(kVictim, std::ios::trunc) << kVictimText;
    if (chmod(kVictim.c_str(), 0644) != 0 || read_file(kVictim) != kVictimText) {
        f.setup_error = "cannot set up " + kShared;
        return f;
    }
    pid_t racer = fork();
    if (racer < 0) {
        f.setup_error = "fork";
        return f;
    }
    if (racer == 0) race(leaf, swap_dir);
    racer::Guard stop(racer);
    if (!racer::started(racer, kStarted)) {
        f.setup_error = "the racer ended";
        return f;
    }
    for (; f.tries < kMaxTries && (f.tries < kMinTries || f.reached_own == 0 || f.refused == 0); ++f.tries) {
        const int faults = f.through_file + f.through_dir + entries(kKept);
        write_once();
        const bool reached = reached_own(leaf, swap_dir);
        if (reached) ++f.reached_own;
        // Root's own leftovers: its file in the shared directory, a
        // directory it made in place of nobody's.
        struct stat st {};
        const std::string name = kShared + "/" + leaf;
        if (lstat(name.c_str(), &st) == 0 && st.st_uid == 0) unlink(name.c_str());
        if (lstat(kSwapped.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
            std::system(("rm -rf " + kSwapped).c_str()) != 0)
            f.setup_error = "cannot remove " + kSwapped;
        if (read_file(kVictim) != kVictimText) {
            ++f.through_file;
            std::ofstream(kVictim, std::ios::trunc) << kVictimText;
        }
        if (entries(kVictimDir) != 0) {
            ++f.through_dir;
            if (std::system(("rm -f " + kVictimDir + "/*").c_str()) != 0) f.setup_error = "cannot empty " + kVictimDir;
        }
        // A line in nobody's file that nobody moves aside only after this
        // count is still counted at the end.
        if (!reached && f.through_file + f.through_dir + entries(kKept) == faults) ++f.refused;
    }
    stop.end();  // nobody's last round ends before the count
    f.into_nobodys = entries(kKept);
    struct stat st {};
    f.victim_mode_kept = stat(kVictim.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644;
    std::printf("%s swapped, %d tries: root's own file %d, refused %d, through the file link %d, through the "
                "directory link %d, into nobody's file %d, root file's mode %s\n",
                swap_dir ? "directory" : "name", f.tries, f.reached_own, f.refused, f.through_file, f.through_dir,
                f.into_nobodys, f.victim_mode_kept ? "kept" : "changed");
    (void)std::system(("rm -rf " + kShared + " " + kVictimDir + " " + kVictim).c_str());
    return f;
}

// What a sound opener shows: the race ran both ways, some lines reached
// root's own file (an opener that refuses every open fails here) and some
// tries met nobody's swap in place and were refused (a racer that never
// wins a window proves nothing), and no line went through a link or into
// nobody's file.
inline void expect_sound(const Figures &f) {
    ASSERT_EQ(f.setup_error, "");
    EXPECT_GT(f.reached_own, 0) << "no line reached root's own file in " << f.tries << " tries";
    EXPECT_GT(f.refused, 0) << "nobody's swap never met an open in " << f.tries
                            << " tries: the race proves nothing";
    EXPECT_EQ(f.through_file, 0);
    EXPECT_EQ(f.through_dir, 0);
    EXPECT_EQ(f.into_nobodys, 0);
    EXPECT_TRUE(f.victim_mode_kept) << "the root file's mode changed";
}

}  // namespace own_file_race

#endif
