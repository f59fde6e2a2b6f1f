// The parser and the environment block together, through a program started
// with the runner's command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Result {
    std::string out, err;
    // Overwritten after the wait with an exit status or a signal number raised by 128.
    int status = -1;
};

// A file that cannot be opened reads as empty without any failure, so callers must check for that
// themselves, as the golden file check below does.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the driver with args, its standard output and error in files.
Result run_driver(const std::vector<std::string> &args) {
    // Arrays rather than pointers to literals, because mkstemp writes the chosen name over the
    // X's.
    char out_path[] = "/tmp/utilclass_drv_out.XXXXXX", err_path[] = "/tmp/utilclass_drv_err.XXXXXX";
    int out = mkstemp(out_path), err = mkstemp(err_path);
    EXPECT_GE(out, 0);
    EXPECT_GE(err, 0);
    // The pointers borrow the text of args, which outlives the exec; the closing null pointer is
    // required by execve.
    std::vector<char *> argv{const_cast<char *>(UTILCLASS_DRV)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // OUTSIDE is there to be missed: the first row expects env to print only B and A, which shows
    // that the driver replaces its environment instead of adding to it.
    char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("OUTSIDE=1"), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        // execve returns only on failure. Status 126 then differs from the driver's own 127, and
        // _exit keeps the child from running the test program's exit handlers.
        execve(argv[0], argv.data(), envp);
        _exit(126);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the wait, when the output is complete, and by path, because out and err
    // share their file offset with the child and now stand at the end.
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    close(out);
    close(err);
    unlink(out_path);
    unlink(err_path);
    return r;
}

TEST(DriverTable, RunnerCommandLines) {
    struct Row {
        const char *name;
        std::vector<std::string> args;
        int status;
        // A variable counts only between two BELs, so in the second row A=1, which has none before
        // it, is dropped and only B=2 is printed.
        std::string out;
        const char *golden_err;  // file under golden/, or NULL for nothing
    } rows[] = {
        {"the environment installed, newest first",
         {"-sport", "1000", "-command", "/usr/bin/env", "-environment", "\aA=1\aB=2\a"}, 0, "B=2\nA=1\n", nullptr},
        {"no leading BEL", {"-sport", "1000", "-command", "/usr/bin/env", "-environment", "A=1\aB=2\a"}, 0,
         "B=2\n", nullptr},
        {"an undeclared flag",
         {"-sport", "1000", "-bogus", "5", "-command", "/usr/bin/env", "-environment", "\aA=1\a"}, 1, "",
         "drv_bogus.err"},
        {"a flag without a value", {"-sport", "1000", "-command"}, 1, "", "drv_no_value.err"},
        {"a required flag missing", {"-sport", "1000"}, 1, "", "drv_missing_command.err"},
        {"a port that is no number", {"-sport", "x1", "-command", "/usr/bin/env"}, 1, "", "drv_bad_sport.err"},
    };
    for (const auto &row : rows) {
        Result r = run_driver(row.args);
        EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
        std::string want_err = row.golden_err ? read_file(std::string(UTILCLASS_GOLDEN_DIR) + "/" + row.golden_err) : "";
        if (row.golden_err) {
            // A missing golden file reads as empty and would match a driver that printed nothing,
            // so emptiness is a failure of its own.
            EXPECT_NE(want_err, "") << row.golden_err;
        }
        EXPECT_EQ(r.err, want_err) << row.name;
    }
}

}  // namespace
