// Timer services and the one-second timer thread.
//
// The timer table is guarded by the node-table lock.  Daily and window
// timers keep `next_run` as a time of day and are re-armed when a new day
// begins; interval timers keep an absolute time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_util.h"

namespace {

constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr int kTodLength = 8;
constexpr const char *kSelfAudit = "selfaudit_run";

time_t system_clock() { return time(nullptr); }
void fork_and_exec(const timersvc *t);

timer_clock_fn clock_fn = system_clock;
timer_run_fn run_fn = fork_and_exec;

// Reading of the last tick or the last added timer. timer_tick compares the present time with it
// to notice midnight and a clock that was set back.
time_t previous_time = 0;
int previous_timeday = 0;
int prevday = -1;

enum class Kind { Daily, Window, Interval, Invalid };

// A period of 0 needs a start time and means once a day. A positive period is a window only when
// both bounds are 0 or more; with one bound missing it is a plain interval and the other bound is
// ignored.
Kind kind_of(int period, int start, int stop) {
    if (period < 0) return Kind::Invalid;
    if (period == 0) return start >= 0 ? Kind::Daily : Kind::Invalid;
    return start >= 0 && stop >= 0 ? Kind::Window : Kind::Interval;
}

// All three values come from one clock reading, so they cannot fall on different sides of
// midnight.
struct Clock {
    time_t now;
    int tod;   // seconds of the local day
    int wday;  // local weekday
};

Clock read_clock() {
    Clock c{clock_fn(), 0, 0};
    struct tm tm;
    localtime_r(&c.now, &tm);
    // 01:02:03 gives 3600 + 120 + 3 = 3723.
    c.tod = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    c.wday = tm.tm_wday;
    return c;
}

// A fixed-width text field of a record as a terminated string.
template <std::size_t N>
void field_text(char (&to)[N], const char *from, std::size_t width) {
    // A field that fills its whole width has no terminator, so the search stops at width. Text
    // longer than N - 1 is cut.
    std::size_t n = strnlen(from, width);
    if (n >= N) n = N - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

struct RecordView {
    char name[NLK_NODENAME_SIZE];
    char start_text[10];
    char stop_text[10];
    int start, stop, period;
};

RecordView view(const ORVEXtimersvc *r) {
    RecordView v{};
    field_text(v.name, r->name, sizeof r->name);
    field_text(v.start_text, r->start_timeofday, sizeof r->start_timeofday);
    field_text(v.stop_text, r->stop_timeofday, sizeof r->stop_timeofday);
    v.start = validate_tod(v.start_text);
    v.stop = validate_tod(v.stop_text);
    v.period = r->period;
    return v;
}

// Name, start, stop and period identify a timer. Command and arguments are left out, which lets
// add_timer_to_queue replace them in an existing entry.
bool same_timer(const timersvc *t, const RecordView &v) {
    return std::strcmp(t->name, v.name) == 0 && t->start_timeofday == v.start &&
           t->stop_timeofday == v.stop && t->period == v.period;
}

void free_entry(int i) {
    Free(timersvcs[i]);
    timersvcs[i] = nullptr;
}

// The child of a timer run only moves descriptors, sets its signal mask and
// runs the command.
void fork_and_exec(const timersvc *t) {
    // The descriptor limit and the log descriptors are fetched before fork: in the child of a
    // threaded process a stdio lock may be held by a thread that no longer exists.
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
    FILE *main_log = logfiles[NODELINKD_LOG].stream;
    FILE *diag_log = logfiles[NODELINKDDIAG_LOG].stream;
    int main_fd = main_log != nullptr ? fileno(main_log) : -1;
    int diag_fd = diag_log != nullptr ? fileno(diag_log) : -1;
    pid_t pid = fork();
    if (pid < 0) {
        log_perror(kMain, "fork", __FILE__, __LINE__);
        return;
    }
    if (pid > 0) return;
    // Output joins whatever descriptor 0 is, and errors go to the main log if it is open.
    dup2(0, 1);
    if (main_fd >= 0)
        dup2(main_fd, 2);
    // Closes what the command would otherwise inherit, such as the daemon's sockets, but keeps
    // both logs.
    for (int fd = 3; fd < max_fd; ++fd)
        if (fd != main_fd && fd != diag_fd) close(fd);
    // The signal mask survives exec. A command containing this text starts with nothing blocked;
    // the others keep the mask of the thread that forked.
    if (std::strstr(t->command, kSelfAudit) != nullptr) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    }
    // args goes over as a single argument and is not split at blanks: "-a -b" arrives as one
    // argv[1].
    if (t->args[0] != '\0')
        execlp(t->command, t->command, t->args, static_cast<char *>(nullptr));
    else
        execlp(t->command, t->command, static_cast<char *>(nullptr));
    // Reached only when exec failed. _exit leaves the stdio buffers copied from the parent
    // unflushed, so their text is not written twice.
    _exit(1);
}

}  // namespace

