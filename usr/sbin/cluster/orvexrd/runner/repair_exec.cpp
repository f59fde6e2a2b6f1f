// repair_exec: the process through which the cluster manager runs recovery
// commands and cluster events.
//
// Server mode (no -sport): connect to the manager's runner socket, announce
// {RP_InfoMsg, own pid, "ORVEXRD_REPAIR_EXEC_READY"}, then run one command
// per run_command_message and answer each with {RP_ExitStatus, exit code,
// command line} until the shutdown name arrives or the manager goes away.
// One-command mode (-sport N): run the -command text in the -environment
// and report its start and end by datagram.
//
// A command killed by a signal is reported as a shell reports it, 128 plus
// the signal number, never as a success.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_env.h"
#include "cl_comm.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "cmdline.h"
#include "ha_debug.h"
#include "orvex_classes.h"
#include "orvexrd_msgs.h"
#include "vyr.h"

namespace {

// Messages sent through FAIL carry HADBG_LOG on top of HADBG_MAIN, which is the one difference
// from LOG.
constexpr unsigned long kFail = HADBG_LOG | HADBG_MAIN;
// How long the rest of a message that arrived in pieces may take.
constexpr int kMessageCompletionMs = 10000;

// The stream socket to the manager, open only in server mode. It stays -1 in one-command mode, so
// cleanup_and_exit has nothing to close there.
int fd = -1;
// The environment of the latest command. load_env owns the object and replaces it for each
// command.
child_env *E = nullptr;
// One buffer for all reports, in both modes. Whoever fills it for a new report must clear it
// first, because the whole struct is sent and an older, longer text would go along behind the new
// one.
orvexrdCtrlMsg msg1;
// Set by createAndConnectClientSocket and unlinked by cleanup_and_exit. It is empty in one-command
// mode, and the empty first byte is what tells the cleanup to leave the file system alone.
char rd_status_path[4096];
// Zero selects server mode. In one-command mode 1000 selects the manager's socket and message ids,
// and another number those of CL_VTAPI_EVENT_SOCKET.
int sport = 0;

#define LOG(...) DbgPtr->Msg(HADBG_MAIN, __VA_ARGS__)
#define FAIL(...) DbgPtr->Msg(kFail, __VA_ARGS__)

// Copies at most width - 1 bytes and always ends them with a NUL; a null src gives an empty text.
// The bytes after the NUL are left as they were, so a struct that is sent whole has to be zeroed
// before its fields are put in.
void put_text(char *dst, size_t width, const char *src) {
    if (width == 0) return;
    const size_t n = src ? strnlen(src, width - 1) : 0;  // cut to the field's width
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// The code the manager sees: the exit code of a command that ended, 128 +
// the signal of one that was killed, 255 when there was no child.
int exit_code(int status) {
    // The -1 test must come first, since -1 is the callers' mark for "no child" and not a status
    // that waitpid filled in.
    if (status == -1) return 255;
    // A command killed by SIGKILL has status 9 and gives 128 + 9 = 137; one that ran "exit 7" has
    // status 0x0700 and gives 7.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return (status >> 8) & 0xFF;
}

// Takes a value shaped like a wait status, not a plain exit code: -1 becomes (-1 >> 8) & 0xFF =
// 255 and 0 stays 0, but a bare 5 would also end as 0. Both the socket and its path go before the
// exit.
[[noreturn]] void cleanup_and_exit(int status) {
    if (fd >= 0 && close(fd) != 0) FAIL("%s: close() failed\n", progname);
    fd = -1;
    if (rd_status_path[0]) unlink(rd_status_path);
    std::exit((status >> 8) & 0xFF);
}

// Errors after which the transfer is tried again. Zero counts as one of them, for a call that
// failed without setting errno; the callers clear errno before each call so that an old value is
// not taken for a new one.
bool soft_error(int e) { return e == EAGAIN || e == ENOBUFS || e == ENOMEM || e == 0; }

}  // namespace

// Collects exactly n bytes unless something ends the read early. Returns n when complete, 0 at end
// of file even if some bytes had come, and -1 on a hard error. When time runs out it returns the
// count so far, or -2 if there is none. A timeoutMs of 0 takes only what is already there (-1 if
// nothing), and a negative one waits without limit.
int read_from_socket(int sfd, char *buf, int n, int timeoutMs) {
    int got = 0, ecode = 0;
    // The clock starts once for the whole read, so a peer that sends a byte now and then cannot
    // stretch the limit. It is the steady clock, which a change of the system time does not move.
    auto start = std::chrono::steady_clock::now();
    int result = 0;
    for (;;) {
        if (got >= n) {
            result = got;
            break;
        }
        errno = 0;
        // Never blocks: a missing part is waited for as the time-out says.
        ssize_t r = recv(sfd, buf + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        if (r == 0) {
            DbgPtr->Msg(HADBG_MAIN, "read_sock_data hits EOF\n");
            result = 0;
            break;
        }
        ecode = errno;
        if (ecode == EINTR) continue;
        if (!soft_error(ecode)) {
            DbgPtr->Msg(HADBG_MAIN, "read_sock_data() fatal error, ecode=%d\n", ecode);
            result = -1;
            break;
        }
        // Bytes missing: wait as the time-out says.
        if (timeoutMs == 0) {
            result = got > 0 ? got : -1;
            break;
        }
        int wait = -1;
        if (timeoutMs > 0) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
            // With a limit of 10000 and 9999 ms spent, 1 ms is left and is still waited for; at
            // 10000 the read gives up.
            if (timeoutMs - spent < 1) {
                result = got > 0 ? got : -2;
                break;
            }
            wait = static_cast<int>(timeoutMs - spent);
        }
        // The result of poll is not needed: after data, a hang-up, a signal or a time-out alike,
        // the next recv and the clock decide what happens.
        struct pollfd p = {sfd, POLLIN, 0};
        (void)poll(&p, 1, wait);
    }
    DbgPtr->Msg(HADBG_MAIN, "read_sock_data() n_already_read=%d leaving, ecode=%d\n", got, ecode);
    return result;
}

// Sends all n bytes, however many calls that takes, and returns n, or -1 on a hard error. Callers
// compare the result with the full size, so anything else counts as a failure.
int write_to_socket(int sfd, const char *buf, int n) {
    int put = 0, ecode = 0, result = 0;
    for (;;) {
        if (put >= n) {
            result = put;
            break;
        }
        errno = 0;
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error. Without it SIGPIPE would by
        // default kill the runner before it could log the failure and remove the socket path.
        ssize_t r = send(sfd, buf + put, n - put, MSG_NOSIGNAL);
        if (r > 0) {
            put += static_cast<int>(r);
            continue;
        }
        if (r == 0) {
            DbgPtr->Msg(HADBG_MAIN, "write_sock_data hits EOF\n");
            result = 0;
            break;
        }
        ecode = errno;
        if (ecode == EINTR) continue;
        if (soft_error(ecode)) {
            // A full socket buffer is waited out with no time limit, so a manager that stops
            // reading holds the runner here.
            struct pollfd p = {sfd, POLLOUT, 0};
            (void)poll(&p, 1, -1);
            continue;
        }
        result = -1;
        break;
    }
    DbgPtr->Msg(HADBG_MAIN, "write_sock_data() n_already_write=%d leaving, ecode=%d\n", put, ecode);
    return result;
}

// Returns a connected stream socket, or -1 with nothing left open. It also fills rd_status_path,
// which is what makes cleanup_and_exit remove the path later.
int createAndConnectClientSocket(int /*port code: only 1000 has a stream socket*/) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) {
        FAIL("ORVEX: %s: socket() failed with errno %d at line %d of file %s\n", progname, errno, __LINE__,
             __FILE__);
        return -1;
    }
    for (int opt : {SO_SNDBUF, SO_RCVBUF}) {
        int size = 0;
        socklen_t len = sizeof size;
        // Buffers are only ever raised: one that already has 65535 bytes or more keeps its size. A
        // failure here is ignored, as the connection works with smaller buffers too.
        if (getsockopt(s, SOL_SOCKET, opt, &size, &len) == 0 && size < 65535) {
            size = 65535;
            (void)setsockopt(s, SOL_SOCKET, opt, &size, sizeof size);
        }
    }
    (void)fcntl(s, F_SETFD, FD_CLOEXEC);
    put_text(rd_status_path, sizeof rd_status_path, CL_ORVEXRD_STAT_SOCKET);
    LOG("Using socket path %s\n", rd_status_path);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    put_text(addr.sun_path, sizeof addr.sun_path, rd_status_path);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        FAIL("ORVEX: %s: connect() failed with errno %d at line %d of file %s\n", progname, errno, __LINE__,
             __FILE__);
        close(s);
        return -1;
    }
    LOG("createAndConnectClientSocket: fd %d for path %s\n", s, rd_status_path);
    return s;
}

