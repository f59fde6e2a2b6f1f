// sentineld_launch: started by the resource manager to run one application
// monitor.  It starts the monitor daemon with the words of -command, reports
// the daemon's process id and, once it has ended, its exit code to the
// resource manager in two monitorCtrlMsg datagrams, and keeps a log of its
// own per monitor.
//
//   sentineld_launch -sport N -command WORDS -script_id X -command_id ID
//                    -result_node NODE [-environment BEL-DELIMITED-TEXT]
//
// Exit statuses: 0 both reports sent; 1 a required option missing or the
// socket cannot be made; 3 a report cannot be sent; 4 the socket cannot be
// closed; 252 the environment text holds no entry; 255 no log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_env.h"
#include "cl_comm.h"
#include "cluster_paths.h"
#include "cmdline.h"
#include "orvexrd_msgs.h"
#include "rmcomm.h"

namespace {

enum Exit {
    kOk = 0,
    kNoSocket = 1,
    kSendFailed = 3,
    kCloseFailed = 4,
    kNoEnvironment = 252,
    kNoLog = 255,
};

// The daemon's output file: appended, created 0644 at most whatever the
// mask; never through a link and only a plain file with one link, since
// root writes it.  /dev/null when the file is refused.
int open_daemon_output(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            close(fd);
            fd = -1;
        } else {
            fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
        }
    }
    if (fd < 0) fd = open(CL_DEV_NULL, O_WRONLY | O_NOCTTY);
    return fd;
}

// The child: every descriptor closed, the output file as 0, 1 and 2, then
// the daemon through the shell with the command text appended.  The shell
// makes way for the daemon ("exec"): the id reported and later signalled is
// the daemon's, not a shell's that would leave the daemon running.
[[noreturn]] void run_daemon(const std::string &out_path, const char *command) {
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < (max > 0 ? max : 1024); ++fd) close(fd);
    int fd = open_daemon_output(out_path);
    if (fd == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }
    std::string text = std::string("exec ") + CL_SENTINELD_PROG + " " + command;
    execl(CL_SHELL_PROG, "sh", "-c", text.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}

// The exit code reported for a wait status: a daemon killed by a signal is
// reported as a shell reports it, 128 + the signal, never as success.
int reported_code(int status) {
    if (status == -1) return (status >> 8) & 0xff;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char **argv) {
    cmdline cl;
    cl.add_arg("sport", arg_types::xint, nullptr, "server port number", 1);
    cl.add_arg("command", arg_types::xstring, nullptr, "command including args", 1);
    cl.add_arg("script_id", arg_types::xstring, nullptr, "id of recovery script", 1);
    cl.add_arg("command_id", arg_types::xstring, nullptr, "recovery command id", 1);
    cl.add_arg("result_node", arg_types::xstring, nullptr, "node to send results to", 1);
    cl.add_arg("environment", arg_types::xstring, nullptr, "describes environment variables of forked process");
    cl.parse_cmdline(argc, argv, 0);
    cl.Check_Req_Args();

    const xstring command = cl.get_string("command", __FILE_NAME__, __LINE__);
    const xstring command_id = cl.get_string("command_id", __FILE_NAME__, __LINE__);
    const xstring environment = cl.get_string("environment", __FILE_NAME__, __LINE__);
    const int monitor_id = std::atoi(command_id);

    const std::string log_path = std::string(CL_SENTINELD_LAUNCH_ERR) + "." + std::to_string(monitor_id);
    const std::string out_path = std::string(CL_SENTINELD_LAUNCH_OUT) + "." + std::to_string(monitor_id);
    std::ofstream log(log_path, std::ios::out | std::ios::trunc);
    if (!log) {
        std::fprintf(stderr, "%s::couldn't open log file <%s>\n", argv[0], log_path.c_str());
        std::perror("log file open");
        return kNoLog;
    }
    for (int i = 0; i < argc; ++i) log << "argv[" << i << "]::" << argv[i] << std::endl;

    child_env env(static_cast<const char *>(environment));
    if (!environment.null_string()) {
        if (env.null()) {
            log << "User specified an environment arg but I can't load it" << std::endl;
            return kNoEnvironment;
        }
        log << env;
        log.flush();
        env.load_environ();
    }

    sockaddr_un *server = nullptr, *client = nullptr;
    int sock = CreateRMCommpath(&server, &client);
    if (sock < 0) {
        std::fprintf(stderr, "%s: CreateCompath() error\n", argv[0]);
        log << argv[0] << ": CreateCompath() error" << std::endl;
        return kNoSocket;
    }

    std::fflush(nullptr);
    log.flush();
    pid_t pid = fork();
    if (pid == 0) run_daemon(out_path, command);

    monitorCtrlMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Id = RM_InfoMsg;
    msg.ExitStatus = 0;
    msg.Pid = pid < 0 ? -1 : pid;
    std::strncpy(msg.MonitorName, command, MONITOR_NAME_MAX);
    msg.MonitorName[MONITOR_NAME_MAX] = '\0';
    msg.MonitorId = monitor_id;

    // A report that cannot be sent ends the launcher; the daemon keeps
    // running, and the launcher's own socket path goes with it.
    auto send_or_exit = [&] {
        if (SendRMCommpath(sock, reinterpret_cast<char *>(&msg), sizeof msg, server) == 0) return;
        std::fprintf(stderr, "%s: SendCompath() error\n", argv[0]);
        log << argv[0] << ": SendCompath() error" << std::endl;
        DestroyCommpath(sock, server, client);
        std::exit(kSendFailed);
    };
    send_or_exit();

    int status = -1;
    if (pid > 0) {
        pid_t got;
        do {
            got = waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) status = -1;
    }
    prt_exitstatus(log, status);
    msg.Id = RM_ExitStatus;
    msg.ExitStatus = reported_code(status);
    send_or_exit();

    if (DestroyRMCommpath(sock, server, client) != 0) {
        std::fprintf(stderr, "%s: DestroyCompath() error\n", argv[0]);
        log << argv[0] << ": DestroyCompath() error" << std::endl;
        return kCloseFailed;
    }
    log.close();
    return kOk;
}
