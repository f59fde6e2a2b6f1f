// What the controller checks before it starts a program as root, and the
// splitting of argument and environment texts (no shell is involved).
#ifndef TUQ_SPAWN_H
#define TUQ_SPAWN_H

#include <string>
#include <vector>

namespace tuqspawn {

// Splits a text into blank-separated words; '...' and "..." group blanks
// into a word and are removed.  false on an unterminated quote.
bool split_words(const std::string &text, std::vector<std::string> &out);

// Whether a word is NAME=VALUE with NAME of [A-Za-z_][A-Za-z0-9_]*.
bool env_word(const std::string &word);

// A file only root can change: the resolved file and every directory on
// its way are owned by root and writable by no one else.  Returns true with
// the resolved path, else false with the reason.
bool root_only_file(const std::string &path, std::string &resolved, std::string &why);

// A program the controller may start: an absolute path whose resolved file
// is a regular, executable file owned by root and writable by no one else,
// reached through directories owned by root and writable by no one else.
// Returns true with the resolved path, else false with the reason.
bool check_program(const std::string &path, std::string &resolved, std::string &why);

}  // namespace tuqspawn

#endif
