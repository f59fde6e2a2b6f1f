// Running one event: its steps, the children's arguments and environment,
// and the journal record of every step.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "clev.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "migcheck.h"

namespace {

constexpr char kStageNotify[] = "notify";
constexpr char kStagePre[] = "pre";
constexpr char kStageRecovery[] = "recovery";
constexpr char kStagePost[] = "post";
constexpr char kConfigTooLong[] = "config_too_long";
constexpr int kScriptAsksTooLong = 3;  // the event script's request for the config_too_long notification
constexpr char kCustomClass[] = "ORVEXcustom";
constexpr char kCustomEvents[] = "type = event";

char *text(const char *s) { return const_cast<char *>(s); }

// Sets a variable of the event environment; a refused entry leaves it as it
// was and the event goes on.  clev_putenv rewrites the name it is given,
// so it gets a copy.
void set_env(const char *name, const char *value) {
    std::string copy = name;
    (void)clev_putenv(copy.data(), text(value));
}

// Starts path with argv; the child's id, 0 when the migration check
// suppressed it, -1 when no child could be made (clev_errno 8).
pid_t start(char *path, char **argv) {
    if (migration_check(text("ROVT")) != 0) {
        dbprintf(0, catgets(get_catd(CL_EVENTS_CAT), 103, 1,
                            text("NODE BY NODE WARNING: Event %s has been suppressed by %s\n")),
                 path != nullptr ? path : "", "ROVT");
        return 0;
    }
    // fork, not vfork: vfork saves the copy of the page tables (about 0.1
    // ms a child) but puts the caller to sleep until the child has started,
    // one more wake-up a child, which on a busy node costs more than the copy.
    char **envp = environ;
    pid_t pid = fork();
    if (pid < 0) {
        clev_errno = CLEV_E_FORK;
        return -1;
    }
    if (pid == 0) {
        // The child gets standard input, output and error only: the
        // conversation with another node and the class files stay ours.
        if (close_range(3, UINT_MAX, 0) != 0)
            for (int fd = 3; fd < 1024; ++fd) close(fd);
        execve(path, argv, envp);
        _exit(1);
    }
    return pid;
}

// The words of one child's argument vector, kept alive for the call.
class Argv {
public:
    Argv(const char *arg0, std::initializer_list<const char *> before, const std::vector<char *> &args,
         std::initializer_list<const char *> after = {}) {
        v_.reserve(1 + before.size() + args.size() + after.size() + 1);
        v_.push_back(text(arg0));
        for (const char *w : before) v_.push_back(text(w));
        v_.insert(v_.end(), args.begin(), args.end());
        for (const char *w : after) v_.push_back(text(w));
        v_.push_back(nullptr);
    }
    char **get() { return v_.data(); }

private:
    std::vector<char *> v_;
};

// Splits a list at ",": its tokens of one or more characters, unchanged
// (blanks included).  The field itself is never touched.
std::vector<std::string> tokens(const char *list) {
    std::vector<std::string> out;
    std::string item;
    for (const char *p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!item.empty()) out.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item += *p;
        }
    }
    return out;
}

std::string field(const char *f, size_t width) { return std::string(f, strnlen(f, width)); }

// The custom event commands of the local repository, released when done.
struct Customs {
    ORVEXcustom *objects = nullptr;
    int count = 0;

    Customs() = default;
    void load() {
        char *list = vyrget(text(kCustomClass), text(kCustomEvents), &count);
        if (list == reinterpret_cast<char *>(-1) || list == nullptr) {
            count = 0;  // vyrget has reported a failure; every name is skipped
            return;
        }
        objects = reinterpret_cast<ORVEXcustom *>(list);
    }
    ~Customs() { std::free(objects); }
    Customs(const Customs &) = delete;
    Customs &operator=(const Customs &) = delete;

    // The first command of that name, in the order read.
    const ORVEXcustom *find(const std::string &name) const {
        for (int i = 0; i < count; ++i)
            if (field(objects[i].name, sizeof objects[i].name) == name) return &objects[i];
        return nullptr;
    }
};

// One event being run.
class Event {
public:
    Event(gvyr_t handle, char *name, std::vector<char *> args, const ORVEXevent &def)
        : handle_(handle), name_(name), args_(std::move(args)), def_(def) {}