timersvc *timersvcs[NLK_MAX_TIMERS];
int uptime = 0;

void set_timer_clock(timer_clock_fn fn) { clock_fn = fn != nullptr ? fn : system_clock; }
void set_timer_runner(timer_run_fn fn) { run_fn = fn != nullptr ? fn : fork_and_exec; }

void clear_timers(void) {
    for (int i = 0; i < NLK_MAX_TIMERS; ++i)
        if (timersvcs[i] != nullptr) free_entry(i);
}

// "HH:MM:SS".  Hours above 23 are refused: such a time would never come.
int validate_tod(const char *text) {
    // No text is a valid answer, "no such bound", and is kept apart from malformed text, which the
    // callers refuse.
    if (text == nullptr || text[0] == '\0') return NLK_TOD_NONE;
    // Looking one character past the expected length is enough to tell a longer text from an exact
    // one.
    if (strnlen(text, kTodLength + 1) != kTodLength) return NLK_TOD_INVALID;
    auto digit = [&](int i, char hi) { return text[i] >= '0' && text[i] <= hi; };
    if (!digit(0, '2') || !digit(1, '9') || text[2] != ':' || !digit(3, '5') || !digit(4, '9') ||
        text[5] != ':' || !digit(6, '5') || !digit(7, '9'))
        return NLK_TOD_INVALID;
    int hours = (text[0] - '0') * 10 + (text[1] - '0');
    // The digit test lets 24 to 29 through, since it checks each position alone.
    if (hours > 23) return NLK_TOD_INVALID;
    int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    int seconds = (text[6] - '0') * 10 + (text[7] - '0');
    // The result lies between 0 and 86399, the latter for "23:59:59".
    return hours * 3600 + minutes * 60 + seconds;
}

