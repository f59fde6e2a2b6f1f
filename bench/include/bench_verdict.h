// The verdict of a benchmark's goal, one line a goal and the same form in
// every benchmark:
//
//   verdict: <what, its figure and the goal>: met
//   verdict: <what, its figure and the goal>: missed
//   verdict: <what, its figure and the goal, why not judged>: not judged
//
// bash bench/run_all.sh gathers these lines from every benchmark's output
// into its summary.  Header only; included by its path relative to the
// benchmark's source, so no target needs an include directory for it.
#ifndef BENCH_INCLUDE_BENCH_VERDICT_H
#define BENCH_INCLUDE_BENCH_VERDICT_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace benchverdict {

// Prints the line and returns `met`.
__attribute__((format(printf, 2, 3))) inline bool line(bool met, const char *fmt, ...) {
    std::fputs("verdict: ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf(": %s\n", met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

// A goal the run could not judge (its reference was no bound in this run),
// with the reason in the text: "verdict: <text>: not judged".
__attribute__((format(printf, 1, 2))) inline void not_judged(const char *fmt, ...) {
    std::fputs("verdict: ", stdout);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf(": not judged\n");
    std::fflush(stdout);
}

// The machine's load average over the last minute, as "/proc/loadavg"
// gives it ("?" where it cannot be read).
inline std::string load1() {
    char text[32] = "?";
    if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%31s", text) != 1) std::snprintf(text, sizeof text, "?");
        std::fclose(f);
    }
    return text;
}

// "met" or "missed", for a figure's own line.
inline const char *word(bool met) { return met ? "met" : "missed"; }

}  // namespace benchverdict

#endif
