/*
 * Prepares and checks what is needed to start a program: it splits an argument string into words,
 * recognises NAME=value words and tests whether a program file can be changed by root only. The
 * program check builds on the file check, which first resolves the path and then examines each
 * directory above the file. Both hand back the resolved path, the one the tests were made on, and
 * a reason when they refuse.
 */
#include "spawn.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tuqspawn {

// Quotes group characters but do not end a word, and there is no escape character: -a "b c"d ''
// gives the three words -a, b cd and an empty one. On an unclosed quote it returns false, with the
// words finished so far left in out.
bool split_words(const std::string &text, std::vector<std::string> &out) {
    out.clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            // Set at the quote itself, so that '' counts as a word although it adds no characters.
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) return false;
    if (in_word) out.push_back(word);
    return true;
}

// The name must start with a letter or '_' and may go on with digits: A1=x passes, 1A=x and =x do
// not. The value is not examined and may be empty.
bool env_word(const std::string &word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i) {
        char c = word[i];
        bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

namespace {

// Owned by root and writable by nobody else.
bool root_only(const struct stat &st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool root_only_file(const std::string &path, std::string &resolved, std::string &why) {
    if (path.empty() || path[0] != '/') {
        why = "not an absolute path";
        return false;
    }
    char buf[PATH_MAX];
    // Symbolic links are followed here, so the walk below sees the directories that really hold
    // the file.
    if (!realpath(path.c_str(), buf)) {
        why = std::string("cannot resolve: ") + std::strerror(errno);
        return false;
    }
    resolved = buf;
    // Every directory on the resolved path, from "/" down.
    for (size_t pos = 0; pos != std::string::npos;) {
        // For /usr/bin/prog the passes examine "/", "/usr" and "/usr/bin"; the last component has
        // no slash after it and is tested after the loop.
        std::string dir = pos == 0 ? "/" : resolved.substr(0, pos);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "cannot examine directory " + dir;
            return false;
        }
        if (!root_only(st)) {
            why = "directory " + dir + " is not owned by root or is writable by others";
            return false;
        }
        pos = resolved.find('/', pos + 1);
    }
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (!root_only(st)) {
        why = "not owned by root or writable by others";
        return false;
    }
    return true;
}

bool check_program(const std::string &path, std::string &resolved, std::string &why) {
    if (!root_only_file(path, resolved, why)) return false;
    struct stat st;
    // The owner's execute bit is root's, since the call above accepts only files owned by root.
    if (stat(resolved.c_str(), &st) != 0 || (st.st_mode & S_IXUSR) == 0) {
        why = "not executable";
        return false;
    }
    return true;
}

}  // namespace tuqspawn