// Returns 0 when a timer was added or refreshed, -1 when it was refused. It takes no lock itself,
// so the caller must hold the node-table lock.
int add_timer_to_queue(const ORVEXtimersvc *record) {
    RecordView v = view(record);
    if (v.start == NLK_TOD_INVALID) {
        log_printf(kMain, "%s: Invalid start time for time object = %s\n", "ERROR", v.name);
        return -1;
    }
    if (v.stop == NLK_TOD_INVALID) {
        log_printf(kMain, "%s: Invalid stop time for time object = %s\n", "ERROR", v.name);
        return -1;
    }
    // A window has to lie within one day: 22:00:00 to 06:00:00 is refused.
    if (v.start >= 0 && v.stop >= 0 && v.start >= v.stop) {
        log_printf(kMain, "%s: Start time is later than or equal to stop time for time object = %s\n",
                   "ERROR", v.name);
        return -1;
    }
    char command[NLK_TIMER_TEXT], args[NLK_TIMER_TEXT];
    field_text(command, record->command, sizeof record->command);
    field_text(args, record->args, sizeof record->args);

    bool refreshed = false;
    // Only command and arguments are replaced. next_run and done stay, so sending the same timer
    // again neither repeats nor delays a run.
    for (timersvc *t : timersvcs) {
        if (t == nullptr || !same_timer(t, v)) continue;
        std::memcpy(t->command, command, sizeof command);
        std::memcpy(t->args, args, sizeof args);
        refreshed = true;
    }
    if (refreshed) return 0;

    int slot = -1;
    for (int i = 0; i < NLK_MAX_TIMERS && slot < 0; ++i)
        if (timersvcs[i] == nullptr) slot = i;
    if (slot < 0) {
        log_printf(kMain, "%s: All %d timers were used\n", "ERROR", NLK_MAX_TIMERS);
        return -1;
    }

    Clock c = read_clock();
    previous_time = c.now;
    previous_timeday = c.tod;
    prevday = c.wday;

    int next_run = 0, done = 0;
    switch (kind_of(v.period, v.start, v.stop)) {
    case Kind::Window:
        if (c.tod < v.start) {
            next_run = v.start;
        } else if (c.tod <= v.stop) {
            // Inside the window the first run is due at once: for 08:00 to 12:00 added at 10:00,
            // next_run is 36000 and the next tick starts it.
            next_run = c.tod;
        } else {
            // The window is over for today; done keeps the timer quiet until timer_tick arms it
            // for a new day.
            next_run = v.start;
            done = 1;
        }
        break;
    case Kind::Interval:
        next_run = static_cast<int>(c.now + v.period);
        break;
    case Kind::Daily:
        next_run = v.start;
        // At exactly the start time the timer still runs today; one second later it waits for the
        // next day.
        done = c.tod > v.start ? 1 : 0;
        break;
    case Kind::Invalid:
        log_printf(kMain, "%s: Time object %s has invalid values start=%s, stop=%s, period=%d\n",
                   "ERROR", v.name, v.start_text, v.stop_text, v.period);
        return -1;
    }

    auto *t = static_cast<timersvc *>(Malloc(sizeof(timersvc)));
    if (t == nullptr) return -1;
    std::memcpy(t->name, v.name, sizeof t->name);
    t->period = v.period;
    t->next_run = next_run;
    t->start_timeofday = v.start;
    t->stop_timeofday = v.stop;
    t->done = done;
    t->function = nullptr;
    std::memcpy(t->command, command, sizeof command);
    std::memcpy(t->args, args, sizeof args);
    timersvcs[slot] = t;
    return 0;
}

