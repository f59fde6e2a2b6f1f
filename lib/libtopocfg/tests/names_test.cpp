// Object-name rules against a reserved-words file in the sandbox.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cl_objects.h"
#include "cluster_paths.h"

namespace {

// Each value picks one state of the reserved-words file for write_reserved. The two long-line
// states sit on either side of the reader's line limit.
enum class File { good, missing, corrupt, long_line_ok };

// Puts the reserved-words file into the wanted state from scratch, so a case doesn't depend on
// what the one before it left. The mkdir results are ignored because the directories may already
// exist from an earlier call.
void write_reserved(File state) {
    mkdir("/usr/kw/sbin", 0755);
    mkdir("/usr/kw/sbin/cluster", 0755);
    mkdir(CL_ETC_DIR, 0755);
    unlink(CL_RESERVED_WORDS_FILE);
    std::ofstream out(CL_RESERVED_WORDS_FILE);
    switch (state) {
    case File::missing:
        // The stream above has already created the file, so it is closed and then removed to leave
        // nothing at the path.
        out.close();
        unlink(CL_RESERVED_WORDS_FILE);
        return;
    case File::corrupt:  // 1023 characters and the newline: one too many
        // The word node follows the overlong line on purpose: a reader that merely skipped that
        // line would still find it and report a reserved word instead of a failed file.
        out << std::string(1023, 'x') << "\nnode\n";
        return;
    case File::long_line_ok:  // 1022 characters and the newline: the limit
        // Finding node here shows that a line of the longest permitted length is read whole and
        // that reading goes on after it.
        out << std::string(1022, 'x') << "\nnode\n";
        return;
    case File::good:
        // The entry "clu ster" reserves the name cluster, because blanks are dropped from the
        // file's lines before comparing. The last word has no newline and must still count.
        out << "  node \n\nclu ster\nnetwork";  // blanks around and inside; no final newline
        return;
    }
}

// Returns everything written to fp so far. The flush and rewind are needed because the stream was
// just written to and its position stands at the end. The stream stays open, and the caller closes
// it.
std::string read_stream(FILE *fp) {
    std::fflush(fp);
    std::rewind(fp);
    std::string out;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    return out;
}

const std::string kStrictInvalid =
    "Valid ORVEX names must be at least one character long and can contain characters ([A-Z, "
    "a-z]), numbers ([0-9]) and '_' (underscore). A name cannot begin with a number and a ORVEX "
    "reserved word cannot be a valid name.\n";
// An empty name gets this text instead of the "Invalid name" line and kStrictInvalid, and so does
// a null pointer passed to cl_name_invalid.
const std::string kStrictEmpty =
    "All names must be at least one character long.\n"
    "Valid ORVEX names must be at least one character long and can contain characters ([A-Z, "
    "a-z]) and numbers ([0-9]) but not beginning with a number. A ORVEX reserved word cannot be "
    "a valid name.\n";
const std::string kFileFailed =
    "Failed to open the 'reserved words' database file or the reserved data base file is "
    "corrupt. \n";

// Covers refusals for a bad character, a bad first character and a reserved word alike:
// cl_name_invalid doesn't say which rule was broken.
std::string strict_invalid(const std::string &name) {
    return "Invalid name '" + name + "'.\n" + kStrictInvalid;
}

// The explanation cl_check_string prints after a refusal.
std::string explanation(int data_type) {
    // The leading std::string makes the + operators join text, as two plain literals can't be
    // added. Only data type 1 lists the dash among the permitted characters.
    return std::string("Valid ORVEX names conform to the following criteria:\n\n"
                       "* A name must contain one or more characters\n\n"
                       "* A name cannot be a reserved word defined in "
                       "/usr/kw/sbin/cluster/etc/reserved_words.\n\n"
                       "* A name can contain ONLY the following characters (") +
           (data_type == 1 ? "[A-Z a-z] [0-9] '_' '-'" : "[A-Z a-z] [0-9] '_' ") + ")\n\n";
}

// One row holds what three checkers say about the same name, since their rules differ. For "1node"
// the strict check returns 1 while cl_check_string and the relaxed check return 0; for "a-b" the
// strict check returns 1, cl_check_string 5 and the relaxed check 0.
struct NameCase {
    const char *label;
    std::string name;
    File file;
    int strict;                // cl_name_invalid
    std::string strict_err;    // its standard error
    int check;                 // cl_check_string(name, 0, fp)
    std::string check_out;     // what it writes on fp
    std::string check_err;     // what it writes on standard error
    int relaxed;               // cl_isname_invalid_relaxed
};

// The rows also fix the order of the checks. With the file missing, "a-b" yields only the
// character error, so the characters are tested before the file is opened. A good name then gets
// -1 from cl_name_invalid for a missing file but 1 for a corrupt one, while cl_check_string prints
// the failure and still returns 0.
TEST(NameRules, Table) {
    const std::string name33(33, 'a');
    const NameCase cases[] = {
        {"plain", "node1", File::good, 0, "", 0, "", "", 0},
        {"underscore", "Node_A", File::good, 0, "", 0, "", "", 0},
        {"digit first", "1node", File::good, 1, strict_invalid("1node"), 0, "", "", 0},
        {"underscore first", "_a", File::good, 1, strict_invalid("_a"), 0, "", "", 0},
        {"dash", "a-b", File::good, 1, strict_invalid("a-b"), 5,
         "ERROR: The name 'a-b' contains the dash '-' character.\n" + explanation(0), "", 0},
        {"dot", "a.b", File::good, 1, strict_invalid("a.b"), 6,
         "ERROR: The name 'a.b' contains the dot '.' character.\n" + explanation(0), "", 0},
        {"blank", "a b", File::good, 1, strict_invalid("a b"), 7,
         "ERROR: The name 'a b' contains invalid characters.\n" + explanation(0), "", 1},
        {"non-ASCII", "n\xe9", File::good, 1, strict_invalid("n\xe9"), 7,
         "ERROR: The name 'n\xe9' contains invalid characters.\n" + explanation(0), "", 1},
        {"empty", "", File::good, 1, kStrictEmpty, 8,
         "ERROR: The name specified is blank.\n" + explanation(0), "", 0},
        // No rule limits the length: callers copy into their fields.
        {"33 characters", name33, File::good, 0, "", 0, "", "", 0},
        {"reserved, blanks around", "node", File::good, 1, strict_invalid("node"), 9,
         "The ORVEX name 'node' is a reserved word, please choose another name.\n", "", 0},
        {"reserved, blank inside", "cluster", File::good, 1, strict_invalid("cluster"), 9,
         "The ORVEX name 'cluster' is a reserved word, please choose another name.\n", "", 0},
        {"reserved, last line", "network", File::good, 1, strict_invalid("network"), 9,
         "The ORVEX name 'network' is a reserved word, please choose another name.\n", "", 0},
        {"case differs", "NODE", File::good, 0, "", 0, "", "", 0},
        {"file missing", "node1", File::missing, -1, kFileFailed, 0, "", kFileFailed, 0},
        {"file missing, bad name", "a-b", File::missing, 1, strict_invalid("a-b"), 5,
         "ERROR: The name 'a-b' contains the dash '-' character.\n" + explanation(0), "", 0},
        {"file corrupt", "node1", File::corrupt, 1, kFileFailed, 0, "", kFileFailed, 0},
        {"longest line", "node", File::long_line_ok, 1, strict_invalid("node"), 9,
         "The ORVEX name 'node' is a reserved word, please choose another name.\n", "", 0},
    };
    for (const auto &c : cases) {
        // The file is written again for every row, as neighbouring rows may need different states
        // of it.
        write_reserved(c.file);
        // Standard error is captured separately around each of the three calls, so a message can
        // be laid to the checker that printed it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cl_name_invalid(c.name.c_str()), c.strict) << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.strict_err) << c.label;

        // cl_check_string writes its refusals to the stream it is given, but a failure of the
        // reserved-words file goes to standard error. A fresh temporary file per row keeps the two
        // apart.
        FILE *fp = std::tmpfile();
        testing::internal::CaptureStderr();
        EXPECT_EQ(cl_check_string(c.name.c_str(), 0, fp), c.check) << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.check_err) << c.label;
        EXPECT_EQ(read_stream(fp), c.check_out) << c.label;
        std::fclose(fp);

        testing::internal::CaptureStderr();
        EXPECT_EQ(cl_isname_invalid_relaxed(c.name.c_str()), c.relaxed) << c.label;
        // The relaxed check prints just the "Invalid name" line, without the explanation that the
        // strict check adds.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.relaxed ? "Invalid name '" + c.name + "'.\n" : "")
            << c.label;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(cl_name_invalid(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kStrictEmpty);
}

// The result has three values: 1 for a reserved word, 0 for any other name, and 2 when the file
// can't be used. A caller that tests only for nonzero would take a missing file for a reserved
// word.
TEST(NameRules, IsReservedWord) {
    write_reserved(File::good);
    EXPECT_EQ(cl_isReservedWord("node"), 1);
    EXPECT_EQ(cl_isReservedWord("cluster"), 1);
    // Blanks are removed from the file's entries but not from the argument, so the spelling used
    // in the file itself doesn't match.
    EXPECT_EQ(cl_isReservedWord("clu ster"), 0);
    EXPECT_EQ(cl_isReservedWord(""), 0);  // empty lines are skipped
    for (File bad : {File::missing, File::corrupt}) {
        write_reserved(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cl_isReservedWord("node"), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kFileFailed);
    }
}

// Data type 1 permits the dash but not the dot, so "net-1" passes and "net.1" gives 6. Type 7 is
// treated like type 0 and refuses the dash with 5. Reserved and empty names give 9 and 8 under
// type 1 just as under type 0.
TEST(NameRules, CheckStringCharacterSetsAndQuiet) {
    write_reserved(File::good);
    struct Case {
        const char *name;
        int data_type, expect;
    } const cases[] = {
        {"net-1", 1, 0}, {"net.1", 1, 6}, {"net-1", 0, 5}, {"net-1", 7, 5}, {"node", 1, 9}, {"", 1, 8},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(cl_check_string(c.name, c.data_type, CL_CHECK_STRING_QUIET), c.expect) << c.name;
        // A null stream is as quiet as CL_CHECK_STRING_QUIET, and neither changes the code
        // returned.
        EXPECT_EQ(cl_check_string(c.name, c.data_type, nullptr), c.expect) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
    FILE *fp = std::tmpfile();
    EXPECT_EQ(cl_check_string("net.1", 1, fp), 6);
    EXPECT_EQ(read_stream(fp),
              "ERROR: The name 'net.1' contains the dot '.' character.\n" + explanation(1));
    std::fclose(fp);
}

// Tracing is switched by an environment variable and goes to two places: the start and result
// lines to standard error, the line per character to the stream passed in. The variable stays set
// after the test, but its final value "HIGH" traces nothing, so later tests in the same process
// aren't disturbed.
TEST(NameRules, VerboseLoggingTraces) {
    write_reserved(File::good);
    ASSERT_EQ(setenv(CL_ENV_VERBOSE_LOGGING, "high", 1), 0);
    FILE *fp = std::tmpfile();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cl_check_string("n-1", 1, fp), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The source file name and line number in the trace are matched by pattern, so that edits to
    // the library don't break the test.
    EXPECT_TRUE(std::regex_match(err, std::regex("Validating string n-1 using HACHARACTER_SET_2\n"
                                                 "rc = 0 from function cl_isNameValid \\(file = "
                                                 "[^,]+\\.cpp, line = [0-9]+\\)\n")))
        << err;
    EXPECT_EQ(read_stream(fp), "ALPHA: str[0] = 'n'\nDASH: str[1] = '-'\nNUMERIC: str[2] = '1'\n");
    std::fclose(fp);

    fp = std::tmpfile();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cl_check_string("a_b.c", 0, fp), 6);
    err = testing::internal::GetCapturedStderr();
    // Calling rfind with position 0 can match only at the start, so a result of 0 means that the
    // text begins with this prefix.
    EXPECT_EQ(err.rfind("Validating string a_b.c using HACHARACTER_SET_1\nrc = 6 ", 0), 0u) << err;
    // The scan stops at the first character it refuses. In "a_b.c" three characters are traced,
    // the dot at position 3 ends the scan, and c gets no line before the error text follows on the
    // same stream.
    EXPECT_EQ(read_stream(fp).rfind("ALPHA: str[0] = 'a'\nUNDERSCORE: str[1] = '_'\nALPHA: str[2] = "
                                    "'b'\nFound '.' at position 3, returning ERR_STRING_CONTAINS_DOT\n"
                                    "ERROR: The name 'a_b.c'",
                                    0),
              0u);
    std::fclose(fp);

    // Another value than 0 and 1: no "Validating" line.
    testing::internal::CaptureStderr();
    cl_check_string("x", 5, CL_CHECK_STRING_QUIET);
    // The quiet stream value silences the refusal text but not the trace, which still reaches
    // standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("rc = 0 ", 0), 0u);

    // Any other value of the variable traces nothing.
    setenv(CL_ENV_VERBOSE_LOGGING, "HIGH", 1);
    fp = std::tmpfile();
    testing::internal::CaptureStderr();
    cl_check_string("n-1", 1, fp);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_stream(fp), "");
    std::fclose(fp);
}

// The properties start zeroed, which permits nothing, and each set then turns on what it needs. An
// empty or null name gives 0 if bCanBeNULL is set, 1 if a letter must come first, and 8 otherwise.
// A null property pointer gives 16.
TEST(NameRules, IsNameValidProperties) {
    string_properties begin{};
    begin.bMustBeginWithCharacter = 1;
    begin.isNumericAllowed = 1;
    string_properties empty_ok{};
    empty_ok.bCanBeNULL = 1;
    string_properties letters{};
    letters.isAlphaAllowed = 1;
    struct Case {
        const char *name;
        const string_properties *prop;
        int expect;
    } const cases[] = {
        {"a1", &begin, 0},       // letters allowed because a letter must come first
        {"1a", &begin, 1},
        {"", &begin, 1},
        {nullptr, &begin, 1},
        {"", &empty_ok, 0},
        {nullptr, &empty_ok, 0},
        {"", &letters, 8},
        {nullptr, &letters, 8},
        {"ab", &letters, 0},
        {"a1", &letters, 2},
        {"a_", &letters, 4},
        {"a-", &letters, 5},
        {"a.", &letters, 6},
        {"a/", &letters, 7},
        {"ab", &empty_ok, 3},
        {"ab", nullptr, 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cl_isNameValid(c.name, c.prop, 0, stderr), c.expect) << (c.name ? c.name : "NULL");

    // With the third argument 1, the function traces to the stream. The three calls share one
    // stream, so their lines must appear in call order. "1a" fails on its first character and so
    // leaves no ALPHA line, and the blank is shown with its hex code 20.
    FILE *fp = std::tmpfile();
    EXPECT_EQ(cl_isNameValid("1a", &begin, 1, fp), 1);
    EXPECT_EQ(cl_isNameValid("a b", &letters, 1, fp), 7);
    EXPECT_EQ(cl_isNameValid("a1", &letters, 1, fp), 2);
    EXPECT_EQ(read_stream(fp),
              "Found '1' at start of string, returning ERR_STRING_DOES_NOT_START_WITH_CHAR\n"
              "ALPHA: str[0] = 'a'\nFound ' ' (20) at position 1, returning "
              "ERR_STRING_CONTAINS_INVALID_CHAR\n"
              "ALPHA: str[0] = 'a'\nFound '1' at position 1, returning ERR_STRING_CONTAINS_NUMERIC\n");
    std::fclose(fp);
}

TEST(NameRules, RelaxedSecuritySpacesDigits) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(cl_isname_invalid_relaxed("en0.1-a_b"), 0);
    EXPECT_EQ(cl_isname_invalid_relaxed("1abc"), 0);
    EXPECT_EQ(cl_isname_invalid_relaxed("a/b"), 1);
    EXPECT_EQ(cl_security_invalid("Kerberos"), 0);
    EXPECT_EQ(cl_security_invalid("Standard"), 0);
    EXPECT_EQ(cl_security_invalid("standard"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid name 'a/b'.\nstandard: Invalid Security level.\n");

    // The user-defined name rule, with and without the hyphen.
    const struct {
        // The strict column is for flag 0 and the hyphen column for flag 1. The flag only permits
        // a hyphen after the first character: "ta-pe" changes from 1 to 0, while "-a" stays
        // refused. An empty or null name is accepted, and bytes outside ASCII are refused wherever
        // they stand.
        const char *name;
        int strict, hyphen;
    } user_names[] = {
        {"", 0, 0},        {"tape1", 0, 0},  {"T_a_9", 0, 0}, {"1tape", 1, 1}, {"_a", 1, 1},
        {"ta-pe", 1, 0},   {"-a", 1, 1},     {"a.b", 1, 1},   {"a b", 1, 1},   {"a\xc3\xa9", 1, 1},
        {"\xc3\xa9" "a", 1, 1},
    };
    for (const auto &u : user_names) {
        EXPECT_EQ(ver_chk_user_defined_names(u.name, 0), u.strict) << u.name;
        EXPECT_EQ(ver_chk_user_defined_names(u.name, 1), u.hyphen) << u.name;
    }
    EXPECT_EQ(ver_chk_user_defined_names(nullptr, 0), 0);

    // This must be a writable array because rem_spaces edits the text in place. It removes blanks
    // at the ends and in the middle but keeps the tab, so " a b\tc  " becomes "ab\tc".
    char spaced[] = " a b\tc  ";
    rem_spaces(spaced);
    EXPECT_STREQ(spaced, "ab\tc");
    // A text of 1024 characters is left as it was. The check of the last character is the one that
    // shows this, since size() can't change through a plain char pointer.
    std::string long_text = std::string(1023, 'x') + " ";
    rem_spaces(long_text.data());
    EXPECT_EQ(long_text.size(), 1024u);
    EXPECT_EQ(long_text.back(), ' ');

    struct Case {
        const char *text;
        int ret, value;
    } const cases[] = {{"123", 1, 123}, {"", 1, 0}, {"007", 1, 7}, {"12a", 0, -5}, {"-1", 0, -5}, {" 1", 0, -5}};
    // value starts at -5 to show that check_int leaves it alone when it refuses the text. An empty
    // text is accepted and stores 0, while a sign or a leading blank is refused.
    for (const auto &c : cases) {
        int value = -5;
        EXPECT_EQ(check_int(c.text, &value), c.ret) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