    int run(int *result);

private:
    // The journal record: argument 0 the event name, then the subject, the
    // keyword, the event's arguments and the status when there is one.
    // Waited for; its status means nothing to the event.
    void journal(const std::string &subject, const char *keyword, const char *status = nullptr) {
        Argv argv(name_, {subject.c_str(), keyword}, args_,
                  status != nullptr ? std::initializer_list<const char *>{status}
                                    : std::initializer_list<const char *>{});
        (void)exec_cmd(text(CL_TRIGGER_JOURNAL_PROG), argv.get());
    }

    // EVENT_STAGE for a step, with the configuration directory; "" after it.
    static void stage(const char *value) {
        set_env(CL_ENV_EVENT_STAGE, value);
        set_env(CL_ENV_VYRDIR, CL_DEFAULT_VYRDIR);
    }
    static void stage_end() { set_env(CL_ENV_EVENT_STAGE, ""); }

    // The notify commands of a list, each recorded and started in the
    // background with `words` before the event's arguments.
    void notify(const char *list, std::initializer_list<const char *> words) {
        if (list[0] == '\0') return;
        stage(kStageNotify);
        for (const std::string &cmd : tokens(list)) {
            journal(cmd, "notify");
            Argv argv(cmd.c_str(), words, args_);
            (void)exec_cmd_back(text(cmd.c_str()), argv.get());
        }
        stage_end();
    }

    // The pre- or post-event commands of a list; 6 when the list names
    // commands and there is no custom event command at all, else 0.  A
    // command's non-zero status is remembered in failed_.
    int commands(const char *list, const char *keyword, const char *stage_word, const char *status_text) {
        if (list[0] == '\0') return 0;
        if (customs_.count == 0) return CLEV_E_VYR;
        for (const std::string &name : tokens(list)) {
            const ORVEXcustom *c = customs_.find(name);
            if (c == nullptr) continue;
            const std::string path = field(c->value, sizeof c->value);
            journal(name, keyword);
            stage(stage_word);
            Argv argv = status_text != nullptr ? Argv(path.c_str(), {name_, status_text}, args_)
                                               : Argv(path.c_str(), {name_}, args_);
            int status = exec_cmd(text(path.c_str()), argv.get());
            journal(name, "complete", std::to_string(status).c_str());
            stage_end();
            if (status != 0) failed_ = status;
        }
        return 0;
    }

    // The event script, with the recovery command and retries; sets
    // too_long_ when the script asked for the config_too_long notification.
    int script() {
        const std::string cmd = field(def_.cmd, sizeof def_.cmd);
        const std::string recv = field(def_.recv, sizeof def_.recv);
        // The library's own copy of the count: the stored one stays.  A
        // negative count (written by another program or read from another
        // node) means no retries, not 65,535 of them.
        int retries = def_.count;
        for (;;) {
            Argv argv(cmd.c_str(), {}, args_);
            int status = exec_cmd(text(cmd.c_str()), argv.get());
            if (status == kScriptAsksTooLong) {
                too_long_ = true;
                return 0;
            }
            if (status == 0 || retries <= 0 || recv.empty()) return status;
            stage(kStageRecovery);
            journal(recv, "recovery_command");
            Argv rargv(recv.c_str(), {name_}, args_);
            int recovered = exec_cmd(text(recv.c_str()), rargv.get());
            journal(recv, "complete", std::to_string(recovered).c_str());
            stage_end();
            if (recovered != 0) return status;
            --retries;
        }
    }

    // The completion notification and record.
    void complete(const std::string &status_text) {
        notify(def_.notify, {name_, "complete", status_text.c_str()});
        journal(name_, "complete", status_text.c_str());
    }

    gvyr_t handle_;
    char *name_;
    std::vector<char *> args_;
    ORVEXevent def_;
    Customs customs_;  // read when the pre-event commands are due
    int failed_ = 0;
    bool too_long_ = false;
};

int Event::run(int *result) {
    journal(name_, "start");
    notify(def_.notify, {name_, "start"});

    customs_.load();
    if (commands(def_.pre, "pre_event", kStagePre, nullptr) != 0) {
        // No custom event command at all: the event ends here with 6, but
        // the journal and the notify commands, told of the start, still
        // hear the end.
        complete(std::to_string(CLEV_E_VYR));
        clev_errno = CLEV_E_VYR;
        *result = CLEV_E_VYR;
        return CLEV_E_VYR;
    }
    int status = script();
    std::string status_text = std::to_string(status);
    if (commands(def_.post, "post_event", kStagePost, status_text.c_str()) != 0) {
        complete(std::to_string(CLEV_E_VYR));
        clev_errno = CLEV_E_VYR;
        *result = CLEV_E_VYR;
        return CLEV_E_VYR;
    }
    if (status == 0 && failed_ != 0) {
        status = failed_;
        status_text = std::to_string(status);
    }
    complete(status_text);
    if (too_long_) {
        int n = 0;
        ORVEXevent *ctl = clev_get(handle_, text(kConfigTooLong), &n);
        if (ctl != nullptr) {
            notify(ctl->notify, {"rg_error", "complete", status_text.c_str()});
            std::free(ctl);
        }
    }
    *result = status;
    return 0;
}

}  // namespace

