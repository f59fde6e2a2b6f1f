// A private network namespace for tests that send ICMP: nothing leaves it.
#ifndef CFGBASE_TESTS_NETNS_H
#define CFGBASE_TESTS_NETNS_H

#include <string>

namespace netns {

// An address configured and up inside the namespace, and one that nothing
// answers (on the same subnet when a dummy interface can be made, else
// without a route).
inline constexpr const char *kLive = "192.0.2.193";
inline constexpr const char *kLive2 = "192.0.2.65";
inline constexpr const char *kAbsent = "192.0.2.2";

// Moves the calling process into a new network namespace, brings up the
// loopback interface and configures kLive and kLive2.  Empty on success, else what
// failed.  Needs root; call before the process starts threads.
std::string enter();

}  // namespace netns

#endif