// Replaces the environment before a command is started; the child gets it through fork, so this
// has to run before exec_cmd. Text that does not load ends the whole runner with 255, and the
// command it came with is not run.
void load_env(const xstring &env) {
    if (E) {
        // The old object must be released before its pointer is overwritten, since server mode
        // comes through here once per message.
        E->free_env();
        delete E;
    }
    E = new child_env(static_cast<const char *>(env));
    if (E->null()) {
        FAIL("ORVEX: %s: User specified environment failed to load at line %d of file %s\n", progname, __LINE__,
             __FILE__);
        cleanup_and_exit(-1);
    }
    // Reached only with an environment that loaded, so a bad text never touches the one the
    // process has.
    E->load_environ();
    LOG("Environment for event:\n%s\n", env.null_string() ? "" : static_cast<const char *>(env));
}

namespace {

// The event log's path: the ORVEXlogs row of "orvex.out", else the fallback.
std::string event_log_path() {
    // The fallback stands unless a row is found, so a failed initialization, a failed query and an
    // empty result all end with the same usable path.
    std::string path = CL_EVENT_LOG_FALLBACK;
    if (vyr_initialize() != 0) return path;
    int count = 0;
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), const_cast<char *>("name = " CL_EVENT_LOG_NAME), &count);
    // vyrget reports an error as the pointer value -1, which must be neither read nor freed; a
    // null list or a count of 0 means no row. If there are several rows, the first one counts.
    if (list != reinterpret_cast<char *>(-1) && list && count > 0) {
        const ORVEXlogs *o = reinterpret_cast<const ORVEXlogs *>(list);
        // strnlen bounds the copy, so a value that fills its field without a NUL is not read past
        // its end. A value of "/var/orvex/log" gives that directory, a slash and
        // CL_EVENT_LOG_NAME.
        path = std::string(o->value, strnlen(o->value, sizeof o->value)) + "/" CL_EVENT_LOG_NAME;
    }
    if (list != reinterpret_cast<char *>(-1)) std::free(list);
    vyr_terminate();  // no class file stays open into the command
    return path;
}

}  // namespace

