// The program's options, its listing and the -f file made from it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_checks.h"
#include "mondra_globals.h"
#include "mondra_run.h"

namespace {

using mondra_test::read_file;
using mondra_test::write_file;

// The status stays -1 when the scratch directory could not be made or the child was ended by a
// signal; an exit status lies in 0 to 255, so -1 cannot be taken for one.
struct Child {
    int status = -1;
    std::string out, err;
};

// Runs fn in a child with standard output and error captured; its result
// is the exit status.
template <typename F>
Child in_child(F fn, const std::vector<std::pair<std::string, std::string>> &env = {}) {
    // mkdtemp replaces the six X characters in place, so dir holds the real name afterwards. A
    // fresh directory for each call keeps the captures of tests running side by side apart.
    std::string dir = mondra_test::scratch_path("entry.XXXXXX");
    if (mkdtemp(dir.data()) == nullptr) return {};
    std::string o = dir + "/out", e = dir + "/err";
    // Text still buffered here would be copied into the child by the fork and come out a second
    // time, in the captured file.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child only, so a case's variables are gone with it and the next case starts
        // from the test's own environment.
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        int fo = open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fo, 1);
        dup2(fe, 2);
        int rc = fn();
        // _exit skips the exit handlers and static destructors inherited from the test, and with
        // them the flush of standard output, so the flush has to be done by hand.
        std::fflush(nullptr);
        _exit(rc);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Child c;
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    c.out = read_file(o);
    c.err = read_file(e);
    std::filesystem::remove_all(dir);
    return c;
}

// Parses the arguments (argv[0] is the program's path) and prints the
// settings; the parser's exit status, or 100 to go on.
int parse_and_print(std::vector<std::string> args) {
    // The program's path goes in before the pointers are taken: an insertion afterwards could move
    // the strings and leave argv pointing at old memory.
    args.insert(args.begin(), NLK_MONDRA_PROG);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // The closing null is not counted in the argument count, which comes from args and not from
    // argv.
    argv.push_back(nullptr);
    global_verify_mode.webpanu = isWebPANURunning();
    mondra_set_text(&HAvyrdir, "/etc/kw/objrepos");
    int rc = mondra_parse_options(static_cast<int>(args.size()), argv.data());
    // A result of 0 or more ends the run with that status, a negative one means go on. The 100
    // returned below is a marker that differs from the parser statuses expected in this file: 0, 1
    // and 255.
    if (rc >= 0) return rc;
    std::printf("CA %d/%d max_error %d methods", CA_enabled, CA_interactive, max_error);
    // The list may be null, else it ends with a null entry. Each name brings its own leading
    // blank, so without names the line reads "methods t0".
    for (char **m = module_list_global; m && *m; ++m) std::printf(" %s", *m);
    std::printf(" t%d r%d m%d v%d\n", mondra_option_topology, mondra_option_resource, mondra_option_custom,
                mondra_option_discovery);
    return 100;
}

// Compared byte for byte with standard error, so the tabs and blanks count too.
const std::string kUsage =
    std::string(NLK_MONDRA_PROG) +
    "\t[-e error_count] [-R output_file] [-o vyrdir] [-x QEN vyrdir] [-r] [-b] [-c] [-s] [-m]\n"
    "\t[-V normal | modified ] [-v] [-C yes | interactive ] [-A] [-w]\n";

// The parser leaves its results in globals, so each row runs in a child of its own and starts from
// the defaults. For example, -C yes -r -v prints CA 1/0 with r1 and v1 and exits with 100.
TEST(MondraOptions, TableOfCases) {
    // One character more than the 32 that the expected message allows.
    const std::string long_name(33, 'x');
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string out;  // settings line, empty when the parser ended
        std::string err;  // standard error, exactly
    } cases[] = {
        {"unknown letter", {"-Z"}, {}, 255, "", std::string(NLK_MONDRA_PROG) + ": invalid option -- 'Z'\n" + kUsage},
        {"negative error count", {"-e", "-1"}, {}, 255, "",
         std::string(NLK_MONDRA_PROG) +
             ": Error count must be 0 (for all) or greater (for a specific number).\n"},
        {"unopenable output file", {"-R", "/nonexistent/dir/out"}, {}, 255, "",
         std::string(NLK_MONDRA_PROG) + ": Fatal Error: could not open output file /nonexistent/dir/out.\n"},
        {"bad -V word", {"-V", "sometimes"}, {}, 255, "", kUsage},
        {"missing check file", {"-f", "/nonexistent/checks"}, {}, 1, "",
         std::string(NLK_MONDRA_PROG) +
             ": Fatal Error: could not read check file /nonexistent/checks: No such file or directory.\n"},
        {"check file that is a directory", {"-t", "-f", "/"}, {}, 1, "",
         std::string(NLK_MONDRA_PROG) + ": Fatal Error: could not read check file /: Is a directory.\n"},
        {"method list", {"-m", "a", "b"}, {}, 100, "CA 0/0 max_error 0 methods a b t0 r0 m1 v0\n", ""},
        {"a 33-character method name is left out", {"-t", "-m", long_name, "b"}, {}, 100,
         "CA 0/0 max_error 0 methods b t1 r0 m1 v0\n",
         "Method name " + long_name + " can not be longer than 32 bytes.\n"},
        {"-m All is no list", {"-m", "All", "-t"}, {}, 100, "CA 0/0 max_error 0 methods t1 r0 m1 v0\n", ""},
        {"interactive under the web front end", {"-C", "interactive"}, {{"QUERY_STRING", "x=1"}}, 100,
         "CA 0/0 max_error 0 methods t0 r0 m0 v0\n", ""},
        {"interactive", {"-C", "interactive", "-e", "2"}, {}, 100, "CA 1/1 max_error 2 methods t0 r0 m0 v0\n", ""},
        {"automatic", {"-C", "yes", "-r", "-v"}, {}, 100, "CA 1/0 max_error 0 methods t0 r1 m0 v1\n", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Child c = in_child([&] { return parse_and_print(k.args); }, k.env);
        EXPECT_EQ(c.status, k.status);
        EXPECT_EQ(c.out, k.out);
        EXPECT_EQ(c.err, k.err);
    }
}

