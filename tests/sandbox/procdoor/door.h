// Where root in a test sandbox and in each simulated node finds the
// canaries of the CTest run's procdoor watch (procdoor_test.cpp): the
// holder's 0700 folder in the build tree, bound at kDoor.  The sandbox
// takes the folder from the build tree before it overlays "/srv" (where the
// tree may lie, and where a write would then reach only the sandbox's
// copy), and binds it once "/root" is its own; the simulator binds the
// sandbox's door at the same name in each node's own "/root".  "/root" is
// 0700 in both: no other user reaches or swaps the door.  Header only.
#ifndef CL_TESTS_PROCDOOR_DOOR_H
#define CL_TESTS_PROCDOOR_DOOR_H

#include <string>

namespace procdoor {

inline constexpr const char *kDoor = "/root/procdoor";

// The folder of the watch of the CTest run `ctest` in the build tree `build`.
inline std::string run_dir(const std::string &build, long ctest) {
    return build + "/procdoor.run." + std::to_string(ctest);
}

// The canaries' folder in it.
inline std::string canaries(const std::string &build, long ctest) { return run_dir(build, ctest) + "/canaries"; }

}  // namespace procdoor

#endif
