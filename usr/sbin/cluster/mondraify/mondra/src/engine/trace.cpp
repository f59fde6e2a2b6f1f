// The debug trace (-T, -D).
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cluster_paths.h"
#include "log_text.h"
#include "mondra_globals.h"
#include "mondra_log.h"

namespace {

// Writes debug lines to a file that is opened at the first trace call made with global_debug or
// global_trace set. trace takes the process id and calls open_trace, which picks the path by role
// and log directory; the open file is then shared by later calls. Each line is flushed at once, so
// it is not left in a buffer if the process dies.
FILE *trace_file = nullptr;
pid_t trace_pid = 0;
std::string trace_path;  // chosen on the first trace, kept for the process

FILE *open_trace() {
    if (trace_path.empty()) {
        const char *dir = get_mondraify_logpath();
        bool remote = mondra_in_remote_role();
        if (dir != nullptr)
            trace_path = std::string(dir) + "/" + (remote ? MONDRA_DAEMON_DEBUG_LOG_FILE : MONDRA_DEBUG_LOG_FILE);
        else
            trace_path = std::string(MONDRA_DEFAULT_LOG_DIR) + "/" +
                         (remote ? MONDRA_EARLY_DAEMON_DEBUG_LOG_FILE : MONDRA_DEBUG_LOG_FILE);
    }
    FILE *f = std::fopen(trace_path.c_str(), "w+");
    if (f == nullptr) return nullptr;
    std::fputs(mondra_in_remote_role() ? "MONDRAIFY COLLECTOR DAEMON/CORRECTIVE ACTION CLIENT\n"
                                       : "MONDRAIFY PANU SESSION/COMMAND LINE\n",
               f);
    std::fputs(std::string(55, '-').append("\n").c_str(), f);
    std::fclose(f);
    // The first open empties the file and writes the heading; reopening in append mode makes later
    // writes go to the end.
    return std::fopen(trace_path.c_str(), "a+b");
}

}  // namespace

extern "C" void trace(const char *function, int line, const char *format, ...) {
    if (!global_debug && !global_trace) return;
    // After a failed open the pointer stays null, so the next call tries again.
    if (trace_file == nullptr) {
        trace_pid = getpid();
        trace_file = open_trace();
        if (trace_file == nullptr) return;
    }
    std::fprintf(trace_file, "%d| %s[%d]: ", static_cast<int>(trace_pid), function ? function : "", line);
    // Much of what is traced came in a peer's request: escaped.
    va_list ap;
    va_start(ap, format);
    const std::string text = logtext::format_escaped(format, ap);
    va_end(ap);
    std::fputs(text.c_str(), trace_file);
    std::fflush(trace_file);
}
