// hostcmd_run [-p] [-n] host command ...
// hostpreset_run [-p] [-n] host command_id [args]
// One code base: HOSTCMD_PRESET selects the preset-command service.
#include <fcntl.h>
#include <nl_types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"

namespace {

#ifdef HOSTCMD_PRESET
constexpr bool kPreset = true;
constexpr int kUsageNumber = 14;
constexpr const char *kUsage = "Usage: hostpreset_run [-p] [-n] host command_id [args]\n";
#else
constexpr bool kPreset = false;
constexpr int kUsageNumber = 12;
constexpr const char *kUsage = "Usage: hostcmd_run [-p] [-n] host command\n";
#endif
constexpr std::size_t kMaxCommand = 4096;

const char *msg(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 16, number, const_cast<char *>(text));
}

[[noreturn]] void usage() {
    std::fputs(msg(kUsageNumber, kUsage), stderr);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    const char *host = nullptr;
    bool have_command = false;
    int mode = kPreset ? RSH_REXEC : 0;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!have_command && a[0] == '-') {
            switch (a[1]) {
            case 'p':
                if (isatty(0)) mode |= RSH_TERMINAL;
                break;
            case 'n':
                mode |= RSH_NO_STDIN;
                break;
            default:
                usage();
            }
            continue;
        }
        if (host == nullptr) {
            host = a;
            continue;
        }
        have_command = true;
        std::size_t want = command.size() + std::strlen(a);
        if (want > kMaxCommand) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 13, "Command is too long = %d\n", static_cast<int>(want));
            return 1;
        }
        command += a;
        if (i + 1 < argc) command += ' ';
    }
    if (host == nullptr || !have_command) usage();
    // Without input the far command must still see its input end, or one
    // that reads it waits for ever: the library is given an input that is
    // empty at once (the local one stays unread) and ends it with the one
    // end-of-input frame.  A terminal command would be hung up by that
    // frame, so there the library is told to send none.
    if ((mode & RSH_NO_STDIN) != 0 && (mode & RSH_TERMINAL) == 0) {
        int null = ::open(CL_DEV_NULL, O_RDONLY);
        if (null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO) mode &= ~RSH_NO_STDIN;
        if (null > STDIN_FILENO) ::close(null);
    }
    std::string node = host;
    return rshexec(node.data(), command.data(), mode, nullptr, nullptr) & 0xff;
}
