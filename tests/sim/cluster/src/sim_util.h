// Small pieces the simulator's parts share: descriptor owner, process
// helpers, the control socket's messages and the simulator's own paths.
#ifndef CLUSTERSIM_UTIL_H
#define CLUSTERSIM_UTIL_H

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace clustersim {

// ---- The simulator's own paths ----------------------------------------
// Inside the state directory (on the machine's file system): the control
// socket, the supervisor's identity, and the mount point of the tmpfs that
// holds the nodes' writable layers (mounted only in the simulator's private
// mount namespace, so it is an empty directory from outside).
inline constexpr const char *kControlName = "control";
inline constexpr const char *kPidName = "supervisor.pid";
inline constexpr const char *kLogName = "supervisor.log";
inline constexpr const char *kScratchName = "nodes";
// Inside a node.
inline constexpr const char *kNodeTuqLog = "/var/log/clustersim-tuqmstr.log";
inline constexpr const char *kNodePath =
    "/usr/bin:/usr/sbin:/bin:/sbin:/usr/kw/sbin/cluster:/usr/kw/sbin/cluster/utilities";
// iproute2's `ip`: the first of these that exists.
const char *ip_command();
inline constexpr const char *kProcNet = "/proc/sys/net";
inline constexpr int kDaemonPort = 6191;

// Names of the hub side: bridge "br<k>", node i's port "n<i>e<k>".
std::string bridge_name(int net);
std::string hub_port(int node, int net);

// ---- Descriptors -------------------------------------------------------
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// ---- Processes ---------------------------------------------------------
// Exit status as a shell shows it: the code, or 128 + signal.
int exit_code(int status);

// Waits for a child at most timeout_ms; true and its status if it ended.
bool wait_child(pid_t pid, int timeout_ms, int &status);

// Ends a child: SIGTERM (unless `hard`), then SIGKILL after grace_ms.
// Returns its wait status, or -1.
int end_child(pid_t pid, int grace_ms, bool hard = false);

// Runs a program (absolute path) in the caller's namespaces with `input` on
// its standard input and output discarded; its error output is returned in
// `err`.  `before_exec` runs in the child first (may be null).  Returns the
// exit code (exit_code), 124 after timeout_ms, -1 if it could not start.
int run_program(const std::vector<std::string> &argv, const std::string &input,
                std::string &err, int timeout_ms, void (*before_exec)(void *) = nullptr,
                void *arg = nullptr);

// The start time of a process (field 22 of its stat file), or 0.
unsigned long long start_time(pid_t pid);

// ---- Files -------------------------------------------------------------
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text, int mode = 0644);
// mkdir -p; an empty string or a description of what failed.
std::string make_dirs(const std::string &path, int mode = 0755);
std::string errno_text(const std::string &what);

// ---- Control messages --------------------------------------------------
// One request per connection on a SOCK_SEQPACKET socket: one message with the
// words of the request separated by blanks; one answer message "<code> text"
// (code 0: done), which may carry descriptors.
bool send_message(int fd, const std::string &text, const std::vector<int> &fds = {});
// Receives one message within timeout_ms; descriptors land in `fds`.
bool receive_message(int fd, std::string &text, std::vector<Fd> *fds, int timeout_ms);
// Connects to the control socket of a state directory.
Fd connect_control(const std::string &state_dir, std::string &err);

// Splits on blanks.
std::vector<std::string> words(const std::string &text);

}  // namespace clustersim

#endif
