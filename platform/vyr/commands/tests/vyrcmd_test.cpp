// vyrget and vyradd as programs, against a temporary repository named by
// VYRDIR.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "all_types_class.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "scratch_dir.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

// A default Result keeps status -1, which run() returns when fork or waitpid fails, so it matches
// none of the exit codes the tests expect. Status 126 means the child could not redirect its
// output, 127 that execv failed.
struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// A missing or unreadable file gives an empty string, not an error, so a caller that needs the
// file must check for that itself.
std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on file before a
// program is started on it. An existing file is replaced.
void write_file(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Takes the expected wording from the library, so the tests check which error is reported without
// fixing its text here.
std::string db_text(int number) {
    char *text = nullptr;
    vyr_err_msg(number, &text);
    return text ? text : "";
}

// Each test starts with a fresh repository holding three empty classes. The test process reaches
// it through vyr_set_path, the programs under test through VYRDIR in their own environment.
class VyrCommand : public ::testing::Test {
protected:
    fs::path dir;   // scratch: repository, stanza files, captured output
    fs::path repo;

    void SetUp() override {
        const std::string made = scratch::make_dir("vyrcmd");
        ASSERT_NE(made, "");
        dir = made;
        repo = dir / "repo";
        fs::create_directory(repo);
        char *old = vyr_set_path(repo.c_str());
        // The failure value is -1, not null, and must be ruled out before free() gets the pointer.
        ASSERT_NE(old, reinterpret_cast<char *>(-1));
        std::free(old);
        Class all = alltypes::make_class();
        ASSERT_EQ(vyr_create_class(&all), 0) << vyrerrno;
        ASSERT_EQ(vyr_create_class(&ORVEXlogs_CLASS), 0) << vyrerrno;
        ASSERT_EQ(vyr_create_class(&ORVEXnode_CLASS), 0) << vyrerrno;
    }
    void TearDown() override {
        // Closes this process's class files before their directory is removed.
        vyr_terminate();
        std::error_code ec;
        // The error_code overload does not throw. If SetUp failed before dir was assigned, the
        // path is empty and nothing is removed.
        fs::remove_all(dir, ec);
    }

    // Runs argv with VYRDIR set to `vyrdir` (the repository by default).
    Result run(const std::vector<std::string> &argv, const std::string *vyrdir = nullptr,
               const char *inject = nullptr) {
        // Output goes to files, so a child that writes a lot to both streams cannot block on a
        // full pipe while the parent waits. The next run reuses both names, so the text is read
        // into the Result before returning.
        fs::path out = dir / "stdout", err = dir / "stderr";
        pid_t pid = fork();
        if (pid == 0) {
            // The environment is changed in the child only. An injected failure therefore hits the
            // program but not the library calls the test makes itself, such as those in count().
            setenv(CL_ENV_VYRDIR, vyrdir ? vyrdir->c_str() : repo.c_str(), 1);
            if (inject) setenv(VYR_ENV_INJECT_FAIL, inject, 1);
            else unsetenv(VYR_ENV_INJECT_FAIL);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves without flushing the stdio buffers copied from the test process, which
            // would otherwise print their contents twice.
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            std::vector<char *> args;
            // The pointers refer to the caller's strings, which stay alive until execv replaces
            // the process image. args[0] is used as a path, with no PATH search.
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        Result r;
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) != pid) return r;
        // A child killed by signal 9, for example, gives 128 + 9 = 137, so a crash cannot pass for
        // one of the expected codes 0, 1 and 2.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }
    Result vyrget(std::vector<std::string> args) {
        args.insert(args.begin(), VYRGET_BIN);
        return run(args);
    }
    Result vyradd(const fs::path &file) { return run({VYRADD_BIN, file.string()}); }

    // Number of stored objects of a class; -1 on failure.
    int count(const char *classname) {
        // Asks the library directly, so the result does not depend on vyrget. An empty class gives
        // a null list with num 0 and so returns 0, distinct from -1.
        Class *cls = vyr_mount_class(classname);
        if (cls == reinterpret_cast<Class *>(-1)) return -1;
        listinfo info{};
        void *list = vyr_get_list(cls, nullptr, &info, 0, 1);
        if (list == reinterpret_cast<void *>(-1)) return -1;
        if (list) vyr_free_list(list, &info);
        return info.num;
    }
};

// vyradd of a stanza file with every element type and its edge values, then
// vyrget of the class, against the reviewed expected output; that output
// added again into an empty class prints the same once more.
TEST_F(VyrCommand, RoundTripEveryElementType) {
    const fs::path golden = GOLDEN_DIR;
    Result add = vyradd(golden / "alltypes.stanza");
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.err, "");
    EXPECT_EQ(add.out, "");

    const std::string expect = read_file(golden / "alltypes.expected");
    // Without this check a missing expected file would read as empty text and could match a vyrget
    // that printed nothing.
    ASSERT_FALSE(expect.empty());
    Result get = vyrget({"vyrtest_alltypes"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.err, "");
    EXPECT_EQ(get.out, expect);

    Class *cls = vyr_mount_class("vyrtest_alltypes");
    ASSERT_NE(cls, reinterpret_cast<Class *>(-1));
    // Null criteria remove every object. A count above 0 shows there was something to remove, so
    // the second output can come only from again.stanza.
    ASSERT_GT(vyr_rm_obj(cls, nullptr), 0);
    write_file(dir / "again.stanza", get.out);
    add = vyradd(dir / "again.stanza");
    ASSERT_EQ(add.status, 0) << add.err;
    get = vyrget({"vyrtest_alltypes"});
    EXPECT_EQ(get.out, expect);
}

TEST_F(VyrCommand, CriteriaSelectAndClassesPrintInArgumentOrder) {
    // The nodes come before the log here, while the later vyrget call names ORVEXlogs first, so
    // file order and argument order can be told apart.
    write_file(dir / "f", "ORVEXnode:\n\tname = a\n\tnode_id = 1\n\n"
                          "ORVEXnode:\n\tname = b\n\tnode_id = 2\n\n"
                          "ORVEXlogs:\n\tname = l\n");
    ASSERT_EQ(vyradd(dir / "f").status, 0);
    Result r = vyrget({"-q", "name = b", "ORVEXnode"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\"a\""), std::string::npos);
    EXPECT_NE(r.out.find("\tname = \"b\"\n"), std::string::npos) << r.out;

    r = vyrget({"ORVEXlogs", "ORVEXnode"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t logs = r.out.find("\nORVEXlogs:\n"), a = r.out.find("\tname = \"a\""),
                b = r.out.find("\tname = \"b\"");
    // The header and the newline before it must start the output, at offset 0.
    EXPECT_EQ(logs, 0u) << r.out;
    EXPECT_LT(logs, a);
    EXPECT_LT(a, b);

    // A query without a match is a success with empty output, not an error.
    r = vyrget({"-q", "name = nobody", "ORVEXnode"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// The availability log's directory is read by a shell pipeline over vyrget's
// output; it must find the value between the double quotes.
TEST_F(VyrCommand, UptimeReportPipeline) {
    // The wanted value contains a blank, so splitting at blanks would cut it short, and the
    // other.log object must be filtered out by the criteria.
    write_file(dir / "logs", "ORVEXlogs:\n\tname = \"other.log\"\n\tvalue = \"/var/other\"\n\n"
                             "ORVEXlogs:\n\tname = \"uptime_report.log\"\n"
                             "\tdescription = \"Availability report log\"\n"
                             "\tdefaultdir = \"/var/orvex/log\"\n"
                             "\tvalue = \"/var/orvex/log dir\"\n\trfs = \"\"\n");
    ASSERT_EQ(vyradd(dir / "logs").status, 0);
    std::string script = std::string(VYRGET_BIN) +
                         " -q \"name = uptime_report.log\" ORVEXlogs | grep -w value | "
                         "cut -f2 -d\\\"";
    // A pipeline's status is that of its last command, cut, so a failing vyrget would show in the
    // output check below instead.
    Result r = run({"/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/var/orvex/log dir\n");
}

// A fault anywhere, even in the last stanza, refuses the whole file: nothing
// is added, the message names the file and line.
TEST_F(VyrCommand, AddIsAllOrNothing) {
    const std::string good = "# good objects first\n"
                             "vyrtest_alltypes:\n\ttext = \"one\"\n\n"
                             "ORVEXnode:\n\tname = \"n1\"\n\tnode_id = 1\n\n"
                             "vyrtest_alltypes:\n\ttext = \"two\"\n\n";
    // The first six cases fail while the file is parsed or the objects are built, before anything
    // is stored. The injected one fails in the add of the last stanza, after three good objects
    // were stored, so vyradd has to remove them again. The out-of-range number 2147483648 is one
    // above the largest signed 32-bit value.
    struct Case {
        const char *what;
        std::string last;     // the last stanza
        const char *inject;   // VYR_INJECT_FAIL
        std::size_t line;     // line the message names
        std::string message;  // after "vyradd: <file>:<line>: "
    } cases[] = {
        {"unknown class", "nosuchclass:\n\tname = x\n", nullptr, 12,
         "nosuchclass: " + db_text(VYR_E_NOCLASS)},
        {"unknown element", "ORVEXnode:\n\tname = x\n\tcolour = red\n", nullptr, 14,
         "class ORVEXnode has no element \"colour\""},
        {"text longer than its width", "ORVEXnode:\n\tname = \"" + std::string(33, 'n') + "\"\n",
         nullptr, 13, "element \"name\": text longer than 32 characters"},
        {"bad number", "ORVEXnode:\n\tnode_id = 12a\n", nullptr, 13,
         "element \"node_id\": \"12a\" is not a number"},
        {"number out of range", "ORVEXnode:\n\tnode_id = 2147483648\n", nullptr, 13,
         "element \"node_id\": \"2147483648\" is out of range"},
        {"syntax error", "ORVEXnode:\n\tname = \"x\n", nullptr, 13,
         "quoted value of \"name\" not closed"},
        {"add fails part-way", "ORVEXlogs:\n\tname = x\n", "add:ORVEXlogs", 12,
         "ORVEXlogs: " + db_text(VYR_E_INJECTED)},
    };
    // One object in each class beforehand, so "unchanged" is not "empty".
    write_file(dir / "before", "vyrtest_alltypes:\n\ttext = before\n\nORVEXnode:\n\tname = before\n\n"
                               "ORVEXlogs:\n\tname = before\n");
    ASSERT_EQ(vyradd(dir / "before").status, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = dir / "bad.stanza";
        write_file(file, good + c.last);
        // Calls run() directly because the vyradd() helper has no way to pass a failure to inject.
        Result r = run({VYRADD_BIN, file.string()}, nullptr, c.inject);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        std::string head = "vyradd: " + file.string() + ":" + std::to_string(c.line) + ": " +
                           c.message + "\n";
        // Only the start is compared, since after the injected failure vyradd prints a second line
        // about the three objects it removed.
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
        // Only the object from "before" may remain. Had the good stanzas stayed, the counts would
        // be 3 here and 2 for ORVEXnode.
        EXPECT_EQ(count("vyrtest_alltypes"), 1);
        EXPECT_EQ(count("ORVEXnode"), 1);
        EXPECT_EQ(count("ORVEXlogs"), 1);
    }
}

TEST_F(VyrCommand, AddFileAndUsageErrors) {
    fs::path missing = dir / "missing.stanza";
    Result r = vyradd(missing);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vyradd: " + missing.string() + ": No such file or directory\n");

    // vyradd takes exactly one argument, so none and two are the nearest wrong counts on either
    // side.
    const std::vector<std::string> usage[] = {{VYRADD_BIN}, {VYRADD_BIN, "a", "b"}};
    for (const auto &args : usage) {
        r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Usage: vyradd file\n");
    }
}

TEST_F(VyrCommand, GetErrors) {
    // The directory is never created. The table below keeps a pointer to this string, so it must
    // outlive the loop.
    const std::string missing_repo = (dir / "norepo").string();
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // Null selects the fixture's repository.
        const std::string *vyrdir;
        int status;
        std::string err;
    } cases[] = {
        {"unknown class", {"nosuchclass"}, nullptr, 2, "vyrget: " + db_text(VYR_E_NOCLASS) + "\n"},
        {"bad criteria", {"-q", "name = = x", "ORVEXnode"}, nullptr, 2,
         "vyrget: " + db_text(VYR_E_BADCRIT) + "\n"},
        {"unknown element in criteria", {"-q", "colour = red", "ORVEXnode"}, nullptr, 2,
         "vyrget: " + db_text(VYR_E_BADCRIT) + "\n"},
        {"missing repository", {"ORVEXnode"}, &missing_repo, 2,
         "vyrget: " + db_text(VYR_E_NOREPO) + "\n"},
        {"no class", {}, nullptr, 1, "Usage: vyrget [-q criteria] class ...\n"},
        {"unknown option", {"-x", "ORVEXnode"}, nullptr, 1,
         "Usage: vyrget [-q criteria] class ...\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), VYRGET_BIN);
        Result r = run(args, c.vyrdir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // getopt adds its own line for an unknown option.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err);
    }

    // One unknown class among good ones: the others still print.
    write_file(dir / "f", "ORVEXnode:\n\tname = a\n");
    ASSERT_EQ(vyradd(dir / "f").status, 0);
    // The unknown class comes first, so this also shows that vyrget goes on after a failure and
    // still ends with status 2.
    Result r = vyrget({"nosuchclass", "ORVEXnode"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\tname = \"a\""), std::string::npos);
}

}  // namespace