// Starts the command and returns at once with the child's pid, or -1 if fork failed;
// get_child_exit_status does the waiting. Only the child goes past the fork test, and it never
// returns: it becomes the shell or leaves with 127.
pid_t exec_cmd(const xstring &command) {
    const char *text = command.null_string() ? "" : static_cast<const char *>(command);
    LOG("exec_cmd: called for [%s]\n", text);
    pid_t pid = fork();
    if (pid != 0) return pid;

    // The child.  Nothing of the runner stays open.
    struct rlimit rl;
    // The upper bound for the fallback loop that closes descriptors one by one, used only when
    // close_range fails. An unlimited or unreadable limit is replaced by what sysconf reports.
    long top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur)
                                                                                   : sysconf(_SC_OPEN_MAX);
    if (close_range(0, ~0u, 0) != 0)
        for (long i = 0; i < top; ++i) close(static_cast<int>(i));
    // The event log, opened without following a link and only when it is a
    // plain file of one name; else the command writes to /dev/null.
    std::string log = event_log_path();
    int lfd = hadebug_safe_open(log.c_str(), true);
    if (lfd < 0) lfd = open(CL_DEV_NULL, O_RDWR);
    if (lfd >= 0) {
        // With everything closed, the log normally opens as descriptor 0 itself. In that case
        // there is nothing to duplicate, and closing lfd would close the log.
        if (lfd != 0) {
            dup2(lfd, 0);
            close(lfd);
        } else {
            // dup2 onto the same number would leave a close-on-exec flag in place, so it is
            // cleared by hand; otherwise the shell could start without descriptor 0.
            fcntl(0, F_SETFD, 0);
        }
        // Output and errors share one open file with descriptor 0, and so one file position, which
        // keeps the two in the order they were written.
        dup2(0, 1);
        dup2(0, 2);
    }
    std::string line = text;
    // Only a command that starts with a slash is run as it stands. "node_up a b" becomes
    // CL_TRIGGER_FIRE_PROG followed by "node_up a b", so the event caller looks the name up.
    if (line.empty() || line[0] != '/') line = std::string(CL_TRIGGER_FIRE_PROG " ") + line;
    execl(CL_SHELL_PROG, "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
    // Reached only if the shell could not be started; 127 is the code a shell uses for a command
    // it cannot find. _exit skips the exit handlers and stream buffers copied from the runner.
    _exit(127);
}

