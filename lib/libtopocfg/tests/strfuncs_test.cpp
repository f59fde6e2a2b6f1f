// The process-wide string functions, the catalogue entry points and the
// small process utilities, called through their ordinary names from a
// program linked with libtopocfg.  Built twice: against the shared library,
// and as a program that starts statically (STRFUNCS_STATIC), where the
// library's archive and the C library's are linked into one file and the
// cases below show whose functions the linker took.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cl_msgcat.h"
#include "cl_procutil.h"
#include "cl_strfuncs.h"
#include "cl_usage.h"
#include "dbprint.h"

namespace {

// NULL that the compiler cannot see through: the calls below must reach the
// library at run time, not be folded or warned about at compile time.
char *volatile g_null = nullptr;
char *null_text() { return g_null; }

#ifdef STRFUNCS_STATIC
// The static build must really run without the dynamic loader, or its cases
// would only repeat the shared build's.
TEST(StringFunctions, StaticProgramRunsWithoutTheDynamicLoader) {
    EXPECT_EQ(getauxval(AT_BASE), 0u);
}
#else
std::string library_of(const void *fn) {
    Dl_info info{};
    if (dladdr(fn, &info) == 0 || info.dli_fname == nullptr) return "?";
    return info.dli_fname;
}

TEST(StringFunctions, ResolveToLibtopocfgForTheWholeProcess) {
    // What this program calls and what every other library gets when it
    // looks the names up in the global scope.
    const void *direct[] = {
        reinterpret_cast<const void *>(&strcmp), reinterpret_cast<const void *>(&strcpy),
        reinterpret_cast<const void *>(&strncpy), reinterpret_cast<const void *>(&strcat),
        reinterpret_cast<const void *>(&strlen), reinterpret_cast<const void *>(&strdup),
        reinterpret_cast<const void *>(&catgets)};
    for (const void *fn : direct) EXPECT_NE(library_of(fn).find("libtopocfg"), std::string::npos);
    for (const char *name : {"strcmp", "strcpy", "strncpy", "strcat", "strlen", "strdup", "catgets"})
        EXPECT_NE(library_of(dlsym(RTLD_DEFAULT, name)).find("libtopocfg"), std::string::npos)
            << name;
}
#endif

// Each NULL case: the result and that the destination is left untouched.
TEST(StringFunctions, NullArgumentsTable) {
    char dest[8] = "keep";
    const char *src = "xyz";
    struct Case {
        const char *what;
        std::function<const void *()> call;
        const void *expect;
    };
    const Case cases[] = {
        {"strcpy(NULL, s)", [&] { return static_cast<const void *>(strcpy(null_text(), src)); }, nullptr},
        {"strcpy(d, NULL)", [&] { return static_cast<const void *>(strcpy(dest, null_text())); }, dest},
        {"strncpy(NULL, s, 3)", [&] { return static_cast<const void *>(strncpy(null_text(), src, 3)); }, nullptr},
        {"strncpy(d, NULL, 3)", [&] { return static_cast<const void *>(strncpy(dest, null_text(), 3)); }, dest},
        {"strcat(NULL, s)", [&] { return static_cast<const void *>(strcat(null_text(), src)); }, nullptr},
        {"strcat(d, NULL)", [&] { return static_cast<const void *>(strcat(dest, null_text())); }, dest},
        {"strdup(NULL)", [&] { return static_cast<const void *>(strdup(null_text())); }, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.expect) << c.what;
        EXPECT_STREQ(dest, "keep") << c.what;
    }
    EXPECT_EQ(strlen(null_text()), 0u);
    EXPECT_EQ(strcmp(null_text(), null_text()), 0);
    EXPECT_EQ(strcmp(null_text(), "a"), -1);
    EXPECT_EQ(strcmp("a", null_text()), -1);
    EXPECT_EQ(strcmp(null_text(), ""), -1);
}

TEST(StringFunctions, StrcmpIsTheUnsignedByteDifference) {
    struct Case {
        const char *a, *b;
        int expect;
    } const cases[] = {
        {"abc", "abc", 0},
        {"", "", 0},
        {"abc", "abd", 'c' - 'd'},
        {"ab", "abc", -'c'},          // NUL against a byte
        {"abc", "ab", 'c'},
        {"\xe9", "z", 0xe9 - 'z'},     // bytes compare unsigned: 233 > 'z'
        {"z", "\xe9", 'z' - 0xe9},
    };
    for (const auto &c : cases) EXPECT_EQ(strcmp(c.a, c.b), c.expect) << c.a << " vs " << c.b;
}

TEST(StringFunctions, StrncpyTerminatesAfterNBytesAndNeverPads) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(strncpy(buf, "abcdef", 3), buf);
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0#", 5));  // 4 bytes written

    std::memset(buf, '#', sizeof buf);
    strncpy(buf, "ab", 5);
    EXPECT_EQ(std::string(buf, 8), std::string("ab\0#####", 8));  // no padding

    std::memset(buf, '#', sizeof buf);
    strncpy(buf, "abc", 0);
    EXPECT_EQ(std::string(buf, 2), std::string("\0#", 2));
}