// With -R both streams end up in the file: the captured output is empty although the settings were
// printed, and the word written to standard error stands in the file after them.
TEST(MondraOptions, OutputFileIsPrivateAndStartsWithItsHeader) {
    const std::string file = mondra_test::scratch_path("mondra_R.out");
    // A file left by an earlier run could keep its old mode, and the check for 0600 is about a
    // file the program creates.
    std::filesystem::remove(file);
    Child c = in_child([&] {
        int rc = parse_and_print({"-R", file, "-t"});
        // Standard output is buffered when it goes to a file and standard error is not; without
        // this flush "after" could land ahead of the settings line.
        std::fflush(stdout);
        std::fputs("after\n", stderr);
        return rc;
    });
    EXPECT_EQ(c.status, 100);
    EXPECT_EQ(c.out, "");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_file(file);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the header line is left open.
    EXPECT_EQ(text.rfind("mondra -R " + file + " -t     ", 0), 0u) << text;
    size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(text.substr(nl + 1), "CA 0/0 max_error 0 methods t1 r0 m0 v0\nafter\n");
}

TEST(MondraOptions, ListActiveNamesOtherInstancesOnly) {
    // A process named "mondra" besides the test.
    const std::string fake = mondra_test::scratch_path("mondra");
    // The kernel takes the comm name from the file that is executed, not from argv[0], so the copy
    // itself has to be called mondra.
    std::filesystem::copy_file("/bin/sleep", fake, std::filesystem::copy_options::overwrite_existing);
    pid_t other = fork();
    if (other == 0) {
        execl(fake.c_str(), "mondra", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Listed once the child runs as "mondra" (its exec is done), not after
    // a guessed time.
    const std::string comm = "/proc/" + std::to_string(other) + "/comm";
    bool named = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !named && std::chrono::steady_clock::now() < until;) {
        named = read_file(comm) == "mondra\n";
        if (!named) usleep(10000);
    }
    ASSERT_TRUE(named) << "the fake instance did not start";
    Child c = in_child([] { return parse_and_print({"-A"}); });
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(c.status, 255);
    // Verifications of tests running beside this one are listed too: the
    // list holds the fake instance and never this process.
    std::vector<std::string> pids;
    // Whole lines are compared, so that process 12 is not found inside 123.
    std::istringstream lines(c.out);
    for (std::string l; std::getline(lines, l);) pids.push_back(l);
    EXPECT_NE(std::find(pids.begin(), pids.end(), std::to_string(other)), pids.end()) << c.out;
    EXPECT_EQ(std::find(pids.begin(), pids.end(), std::to_string(getpid())), pids.end()) << c.out;
}

std::string golden(const std::string &name) { return read_file(std::string(MONDRA_GOLDEN_DIR) + "/" + name); }

TEST(MondraListing, ListsEveryRowWithItsCollectors) {
    Child c = in_child([] { return parse_and_print({"-l"}); });
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, golden("list_checks.txt"));
    EXPECT_EQ(c.err, "");
    // The first line of this output is the complaint about the letter; what follows its line end
    // has to be the golden usage text.
    Child u = in_child([] { return parse_and_print({"-Z"}); });
    EXPECT_EQ(u.err.substr(u.err.find('\n') + 1), golden("usage.txt"));
}

TEST(MondraListing, TwoUncommentedRowsSelectExactlyThoseRows) {
    std::string text = golden("list_checks.txt");
    const char *chosen[] = {"general.ver_topology_chk_names", "custom.ver_chk_custom_modules"};
    for (const char *name : chosen) {
        // The line ends on both sides make this match a whole commented row, so a longer name that
        // starts the same way is not taken.
        std::string line = std::string("\n#") + name + "\n";
        size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << name;
        text.replace(at, line.size(), std::string("\n") + name + "\n");
    }
    const std::string checks = mondra_test::scratch_path("checks");
    write_file(checks, text);
    mondra_set_text(&file_execute_checks, checks.c_str());
    std::vector<std::string> selected;
    // The rows are asked for in table order, so chosen has to name them in that order for the
    // comparison below to hold.
    for (const verification_check_struct *r = verification_checks; r->check_type != CHECK_TYPE_END; ++r)
        if (isCheckInExecuteCheckFile(r->name)) selected.push_back(r->name);
    // The setting is global to the test process; left in place, it would still name this test's
    // file in later tests.
    mondra_set_text(&file_execute_checks, nullptr);
    EXPECT_EQ(selected, (std::vector<std::string>{chosen[0], chosen[1]}));
}

}  // namespace