// Returns the raw wait status, which exit_code must still translate, or -1 if waitpid fails for a
// reason other than an interrupting signal.
int get_child_exit_status(int pid) {
    LOG("get_child_exit_status(%d): Waiting for child process\n", pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    LOG("get_child_exit_status(%d): Execution complete\n", pid);
    if ((status & 0x7F) == 0)
        LOG("get_child_exit_status(%d): Normal termination, exit status =%d\n", pid, (status >> 8) & 0xFF);
    else
        LOG("get_child_exit_status(%d): Abnormal termination, signal number =%d\n", pid, status & 0x7F);
    return status;
}

// Answers one message of server mode. It wants the raw status, not an exit code, and a report that
// cannot be sent whole ends the runner, because the manager would lose its place in the stream.
void send_exit_status(const char *command, int status) {
    std::memset(&msg1, 0, sizeof msg1);
    msg1.Id = RP_ExitStatus;
    msg1.ExitStatus = exit_code(status);
    put_text(msg1.RecoveryCmd, sizeof msg1.RecoveryCmd, command);
    if (write_to_socket(fd, reinterpret_cast<char *>(&msg1), sizeof msg1) != static_cast<int>(sizeof msg1)) {
        FAIL("%s: send_exit_status: write_to_socket failed at line %d of file %s\nExiting.\n", progname, __LINE__,
             __FILE__);
        cleanup_and_exit(-1);
    }
}

namespace {

// A text field of a message: up to its first NUL, at most its width.
std::string field(const char *f, size_t width) { return std::string(f, strnlen(f, width)); }

// Strictly one command at a time: read a message, load its environment, run the command, wait for
// it, report. The next message stays in the socket until the report is out, so reports come in the
// order of the messages.
[[noreturn]] void server_mode() {
    put_text(msg1.RecoveryCmd, sizeof msg1.RecoveryCmd, ORVEXRD_REPAIR_EXEC_READY_STRING);
    sport = 1000;
    fd = createAndConnectClientSocket(1000);
    // A plain exit and not cleanup_and_exit: there was no connection, so the path is left where it
    // is.
    if (fd < 0) std::exit(255);
    LOG("Sending child pid %d to pilotd\n", static_cast<int>(getpid()));
    msg1.Id = RP_InfoMsg;
    msg1.ExitStatus = getpid();
    if (write_to_socket(fd, reinterpret_cast<char *>(&msg1), sizeof msg1) != static_cast<int>(sizeof msg1)) {
        FAIL("ORVEX: %s: write_to_socket failed at line %d of file %s\nExiting.\n", progname, __LINE__, __FILE__);
        cleanup_and_exit(-1);
    }
    static run_command_message msg;
    for (;;) {
        fd_set in;
        // select overwrites the set with its result, so it is built anew on each pass.
        FD_ZERO(&in);
        FD_SET(fd, &in);
        // Waiting for a message to begin has no time limit. The limit passed to read_from_socket
        // starts only after the first bytes, or the end of the connection, have made the socket
        // readable.
        if (select(fd + 1, &in, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            FAIL("ORVEX: %s: select() failed with errno %d at line %d of file %s\nExiting.\n", progname, errno,
                 __LINE__, __FILE__);
            cleanup_and_exit(-1);
        }
        LOG("incoming message from pilotd\n");
        std::memset(&msg, 0, sizeof msg);
        // A message that arrives in pieces is completed within a bounded
        // time; one that stays short ends the runner as a failed read.
        int r = read_from_socket(fd, reinterpret_cast<char *>(&msg), sizeof msg, kMessageCompletionMs);
        if (r == 0) {
            FAIL("ORVEX: %s: read 0 - pilotd has died, Exiting at line %d of file %s\n", progname, __LINE__,
                 __FILE__);
            cleanup_and_exit(-1);
        }
        if (r != static_cast<int>(sizeof msg)) {
            FAIL("ORVEX: %s: read_from_socket() failed with errno %d at line %d of file %s\nExiting.\n", progname,
                 errno, __LINE__, __FILE__);
            cleanup_and_exit(-1);
        }
        std::string name = field(msg.event_name, sizeof msg.event_name);
        // Checked before the environment is loaded, so a shutdown message needs no valid
        // environment text.
        if (name == ORVEXRD_REPAIR_EXEC_SHUTDOWN_STRING) {
            LOG("%s: received ORVEXRD_REPAIR_EXEC_SHUTDOWN_STRING from pilotd - exiting\n", progname);
            cleanup_and_exit(0);
        }
        std::string args = field(msg.event_args, sizeof msg.event_args);
        std::string line = args.empty() ? name : name + " " + args;
        load_env(xstring(field(msg.event_env, sizeof msg.event_env).c_str()));
        pid_t pid = exec_cmd(xstring(line.c_str()));
        // A failed fork does not end the runner: it is reported to the manager as code 255 and the
        // loop goes on.
        int status = pid > 0 ? get_child_exit_status(pid) : -1;
        send_exit_status(line.c_str(), status);
    }
}

// Needs sport set and not zero. The runner's own exit code is the command's code as exit_code
// gives it, so the caller learns the result even without the datagrams.
[[noreturn]] void one_command_mode(cmdline &cl) {
    LOG("Old style invocation - checking command line args\n");
    cl.Check_Req_Args();
    xstring command = cl.get_value("command", __FILE__, __LINE__);
    xstring command_id = cl.get_value("command_id", __FILE__, __LINE__);
    xstring env = cl.get_value("environment", __FILE__, __LINE__);
    put_text(msg1.RecoveryCmd, sizeof msg1.RecoveryCmd, command.null_string() ? "" : static_cast<const char *>(command));
    load_env(env);
    pid_t pid = exec_cmd(command);
    struct sockaddr_un *serv = nullptr, *own = nullptr;
    bool pilot = sport == 1000;
    int dfd = CreateCommpath(&serv, &own, pilot ? CL_ORVEXRD_STAT_SOCKET : CL_VTAPI_EVENT_SOCKET,
                             CL_ORVEXRD_CLIENT_TEMPLATE);
    if (dfd < 0) {
        FAIL("ORVEX: %s: CreateCommpath failed at line %d of file %s\nExiting.\n", progname, __LINE__, __FILE__);
        std::exit(255);
    }
    msg1.Id = pilot ? RP_InfoMsg : RP_VtInfoMsg;
    // The start report carries the child's pid and the command text, which is why it can only be
    // sent after the fork.
    msg1.ExitStatus = pid;
    if (SendCommpath(dfd, &msg1, sizeof msg1, serv) != 0) {
        FAIL("ORVEX: %s: SendCommpath failed at line %d of file %s\nExiting.\n", progname, __LINE__, __FILE__);
        (void)DestroyCommpath(dfd, serv, own);
        std::exit(255);
    }
    int status = pid > 0 ? get_child_exit_status(pid) : -1;
    int code = exit_code(status);
    // Wipes the command text of the start report, since the end report carries only the command id
    // in that field.
    std::memset(&msg1, 0, sizeof msg1);
    msg1.Id = pilot ? RP_ExitStatus : RP_VtExitStatus;
    msg1.ExitStatus = code;
    put_text(msg1.RecoveryCmd, sizeof msg1.RecoveryCmd,
             command_id.null_string() ? "" : static_cast<const char *>(command_id));
    if (SendCommpath(dfd, &msg1, sizeof msg1, serv) != 0)
        FAIL("ORVEX: %s: SendCommpath failed at line %d of file %s\nExiting.\n", progname, __LINE__, __FILE__);
    if (DestroyCommpath(dfd, serv, own) != 0)
        FAIL("ORVEX: %s: DestroyCommpath failed at line %d of file %s\nExiting.\n", progname, __LINE__, __FILE__);
    // Failures to send the end report or to close the path are only logged; the command has run,
    // and its code is still what the caller gets.
    std::exit(code);
}

}  // namespace

// progname and DbgPtr come first because LOG and FAIL use them everywhere below. Required
// arguments are not enforced here but in one_command_mode, so a start without arguments can become
// server mode.
int main(int argc, char **argv) {
    progname = argv[0];
    DbgPtr = new HaDebug(REPAIR_EXEC_DEBUG_LOG, HADBG_IMPORTANT | HADBG_LOG);
    DbgPtr->setDebugFlags(HADBG_MAIN);
    DbgPtr->Msg(HADBG_MAIN, "ROVT %s\nDump of command line args:\n", progname);
    for (int i = 0; i < argc; ++i) DbgPtr->Msg(HADBG_MAIN, "[%s]\n", argv[i]);

    cmdline cl;
    cl.add_arg("sport", arg_types::xint, xstring(), "server port number", 1);
    cl.add_arg("command", arg_types::xstring, xstring(), "command including args", 1);
    cl.add_arg("script_id", arg_types::xstring, xstring(), "id of recovery script", 1);
    cl.add_arg("command_id", arg_types::xstring, xstring(), "recovery command id", 1);
    cl.add_arg("result_node", arg_types::xstring, xstring(), "node to send results to", 1);
    cl.add_arg("environment", arg_types::xstring, xstring(), "describes environment variables of forked process");
    cl.parse_cmdline(argc, argv, 0);
    xstring sp = cl.get_value("sport", __FILE__, __LINE__);
    // A missing -sport, and one that is not a number, both give 0 and so server mode. server_mode
    // does not return, so the line after it sees only a nonzero port.
    sport = sp.null_string() ? 0 : std::atoi(sp);
    if (sport == 0) server_mode();
    one_command_mode(cl);
}
