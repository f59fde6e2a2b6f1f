// mount_show, slice_show, commonpool_show, diskpool_show: the storage
// listings, which this platform does not support.  Each says so and gives
// its usage on standard error, whatever its arguments, and exits 1.
#include "clcmd.h"

namespace {

constexpr const char *kNotSupported = "This program is not supported on Linux\n";

struct Listing {
    const char *name;
    const char *usage;
};

// The usage texts as the listings have them (slice_show's with two closing
// brackets, commonpool_show's with one bracket left open).
constexpr Listing kListings[] = {
    {"mount_show", "Usage: %s [-g resource_group | -n | -s]\n"},
    {"slice_show", "Usage: %s [-g resource_group | -c | -s] [-n] [-v]]\n"},
    {"commonpool_show", "Usage: %s -n <nodelist> [-c | -C] [-f] [-g <VolumeGroup>\n"},
    {"diskpool_show", "Usage: %s [-g resource_group] [-n] [-v]\n"},
};

template <int I>
int refuse(clcmd::Command &cmd) {
    clcmd::rputs(stderr, 0, kNotSupported);
    clcmd::rsay(stderr, 0, kListings[I].usage, cmd.progname());
    return clcmd::kInvalid;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"mount_show", refuse<0>},
              {"slice_show", refuse<1>},
              {"commonpool_show", refuse<2>},
              {"diskpool_show", refuse<3>}},
    .purpose = "Storage listings that this platform does not support: each says so.",
    .options = "",
    .permute = true,
    .repository = clcmd::kRepoSelected,
})
