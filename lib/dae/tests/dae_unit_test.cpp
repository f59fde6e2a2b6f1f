// dae_init's argument checks, the process reader and the detail record, in
// the test process itself (each test case runs in a process of its own).
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dae.h"
#include "dae_internal.h"

namespace {

// Checks the library's answers through its return values and through a caller-owned detail record
// that a call registers and later failures fill in. The registration and the one permitted start
// belong to the process, so cases sharing a process would disturb each other; the two mask values
// below need separate runs for that reason. The remaining cases look up live and missing
// processes, cut over-long texts and call the output functions with no request active.
class InvalidMask : public ::testing::TestWithParam<int> {};

TEST_P(InvalidMask, IsRefusedAndTheLibraryCannotStartAgain) {
    int parents = GetParam();
    dae_error_detail d;
    // An arbitrary marker: if the refusal let errno change, the check after the call would see it.
    errno = 1234;
    EXPECT_EQ(dae_init(&parents, &d), DAE_E_PARENT);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(parents, 0);
    EXPECT_STREQ(d.dae_routine, "dae_init");
    EXPECT_STREQ(d.dae_error_string, "DAE_EM_PINVALID");
    EXPECT_STREQ(d.dae_filename, "dae_init.cpp");
    EXPECT_GT(d.dae_fileline, 0);
    EXPECT_EQ(dae_process_is_the_daemon(), 0);

    // The mask is replaced by DAE_P_ALL, so the second refusal comes from the earlier failed call
    // and not from the argument.
    parents = DAE_P_ALL;
    EXPECT_EQ(dae_init(&parents, &d), DAE_E_NOTAGAIN);
    EXPECT_STREQ(d.dae_error_string, "DAE_EM_NOTAGAIN");
}
INSTANTIATE_TEST_SUITE_P(Masks, InvalidMask, ::testing::Values(0, 8));

TEST(DaeGetprocs, ReadsTheCallingProcess) {
    dae_procinfo p;
    ASSERT_EQ(dae_getprocs(getpid(), &p), 1);
    EXPECT_EQ(p.pid, getpid());
    EXPECT_EQ(p.ppid, getppid());
    EXPECT_EQ(p.pgrp, getpgrp());
    EXPECT_EQ(p.session, getsid(0));
    EXPECT_EQ(p.uid, static_cast<int32_t>(getuid()));
    EXPECT_EQ(p.state, DAE_PS_ACTIVE);
    // Linux keeps at most 15 characters of a command name, so the expected name is cut likewise.
    EXPECT_STREQ(p.name, std::string(program_invocation_short_name).substr(0, 15).c_str());
}

TEST(DaeGetprocs, MissingProcessIsRecordedAsAFailedOpen) {
    dae_error_detail d;
    dae_detail_init__INTERNAL__(&d, "dae_init");
    dae_procinfo p;
    // INT_MAX lies above the highest process id Linux hands out, so the lookup must fail.
    EXPECT_EQ(dae_getprocs(INT_MAX, &p), -1);
    EXPECT_STREQ(d.dae_error_string, "open failed: No such file or directory");
    EXPECT_EQ(dae_detail_is_set__INTERNAL__(), 1);
}

TEST(DaeDetail, TextsAreCutToTheirFields) {
    dae_error_detail d;
    dae_detail_init__INTERNAL__(&d, "a_routine_name_longer_than_twenty");
    EXPECT_STREQ(d.dae_routine, "a_routine_name_long");
    EXPECT_EQ(dae_detail_is_set__INTERNAL__(), 0);
    std::string msg(100, 'm');
    // The directory is dropped before the file name is cut to 19 characters; the 100-character
    // message keeps 79 and the 13-character version 9.
    dae_detail_error__INTERNAL__(msg.c_str(), "/some/dir/a_unit_file_with_a_long_name.cpp",
                                 "1234567890123", 42);
    EXPECT_EQ(std::string(d.dae_error_string), std::string(79, 'm'));
    EXPECT_STREQ(d.dae_filename, "a_unit_file_with_a_");
    EXPECT_STREQ(d.dae_fileversion, "123456789");
    EXPECT_EQ(d.dae_fileline, 42);
    // Without a registered record nothing is written anywhere.
    dae_detail_init__INTERNAL__(nullptr, nullptr);
    dae_detail_error__INTERNAL__("x", "f", "v", 1);
    EXPECT_EQ(dae_detail_is_set__INTERNAL__(), 0);
}

// No request was started in this process, so the functions returning int give -1 and the name
// lookup gives a null pointer.
TEST(DaeOutput, CallsOutsideARequestAreRefused) {
    EXPECT_EQ(dae_status_puts("x"), -1);
    EXPECT_EQ(dae_margin_puts(3, "x"), -1);
    EXPECT_EQ(dae_status_printf("%d", 1), -1);
    EXPECT_EQ(dae_status_flush(), -1);
    EXPECT_EQ(dae_status_short(), -1);
    EXPECT_EQ(dae_inform_puts("x"), -1);
    EXPECT_EQ(dae_inform_flush(), -1);
    EXPECT_EQ(dae_error_printf("%s", "x"), -1);
    EXPECT_EQ(dae_subsysname(), nullptr);
}

}  // namespace