extern "C" {

int clev_putenv(char *name, char *value) {
    const size_t n = name != nullptr ? std::strlen(name) : 0;
    const size_t v = value != nullptr ? std::strlen(value) : 0;
    if (n + v + 2 > CLEV_ENV_ENTRY_MAX) {
        clev_errno = CLEV_E_ENVSIZE;
        return CLEV_E_ENVSIZE;
    }
    for (char *p = name; p != nullptr && *p != '\0'; ++p)
        if (*p == '.' || *p == '/') *p = 'x';
    const char *val = value != nullptr ? value : "";
    char *current = name != nullptr ? std::getenv(name) : nullptr;
    if (current != nullptr && std::strlen(current) >= v) {
        std::memcpy(current, val, v + 1);
        return 0;
    }
    // Kept for the life of the process: the environment points into it.
    char *entry = static_cast<char *>(std::malloc(CLEV_ENV_ENTRY_MAX));
    if (entry == nullptr) {
        clev_errno = CLEV_E_NOMEM;
        return CLEV_E_NOMEM;
    }
    std::snprintf(entry, CLEV_ENV_ENTRY_MAX, "%s=%s", name != nullptr ? name : "", val);
    if (putenv(entry) != 0) {
        std::free(entry);
        clev_errno = CLEV_E_NOMEM;
        return CLEV_E_NOMEM;
    }
    return 0;
}

int exec_cmd(char *path, char **argv) {
    pid_t pid = start(path, argv);
    if (pid == 0) return 0;
    if (pid < 0) return CLEV_E_FORK;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;  // the child's end cannot be learnt: a failed step
    }
    if ((status & 0x7f) != 0) return -1;
    return (status >> 8) & 0xff;
}

int exec_cmd_back(char *path, char **argv) { return start(path, argv) < 0 ? CLEV_E_FORK : 0; }

int clev_call(gvyr_t handle, char *name, char **args, int *result) {
    return clev_run(handle, name, nullptr, args, result);
}

int clev_run(gvyr_t handle, char *name, const struct ORVEXevent *def, char **args, int *result) {
    int scratch = 0;
    if (result == nullptr) result = &scratch;
    if (name == nullptr || name[0] == '\0') {
        clev_errno = CLEV_E_NONAME;
        *result = CLEV_E_NONAME;
        return CLEV_E_NONAME;
    }
    try {
        std::vector<char *> argv;
        for (char **a = args; a != nullptr && *a != nullptr; ++a) argv.push_back(*a);
        // The children's vectors hold no more; refused before any step.
        if (argv.size() > CLEV_MAX_ARGS) {
            clev_errno = CLEV_E_INVALID;
            *result = CLEV_E_INVALID;
            return CLEV_E_INVALID;
        }
        ORVEXevent *read = nullptr;
        if (def == nullptr) {
            int count = 0;
            read = clev_get(handle, name, &count);
            if (read == nullptr) {
                *result = clev_errno;
                return clev_errno;
            }
            def = read;
        }
        Event event(handle, name, argv, *def);
        std::free(read);

        char var[32];
        for (size_t i = 0; i < argv.size(); ++i) {
            std::snprintf(var, sizeof var, CL_ENV_EVENT_ARG_FMT, static_cast<int>(i));
            set_env(var, argv[i]);
        }
        set_env(CL_ENV_EVENT_NAME, name);
        set_env(CL_ENV_EVENT_NUM_ARGS, std::to_string(argv.size()).c_str());
        set_env(CL_ENV_EVENT_FAILED, "FALSE");
        return event.run(result);
    } catch (const std::bad_alloc &) {
        clev_errno = CLEV_E_NOMEM;
        *result = CLEV_E_NOMEM;
        return CLEV_E_NOMEM;
    }
}

}  // extern "C"