// Takes the node-table lock itself, so it must not be called with that lock held. Returns 0 even
// if no timer has the name.
int remove_timer_from_queue(const ORVEXtimersvc *record) {
    RecordView v = view(record);
    lock_nodedata("Remove timer from queue");
    int best = -1, best_score = -1;
    for (int i = 0; i < NLK_MAX_TIMERS; ++i) {
        timersvc *t = timersvcs[i];
        if (t == nullptr || std::strcmp(t->name, v.name) != 0) continue;
        // Among timers of the same name the one agreeing in most fields goes. With start and stop
        // equal but another period the score is 2; a name alone scores 0 and still beats the
        // initial -1. A tie keeps the lower slot.
        int score = (t->start_timeofday == v.start) + (t->stop_timeofday == v.stop) +
                    (t->period == v.period);
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    if (best >= 0) free_entry(best);
    unlock_nodedata("Remove timer from queue");
    return 0;
}

// Makes the table match the list. Entries not listed go first, which frees their slots for new
// ones; listed entries keep their schedule because adding them again only refreshes them. A count
// of 0 empties the table. The caller holds the lock.
void process_timers(const ORVEXtimersvc *list, int count) {
    for (int i = 0; i < NLK_MAX_TIMERS; ++i) {
        if (timersvcs[i] == nullptr) continue;
        bool kept = false;
        for (int j = 0; j < count && !kept; ++j) kept = same_timer(timersvcs[i], view(&list[j]));
        if (!kept) free_entry(i);
    }
    for (int j = 0; j < count; ++j) add_timer_to_queue(&list[j]);
}

// Copies the timers due now into `due`, which needs room for NLK_MAX_TIMERS entries, and returns
// their number. The caller holds the node-table lock.
int timer_tick(timersvc *due) {
    Clock c = read_clock();
    // At midnight the time of day falls from 86399 to 0 while the absolute time grows, so only
    // new_day is set. Setting the clock from 10:00 back to 09:00 the same day sets both.
    bool moved_back = c.now < previous_time;
    bool new_day = c.tod < previous_timeday;
    if (new_day) log_printf(kMain, "Day time moved back\n");
    // The date itself changed (not only the clock set back within a day):
    // every daily and window timer is armed again for the new day, so that
    // one starting at 00:00:00 runs at the first tick after midnight.
    bool new_date = new_day && !moved_back && c.wday != prevday;
    previous_time = c.now;
    previous_timeday = c.tod;

    int count = 0;
    for (timersvc *t : timersvcs) {
        // A finished timer is looked at again only when the time of day has fallen, since only
        // then can it be armed anew.
        if (t == nullptr || (t->done && !new_day)) continue;
        bool run = false;
        switch (kind_of(t->period, t->start_timeofday, t->stop_timeofday)) {
        case Kind::Daily:
            if (new_date || (new_day && c.tod < t->start_timeofday)) {
                t->next_run = t->start_timeofday;
                t->done = 0;
            }
            if (c.tod < t->next_run) break;
            // Stops a second run after the clock is set back. A timer for 08:00 that has run, with
            // the clock going from 10:00 to 09:00, is not armed again; 32400 is past next_run
            // 28800, but run stays false.
            run = new_date || !new_day || c.tod <= t->start_timeofday;
            t->done = 1;
            break;
        case Kind::Interval:
            if (c.now >= t->next_run) {
                // When the clock was set back the period restarts from the new time without a run;
                // otherwise the timer would wait for the old absolute time to come round again.
                run = !moved_back;
                t->next_run = static_cast<int>(c.now + t->period);
            } else if (moved_back) {
                t->next_run = static_cast<int>(c.now + t->period);
            }
            break;
        case Kind::Window:
            if (new_date || (new_day && c.tod < t->start_timeofday)) {
                t->next_run = t->start_timeofday;
                t->done = 0;
            }
            if (c.tod < t->next_run) break;
            run = !(new_day && c.tod > t->stop_timeofday);
            // A next run beyond the stop time ends the day. From 08:00 to 09:00 with period 1500,
            // runs fall at 08:00, 08:25 and 08:50; 09:15 would be too late. A run exactly at the
            // stop time is allowed.
            if (c.tod + t->period > t->stop_timeofday) {
                t->next_run = t->start_timeofday;
                t->done = 1;
            } else {
                t->next_run = c.tod + t->period;
            }
            break;
        case Kind::Invalid:
            break;
        }
        if (run) {
            log_printf(kMain, "Activating timer = %s\n", t->name);
            // A copy by value, so it stays usable after the lock is released even if the table
            // entry is freed.
            due[count++] = *t;
        }
    }
    prevday = c.wday;
    return count;
}

void run_timers(const timersvc *due, int count) {
    for (int i = 0; i < count; ++i) run_fn(&due[i]);
}

void *timer_thread(void *) {
    pthread_detach(pthread_self());
    log_printf(kDiag, "Timer thread started\n");
    timersvc due[NLK_MAX_TIMERS];
    for (;;) {
        struct timespec left = {1, 0};
        // nanosleep stores the unslept time back into left, so a signal does not shorten the
        // second.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        ++uptime;
        lock_nodedata("");
        for (int i = 0; i < nr_nodes && nodes != nullptr; ++i) {
            nodedata *n = nodes[i];
            if (n == nullptr) continue;
            if (n->sock >= 0 && n->state == UP) ping(n);
            if (n->sock > 0 || n->state == WAITING) ping_p(n);
        }
        // Due timers are picked under the lock but started after its release, so forking does not
        // hold up other users of the table.
        int count = timer_tick(due);
        unlock_nodedata("");
        run_timers(due, count);
    }
    return nullptr;
}
