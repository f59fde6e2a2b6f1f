// What the sandbox's own test shares with its main (sandbox_test_main.cpp).
#ifndef CL_TESTS_SANDBOX_TEST_H
#define CL_TESTS_SANDBOX_TEST_H

// The variable that holds the id of the key the stand-in for the machine
// keeps in its session keyring, the caller's login session's.
inline constexpr const char *kCallersKeyVariable = "SANDBOX_TEST_CALLERS_KEY";

#endif
