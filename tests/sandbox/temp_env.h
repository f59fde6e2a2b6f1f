// The environment variables that name a folder for temporary files: the C
// library's and the compiler's (TMPDIR, TMP, TEMP, TEMPDIR, which
// std::filesystem::temp_directory_path reads too) and GoogleTest's
// (TEST_TMPDIR, then TMPDIR, where its captured output goes).  A test run
// by root drops them before it starts anything: the caller's value may name
// a folder another user owns, whose entries that user can swap under root.
// Its scratch then lies in folders of root's own (the build tree, "/tmp"'s
// sticky folders made by mkdtemp).  Header only.
#ifndef CL_TESTS_TEMP_ENV_H
#define CL_TESTS_TEMP_ENV_H

#include <cstdlib>

namespace sandbox {

inline constexpr const char *kTempVariables[] = {"TMPDIR", "TMP", "TEMP", "TEMPDIR", "TEST_TMPDIR"};

inline void drop_temp_env() {
    for (const char *name : kTempVariables) unsetenv(name);
}

}  // namespace sandbox

#endif
