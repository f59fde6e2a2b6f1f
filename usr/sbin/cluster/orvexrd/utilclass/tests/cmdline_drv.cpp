// Test driver: declares and reads its flags as the recovery-command runner
// does in its one-command mode, installs the environment given with
// -environment and runs the command (no arguments) in its place.
#include <unistd.h>

#include <cstdio>

#include "child_env.h"
#include "cmdline.h"

int main(int argc, char **argv) {
    cmdline cl;
    cl.add_arg("sport", arg_types::xint, nullptr, "server port number", 1);
    cl.add_arg("command", arg_types::xstring, nullptr, "command including args", 1);
    cl.add_arg("environment", arg_types::xstring, nullptr, "describes environment variables of forked process");
    cl.parse_cmdline(argc, argv, 0);
    cl.Check_Req_Args();
    cl.get_int("sport", __FILE_NAME__, __LINE__);
    const xstring command = cl.get_string("command", __FILE_NAME__, __LINE__);
    const child_env env(cl.get_string("environment", __FILE_NAME__, __LINE__));
    env.load_environ();
    execl(command, command, static_cast<char *>(nullptr));
    std::perror("cmdline_drv: exec");
    return 127;
}