TEST(StringFunctions, CopyConcatenateLengthDuplicate) {
    char buf[16];
    EXPECT_EQ(strcpy(buf, "node"), buf);
    EXPECT_STREQ(buf, "node");
    EXPECT_EQ(strcat(buf, "_A"), buf);
    EXPECT_STREQ(buf, "node_A");
    EXPECT_EQ(strlen(buf), 6u);
    EXPECT_EQ(strlen(""), 0u);
    char *copy = strdup(buf);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, buf);
    EXPECT_STREQ(copy, "node_A");
    free(copy);
    // Long texts go through the word-wise paths of the C library helpers.
    std::string long_text(10000, 'x');
    EXPECT_EQ(strlen(long_text.c_str()), 10000u);
    copy = strdup(long_text.c_str());
    EXPECT_EQ(strcmp(copy, long_text.c_str()), 0);
    free(copy);
}

TEST(ByteSearch, PbrkChrAndCopyname) {
    const char *s = "en0:1.2";
    EXPECT_EQ(mbspbrk(s, ".:"), s + 3);
    EXPECT_EQ(mbspbrk(s, "xyz"), nullptr);
    EXPECT_EQ(mbspbrk(s, ""), nullptr);
    EXPECT_EQ(mbschr(s, L'.'), s + 5);
    EXPECT_EQ(mbschr(s, L'q'), nullptr);
    EXPECT_EQ(mbschr(s, 0), nullptr);

    char t[8];
    std::memset(t, '#', sizeof t);
    copyname(t, "abc");
    EXPECT_EQ(std::string(t, 5), "abc##");  // no terminator written
}

TEST(MessageCatalogue, DefaultTextIsTheMessage) {
    nl_catd catd = get_catd("utilities.cat");
    EXPECT_EQ(catd, nullptr);
    const char *text = "Usage: %1$s -n name\n";
    EXPECT_EQ(catgets(catd, 1, 42, text), text);
    EXPECT_EQ(catgets(get_catd("no-such.cat"), 99, 99999, "x"), std::string("x"));
}

TEST(ProgramName, SetprognameTable) {
    char path[] = "/usr/kw/sbin/cluster/utilities/zone_show";
    char bare[] = "zone_show";
    char *argv_path[] = {path, nullptr};
    char *argv_bare[] = {bare, nullptr};
    char keep[] = "kept";

    char *name = nullptr;
    setprogname(1, argv_path, &name);
    EXPECT_STREQ(name, "zone_show");
    name = nullptr;
    setprogname(1, argv_bare, &name);
    EXPECT_STREQ(name, "zone_show");
    name = nullptr;
    setprogname(0, argv_path, &name);
    EXPECT_STREQ(name, "?");
    name = keep;
    setprogname(0, argv_path, &name);
    EXPECT_EQ(name, keep);
}

TEST(ProgramName, UsagePrintsEveryLineAndExits1) {
    char l1[] = "-n name";
    char l2[] = "       -d dir";
    char *lines[] = {l1, l2, nullptr};
    EXPECT_EXIT(usage("clsite", lines), testing::ExitedWithCode(1),
                "^usage: clsite -n name\n       -d dir\n$");
}

TEST(Printbin, RendersBytesAndStopsAtTheBuffer) {
    EXPECT_STREQ(printbin("a\nb", 3), "a<A>b");
    EXPECT_STREQ(printbin("\x00\xff~ ", 4), "<0><FF>~ ");
    EXPECT_STREQ(printbin("abc", 0), "");

    // 3000 bytes of 0x80 would need 12000 characters: the rendering stops at
    // the last whole item that fits with its NUL (2047 items of 4).
    std::string wide(3000, '\x80');
    std::string out = printbin(wide.data(), static_cast<int>(wide.size()));
    EXPECT_EQ(out.size(), 2047u * 4);
    // At most 8191 input bytes.
    std::string plain(9000, 'p');
    EXPECT_EQ(std::strlen(printbin(plain.data(), static_cast<int>(plain.size()))), 8191u);
}

TEST(ProcessUtilities, ErrxitReportsThroughTheLevelledOutputAndExits1) {
    EXPECT_EXIT(
        {
            dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
            errno = ENOENT;
            errxit("cannot read the list", "open");
        },
        testing::ExitedWithCode(1), "^cannot read the list\nopen: No such file or directory\n$");
}

TEST(ProcessUtilities, ErrmsgKeepsErrno) {
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    testing::internal::CaptureStderr();
    errno = EACCES;
    errmsg("plain message", nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain message\n");
    dbprint_exit();
}

TEST(ProcessUtilities, DetachWithoutTerminalLeadsANewProcessGroup) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);  // standard input is no terminal: no fork
        pid_t self = getpid();
        detach();
        _exit(getpid() == self && getpgrp() == self ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessUtilities, SmallAnswers) {
    EXPECT_EQ(isinet_addr("anything"), 1);
    EXPECT_EQ(getport("no-such-service-here"), -1);
    cltrc(1, 2, 3, 4, 5, 6, 7, 8);  // a hook that records nothing
}

}  // namespace
