// Programs and text helpers of the partition, mirroring and other makers'
// storage checks.
#ifndef MONDRA_PARTITION_PROC_H
#define MONDRA_PARTITION_PROC_H

#include <string>
#include <vector>

namespace mondra_partition {

// Runs argv[0] with argv (no shell), the current environment plus env
// ("NAME=value"), standard input from /dev/null and standard output (and
// standard error with with_stderr, else discarded) into *out; its exit status (127 when it cannot be executed, 128 and
// the signal when a signal ended it), or -1 when it cannot be started.
int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string *out,
                bool with_stderr = true);

// The lines of text without their newlines; a last line needs none.
std::vector<std::string> split_lines(const std::string &text);

}  // namespace mondra_partition

#endif
