/*
 * Finds the processes that run under one name for one user by walking a process directory and
 * testing each numbered entry. count_instances reads the stat text first, lets parse_stat and
 * comm_matches rule the process out, and only then reads the status text for the effective user
 * id. The password functions turn an owner's name into the number that the walk compares with.
 * Nothing is kept between calls, and the text functions take views, so the caller's text must
 * outlive the results.
 */
#include "procscan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace sentineld {
namespace {

// Reads a small file (at most `cap` bytes) whole; false when it cannot be
// read.
bool read_small(int dirfd, const char *name, std::string &out, size_t cap) {
    int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The buffer is grown to the cap, filled by as many reads as it takes and then cut to what
    // arrived, so a longer file is silently truncated.
    out.resize(cap);
    size_t have = 0;
    while (have < cap) {
        ssize_t n = read(fd, out.data() + have, cap - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(have);
    // An empty file counts as unreadable, so callers need not handle empty text.
    return have > 0;
}

bool all_digits(const char *s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Gives -1 for anything but 1 to 10 digits; ten are enough for 4294967295, the largest 32-bit id.
long to_id(std::string_view text) {
    if (text.empty() || text.size() > 10) return -1;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

long passwd_uid(std::string_view text, std::string_view owner) {
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        size_t c1 = line.find(':');
        if (c1 == std::string_view::npos || line.substr(0, c1) != owner) continue;
        size_t c2 = line.find(':', c1 + 1);
        // The first line with the owner's name decides: if it is cut short the answer is -1, and
        // later lines are not tried.
        if (c2 == std::string_view::npos) return -1;
        size_t c3 = line.find(':', c2 + 1);
        // For "daemon:x:1:1" the colons are at 6, 8 and 10, so the one character at 9 is
        // converted, giving 1.
        return to_id(line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1));
    }
    return -1;
}

long passwd_file_uid(const char *path, std::string_view owner) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return passwd_uid(text, owner);
}

bool comm_matches(std::string_view name, std::string_view comm) {
    // A configured "application_server" is compared as "application_ser".
    if (name.size() > kCommMax) name = name.substr(0, kCommMax);
    return !name.empty() && name == comm;
}

bool parse_stat(std::string_view text, std::string_view &comm, char &state) {
    // "pid (comm) S ...": the name may hold blanks and parentheses, so it
    // ends at the last ')'.
    size_t open_paren = text.find('(');
    size_t close_paren = text.rfind(')');
    if (open_paren == std::string_view::npos || close_paren == std::string_view::npos ||
        close_paren < open_paren || close_paren + 2 >= text.size())
        return false;
    comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    // In "7 (a) b) S 1" the last ')' is at 7, so the name is "a) b" and the state is the 'S' at 9.
    state = text[close_paren + 2];
    return true;
}

long status_euid(std::string_view text) {
    // The leading line end ties the match to the start of a line, so "Uid:" inside another line is
    // not taken.
    size_t at = text.find("\nUid:");
    if (at == std::string_view::npos) return -1;
    std::string_view line = text.substr(at + 5);
    line = line.substr(0, line.find('\n'));
    // Real, effective, saved, file-system ids, separated by white space.
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string_view::npos) return -1;
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string_view::npos) return -1;
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return -1;
    size_t end = line.find_first_of(" \t", pos);
    return to_id(line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
}

long count_instances(const char *proc_dir, long uid, std::string_view name) {
    DIR *dir = opendir(proc_dir);
    if (dir == nullptr) return -1;
    long count = 0;
    std::string stat_text, status_text;
    const int dfd = dirfd(dir);
    char path[sizeof(dirent::d_name) + 8];
    while (dirent *e = readdir(dir)) {
        if (!all_digits(e->d_name)) continue;
        std::string_view comm;
        char state = 0;
        // The name is checked first: it rules out nearly every process with
        // one small read.  A process that ended meanwhile has no files.
        std::snprintf(path, sizeof path, "%s/stat", e->d_name);
        // comm points into stat_text, so that string must stay unchanged until the name is
        // compared; the status text has its own buffer.
        if (!read_small(dfd, path, stat_text, 512) || !parse_stat(stat_text, comm, state) || state == 'Z' ||
            !comm_matches(name, comm))
            continue;
        std::snprintf(path, sizeof path, "%s/status", e->d_name);
        if (read_small(dfd, path, status_text, 4096) && status_euid(status_text) == uid) ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace sentineld
