// The command-line parser: the words it takes, its reports and its ends.
#include "cmdline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Opened as binary so that the comparison is byte for byte. A missing golden file is a failure
// that does not stop the test: the function goes on and returns an empty string, so the caller's
// comparison most likely fails too.
std::string golden(const std::string &name) {
    std::ifstream in(std::string(UTILCLASS_GOLDEN_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Maps a null xstring to a visible word, so that the tables can tell a flag that was not given
// from one given with an empty value. The row with -command "" depends on the difference: it
// expects "" and not "(null)".
std::string text(const xstring &x) { return x.null_string() ? "(null)" : static_cast<const char *>(x); }

// sport and command as the recovery-command runner declares them.
void declare_runner_flags(cmdline &cl) {
    // The closing 1 makes a flag required. Only Check_Req_Args acts on that, not parse_cmdline,
    // which is why rows without -command can still be parsed and read in WordsTaken.
    cl.add_arg("sport", arg_types::xint, nullptr, "server port number", 1);
    cl.add_arg("command", arg_types::xstring, nullptr, "command including args", 1);
}

// The words are passed without a closing null pointer, unlike the argv of main, so the parser has
// to go by the count alone. With allow at 0 an undeclared flag ends the process, at 1 it is
// reported and parsing goes on, at 2 it is skipped silently; 3 is refused as a programming error.
void parse(cmdline &cl, const std::vector<const char *> &words, int allow) {
    cl.parse_cmdline(static_cast<int>(words.size()), words.data(), allow);
}

TEST(CmdlineTable, WordsTaken) {
    struct Row {
        const char *name;
        std::vector<const char *> words;
        int allow;
        const char *sport;    // "(null)": not given
        const char *command;
        // What get_values returns: the values taken, in command line order, each followed by a
        // space. A value later replaced stays in it, so -sport 1 -sport 2 gives "1 2 " while sport
        // itself reads 2.
        const char *values;
        const char *report;   // the start of standard error; "" nothing
    } rows[] = {
        {"values and strays", {"prog", "-sport", "1000", "stray", "-command", "-x"}, 0, "1000", "-x", "1000 -x ", ""},
        {"a flag given twice", {"prog", "-sport", "1", "-sport", "2"}, 0, "2", "(null)", "1 2 ", ""},
        {"a value may be empty", {"prog", "-command", ""}, 0, "(null)", "", " ", ""},
        {"argv[0] is a word like the others", {"-sport", "7", "-command", "c"}, 0, "7", "c", "7 c ", ""},
        {"other flags reported", {"prog", "-foo", "5", "-sport", "3"}, 1, "3", "(null)", "3 ",
         "==> Possible error in cmdline::parse_cmdline()\n"
         "    Flag < foo > was not set through cmdline::add_arg (may be illegal)\n"
         "Dump of all command line flags\n"},
        {"a program name with '-' is taken for a flag", {"-prog", "-sport", "3"}, 1, "3", "(null)", "3 ",
         "==> Possible error in cmdline::parse_cmdline()\n"
         "    Flag < prog > was not set through cmdline::add_arg (may be illegal)\n"},
        {"'-' alone is the empty name", {"prog", "-", "v", "-sport", "4"}, 1, "4", "(null)", "4 ",
         "==> Possible error in cmdline::parse_cmdline()\n"
         "    Flag <  > was not set through cmdline::add_arg (may be illegal)\n"},
        {"other flags passed over silently", {"prog", "-foo", "5", "-sport", "3", "-bar"}, 2, "3", "(null)", "3 ", ""},
    };
    for (const auto &row : rows) {
        cmdline cl;
        declare_runner_flags(cl);
        // Only the parse runs under capture, so anything the getters below might print does not
        // count towards the row's report.
        testing::internal::CaptureStderr();
        parse(cl, row.words, row.allow);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text(cl.get_value("sport", __FILE__, __LINE__)), row.sport) << row.name;
        EXPECT_EQ(text(cl.get_string("command", __FILE__, __LINE__)), row.command) << row.name;
        EXPECT_EQ(text(cl.get_values()), std::string(row.values) == "" ? "(null)" : row.values) << row.name;
        // rfind with position 0 matches only at the start, so this is a prefix test and the rest
        // of the dump is left open. An empty report matches any text, hence the separate check for
        // silence below.
        EXPECT_EQ(err.rfind(row.report, 0), 0u) << row.name << ":\n" << err;
        if (*row.report == '\0') {
            EXPECT_EQ(err, "") << row.name;
        } else {  // one report, one dump
            // The first and the last position are equal only if the text occurs at most once; a
            // second dump would make them differ.
            EXPECT_EQ(err.find("Dump of all"), err.rfind("Dump of all")) << row.name;
        }
    }

    // The flag with the empty name is a flag like any other.
    cmdline cl;
    // Once the empty name is declared, "-" takes the next word as its value even with allow at 0,
    // where an undeclared name would end the process.
    cl.add_arg("", arg_types::xstring, nullptr, "empty");
    parse(cl, {"prog", "-", "v"}, 0);
    EXPECT_EQ(text(cl.get_string("", __FILE__, __LINE__)), "v");
}

// An int is read from the start of the text: leading blanks and a sign are accepted and what
// follows the digits is ignored, so "12abc" gives 12. 2147483647 is the largest value a 32-bit int
// holds. A bool is written TRUE or FALSE in capitals.
TEST(CmdlineTable, TypedValues) {
    struct Row {
        const char *value;
        arg_types::xtype type;
        int want;
    } rows[] = {
        {"12abc", arg_types::xint, 12}, {"  -7", arg_types::xint, -7}, {"+3", arg_types::xint, 3},
        {"2147483647", arg_types::xint, 2147483647}, {"TRUE", arg_types::xbool, 1}, {"FALSE", arg_types::xbool, 0},
    };
    for (const auto &row : rows) {
        cmdline cl;
        cl.add_arg("f", row.type, nullptr, "h");
        parse(cl, {"prog", "-f", row.value}, 0);
        // The getter has to match the declared type, since a mismatch stops the process; the bool
        // result is widened to int so that one column serves both types.
        int got = row.type == arg_types::xint ? cl.get_int("f", __FILE__, __LINE__) : cl.get_bool("f", __FILE__, __LINE__);
        EXPECT_EQ(got, row.want) << row.value;
    }

    // A default stands until the command line gives a value; a required flag
    // with a default counts as set.
    cmdline cl;
    // Declared as required but absent from the words below, so both the value 5 and the required
    // check rest on the default alone.
    cl.add_arg("n", arg_types::xint, "5", "h", 1);
    cl.add_arg("s", arg_types::xstring, "x", "h");
    parse(cl, {"prog", "-s", "y"}, 0);
    EXPECT_EQ(cl.get_int("n", __FILE__, __LINE__), 5);
    EXPECT_EQ(text(cl.get_value("s", __FILE__, __LINE__)), "y");
    // There is no result to compare: returning is the check, because an unset required flag would
    // end the test process with status 1.
    cl.Check_Req_Args();
}

// Ends with exit status 1, after a report.
TEST(CmdlineExitTest, UserErrorsEndWithStatus1) {
    using testing::ExitedWithCode;
    // The report column is a regular expression searched for in standard error, so literal
    // parentheses and asterisks are escaped. Each row fails at one of three stages: in
    // parse_cmdline, in Check_Req_Args, or in a typed getter.
    struct Row {
        const char *name;
        std::vector<const char *> words;
        // Needed because conversion happens when a flag is read, not when it is parsed: -sport abc
        // passes both the parse and the required check, and ends only in get_int.
        const char *read;  // the flag read after parsing, or NULL
        const char *report;
    } rows[] = {
        {"an undeclared flag", {"prog", "-bogus", "5"}, nullptr,
         "==> Possible error in cmdline::parse_cmdline\\(\\)\n    Flag < bogus > was not set through "
         "cmdline::add_arg \\(may be illegal\\)\nDump of all command line flags\n"},
        {"a flag without a value", {"prog", "-sport", "1", "-command"}, nullptr,
         "==> ERROR in cmdline::parse_cmdline\\(\\)\n    Flag < command > is not followed by a value\n"
         "Dump of all command line flags\n"},
        {"a required flag not given", {"prog", "-command", "c"}, nullptr,
         "\\*\\*\\* ERROR:  1 arguements not set\nDump of all command line flags\n"},
        {"a required flag given empty", {"prog", "-command", "c", "-sport", ""}, nullptr,
         "\\*\\*\\* ERROR:  1 arguements not set\n"},
        {"no number", {"prog", "-sport", "abc", "-command", "c"}, "sport",
         "==> ERROR in cmdline::get_int\\(\\)\n    Invoked from .*::[0-9]+\n"
         "    int conversion of value string < abc > failed\n"},
        {"a number out of range", {"prog", "-sport", "99999999999", "-command", "c"}, "sport",
         "    int conversion of value string < 99999999999 > failed\n"},
        {"bool in lower case", {"prog", "-sport", "1", "-command", "c", "-b", "true"}, "b",
         "==> ERROR in cmdline::get_bool\\(\\)\n    Invoked from .*::[0-9]+\n"
         "    bool conversion of value string < true > failed\n    value can be either TRUE or FALSE\n"},
        {"bool not given", {"prog", "-sport", "1", "-command", "c"}, "b",
         "    bool conversion of value string <  > failed\n"},
    };
    for (const auto &row : rows) {
        // The block runs in a child process. The closing exit(0) gives a row that wrongly gets
        // through all the stages a status other than 1, so it fails here instead of running on.
        EXPECT_EXIT(
            {
                cmdline cl;
                declare_runner_flags(cl);
                cl.add_arg("b", arg_types::xbool, nullptr, "a switch");
                parse(cl, row.words, 0);
                cl.Check_Req_Args();
                if (row.read != nullptr && std::string(row.read) == "b") cl.get_bool("b", __FILE__, __LINE__);
                if (row.read != nullptr && std::string(row.read) == "sport") cl.get_int("sport", __FILE__, __LINE__);
                std::exit(0);
            },
            ExitedWithCode(1), row.report)
            << row.name;
    }
}

// Programming errors stop the process after their report.
TEST(CmdlineDeathTest, ProgrammingErrorsStop) {
    // One parser serves several checks because each EXPECT_DEATH statement runs in a child
    // process: nothing a statement does to cl reaches the parent or the next check.
    cmdline cl;
    declare_runner_flags(cl);
    EXPECT_DEATH(cl.add_arg("sport", arg_types::xint, nullptr, "again"),
                 "    FILE: < .*cmdline.cpp >::Line \\([0-9]+\\)\n   In arginfo_set::duplicate_entry\\(\\)\n"
                 "   In cmdline::add_arg\\(\\) -- Duplicate argument flag >>> sport\nprogramming error");
    // The file and line are whatever the caller passes in, and the report repeats them as
    // caller.cpp::42 so that the faulty call can be found.
    EXPECT_DEATH(cl.get_value("nope", "caller.cpp", 42),
                 "==> ERROR in cmdline::get_value\\(\\)\n    Invoked from caller.cpp::42\n"
                 "    Arguement flag < nope > not found\nDump of all command line flags\n");
    // The sport flag has no value yet, but the type is what gets reported, and under the name
    // get_value: get_bool fetches its text through get_value, which compares the types.
    EXPECT_DEATH(cl.get_bool("sport", "caller.cpp", 7),
                 "==> ERROR in cmdline::get_value\\(\\)\n    Invoked from caller.cpp::7\n"
                 "    Type of arguement flag < int > not equal\n"
                 "    to that specified in the get_value\\(\\) invocation < bool >\nDump of all");
    // The accepted values of allow are 0 to 2, so 3 is the first one past the range.
    EXPECT_DEATH(parse(cl, {"prog"}, 3), "programming error: cmdline::parse_cmdline: allow_other_flags");
    arginfo_set set;
    EXPECT_DEATH(set.retrieveArg("nope"), "programming error: arginfo_set::retrieveArg");
    // Building a member from a text alone compiles, so the misuse only shows when the code runs.
    EXPECT_DEATH(arginfo_member("x"), "programming error: arginfo_member made from a text");
}

TEST(CmdlineTable, GoldenUsageAndDump) {
    cmdline cl;
    cl.add_arg("sport", arg_types::xint, nullptr, "server port number");
    cl.add_arg("command", arg_types::xstring, "x", "command including args");
    std::ostringstream usage;
    cl.print_usage(usage);
    EXPECT_EQ(usage.str(), golden("usage_sport_command.out"));

    arginfo_set set;
    std::ostringstream none;
    set.FlagsDump(none);
    EXPECT_EQ(none.str(), "*** No command line flags are defined\n");
    set.addArg("port", arginfo_member("port", arg_types::xint, "1000", "port number", 1));
    set.addArg("on", arginfo_member("on", arg_types::xbool, nullptr, "a switch"));
    // The default is empty, which does not count as set. The value given on the next line is what
    // satisfies the required check, so it has to be in place before the member is added to the
    // set.
    arginfo_member named("name", arg_types::xstring, "", "the name", 1);
    named.set_value("given");
    set.addArg("name", named);
    std::ostringstream dump;
    set.FlagsDump(dump);
    EXPECT_EQ(dump.str(), golden("dump_three_flags.err"));
    // Despite its name the function returns how many required arguments are still unset: port has
    // its default 1000 and name was given, which leaves 0.
    EXPECT_EQ(set.req_args_set(), 0);
    // Unlike cmdline::add_arg, addArg on the set does not refuse a name it already holds. The new
    // member has only an empty default, so the count of unset arguments goes from 0 to 1.
    set.addArg("name", arginfo_member("name", arg_types::xstring, "", "the name", 1));
    EXPECT_EQ(set.req_args_set(), 1);

    std::ostringstream words;
    // A value outside the enumeration prints as question marks with its number instead of stopping
    // the process.
    words << arg_types::xundefined << ' ' << arg_types::xstring << ' ' << static_cast<arg_types::xtype>(7);
    EXPECT_EQ(words.str(), "undefined string ???? (7)");
    // Only a leading '-' makes a flag: "-" alone qualifies, while "x-" and the empty text do not.
    EXPECT_EQ(is_flagArg("-"), 1);
    EXPECT_EQ(is_flagArg("x-"), 0);
    EXPECT_EQ(is_flagArg(""), 0);
}

}  // namespace
