// Programs and text helpers of the partition, mirroring and other makers'
// storage checks.
#ifndef MONDRA_PARTITION_PROC_H
#define MONDRA_PARTITION_PROC_H

#include <string>
#include <vector>

namespace mondra_partition {

// Seconds an outside program of these checks may run before it is ended.
constexpr unsigned PROGRAM_SECONDS = 60;

// Runs argv[0] with argv (no shell), the current environment plus env
// ("NAME=value"), standard input from /dev/null, standard output into *out
// and standard error discarded; its exit status (127 when it cannot be
// executed; -1 also when a signal or the time limit ended it), or -1 when
// it cannot be started.
int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string *out);

// The lines of text without their newlines; a last line needs none.
std::vector<std::string> split_lines(const std::string &text);

}  // namespace mondra_partition

#endif
