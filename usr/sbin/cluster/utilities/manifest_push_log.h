// manifest_push's messages while the nodes are served side by side.
//
// Each node's exchange runs in a thread of its own.  Its messages keep the
// order a node-after-node run would give: those of the first node not yet
// finished go straight to the utility log, the others wait in their node's
// queue until every node before it has finished.  A node's queue can also
// be dropped (a run that aborts because of an earlier node never speaks of
// the nodes after it).  Outside a node thread every message goes straight
// to the log.
#ifndef MANIFEST_PUSH_LOG_H
#define MANIFEST_PUSH_LOG_H

#include <cerrno>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cl_msgcat.h"
#include "clutils_log.h"

namespace pushlog {

class NodeLog {
public:
    explicit NodeLog(std::size_t nodes) : queued_(nodes), done_(nodes, false), dropped_(nodes, false) {}

    void emit(std::size_t node, std::function<void()> line) {
        std::lock_guard<std::mutex> g(mu_);
        if (dropped_[node]) return;
        if (node == current_) line();
        else queued_[node].push_back(std::move(line));
    }
    // The node's exchange is over: the nodes after it may speak.
    void finish(std::size_t node) {
        std::lock_guard<std::mutex> g(mu_);
        done_[node] = true;
        while (current_ < done_.size() && done_[current_]) {
            ++current_;
            if (current_ < done_.size()) flush(current_);
        }
    }
    // Forgets what the node said and will say.
    void drop(std::size_t node) {
        std::lock_guard<std::mutex> g(mu_);
        dropped_[node] = true;
        queued_[node].clear();
    }

private:
    void flush(std::size_t node) {
        for (auto &line : queued_[node]) line();
        queued_[node].clear();
    }

    std::mutex mu_;
    std::size_t current_ = 0;
    std::vector<std::vector<std::function<void()>>> queued_;
    std::vector<bool> done_, dropped_;
};

// The ordered log and node index of the calling thread (none outside).
inline thread_local NodeLog *t_log = nullptr;
inline thread_local std::size_t t_node = 0;
// Lines held back for the moment (see Held).
inline thread_local std::vector<std::function<void()>> *t_hold = nullptr;

// Where a line goes: held back, the thread's node queue, or the log.
inline void put(std::function<void()> line) {
    if (t_hold != nullptr) t_hold->push_back(std::move(line));
    else if (t_log != nullptr) t_log->emit(t_node, std::move(line));
    else line();
}

// Holds the calling thread's lines back from its construction to stop(),
// until replay() (or its end) lets them go on.
class Held {
public:
    Held() : outer_(t_hold) { t_hold = &lines_; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        stop();
        replay();
    }
    void stop() {
        if (t_hold == &lines_) t_hold = outer_;
    }
    void replay() {
        stop();
        for (auto &line : lines_) put(std::move(line));
        lines_.clear();
    }

private:
    std::vector<std::function<void()>> *outer_;
    std::vector<std::function<void()>> lines_;
};

// Arguments kept by value until the line is written: texts are copied.
template <class T>
T keep(T v) {
    return v;
}
inline std::string keep(const char *s) { return s != nullptr ? s : ""; }
inline std::string keep(char *s) { return s != nullptr ? s : ""; }
template <class T>
const T &pass(const T &v) {
    return v;
}
inline const char *pass(const std::string &s) { return s.c_str(); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... A>
void say(bool error, int number, const char *format, A... args) {
    auto line = [=, ... kept = keep(args)] {
        if (error) clutils_log_err(CLUTILS_CAT_SET, number, format, pass(kept)...);
        else clutils_log_msg(CLUTILS_CAT_SET, number, format, pass(kept)...);
    };
    put(line);
}
#pragma GCC diagnostic pop

// clutils_log_perror with the errno of the moment.
inline void perror(const char *what) {
    if (t_log == nullptr && t_hold == nullptr) {
        clutils_log_perror(what);
        return;
    }
    const int err = errno;
    put([err, text = std::string(what)] {
        errno = err;
        clutils_log_perror(text.c_str());
    });
    errno = 0;
}

}  // namespace pushlog

#endif
