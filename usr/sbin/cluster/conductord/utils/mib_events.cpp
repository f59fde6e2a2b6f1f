// The event rows of the status report, from the availability log.
//
// The log's directory comes from the ORVEXlogs row "name =
// uptime_report.log"; the file is read here and the lines are picked here:
// no stored value ever reaches a shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>

#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "mib_dump.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace mibdump {

namespace {

// Applied only when a chosen line is copied out; the search for both marks looks at the whole
// line.
constexpr size_t kLineMax = 1023;  // characters of a line taken
// Both marks are arrays, not pointers, so that sizeof less 1 gives their length without the
// closing null: 13 for this one.
constexpr const char kEventMark[] = "umteventstart";
constexpr const char kSiteMark[] = "check_for_site";

// The directory of the availability log, "" when there is no row.
std::string log_directory() {
    // A std::string of its own, because vyrget is given a writable pointer to the criteria.
    std::string criteria = vyr::crit_equal("name", CL_UPTIME_LOG_NAME);
    int count = 0;
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), criteria.data(), &count);
    // Null and -1 both count as "no row", and neither may be freed.
    if (list == nullptr || list == reinterpret_cast<char *>(-1)) return {};
    const auto *row = reinterpret_cast<const ORVEXlogs *>(list);
    // The field is read up to its size at most, so a value that fills it without a closing null
    // stays within bounds. The copy has to be made before the list is freed.
    std::string dir(row->value, strnlen(row->value, sizeof row->value));
    std::free(list);
    return dir;
}

// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path) {
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    struct stat st {};
    // Only saves reallocations. The loop below reads until the end of the file, so a log that
    // grows after fstat is still taken in.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // End of file and a read error end the loop alike; what was read before an error is kept.
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return data;
}

// Compares by length because the lines are slices of the log and have no closing null.
bool contains(const char *p, size_t n, const char *word, size_t wn) {
    return memmem(p, n, word, wn) != nullptr;
}

}  // namespace

EventLines select_events(const char *data, size_t size) {
    EventLines out;
    // Positions instead of copies: only the lines that remain at the end are turned into strings.
    std::deque<std::pair<size_t, size_t>> last;  // offset and length of the last lines
    const char *end = data + size;
    const char *p = data;
    while (p < end) {
        // Jump to the next mark, then take the whole line around it.
        const char *mark =
            static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), kEventMark, sizeof kEventMark - 1));
        if (mark == nullptr) break;
        // Walks back to the line's first character. It stops at p at the latest, and p is always
        // the start of a line.
        const char *start = mark;
        while (start > p && start[-1] != '\n') --start;
        const char *stop = static_cast<const char *>(std::memchr(mark, '\n', static_cast<size_t>(end - mark)));
        // A last line without a newline runs to the end of the data.
        if (stop == nullptr) stop = end;
        size_t length = static_cast<size_t>(stop - start);
        if (!contains(start, length, kSiteMark, sizeof kSiteMark - 1)) {
            ++out.count;
            last.emplace_back(static_cast<size_t>(start - data), length);
            // The thirteenth line pushes out the oldest, so at most kMaxEvents positions are held
            // while `count` goes on rising.
            if (last.size() > static_cast<size_t>(kMaxEvents)) last.pop_front();
        }
        // Continues after the whole line, so a line with the mark in it twice counts once.
        p = stop + 1;
    }
    for (const auto &[offset, length] : last) out.last.emplace_back(data + offset, std::min(length, kLineMax));
    return out;
}

// The object is created before the log is read, so a missing row or unreadable log leaves an empty
// result that is not tried again. The pointer test has no lock and relies on the single thread.
const EventLines &event_lines() {
    static EventLines *lines = nullptr;
    if (lines == nullptr) {
        lines = new EventLines();  // kept for the process
        const std::string dir = log_directory();
        if (!dir.empty()) {
            const std::string data = read_file(dir + "/" + CL_UPTIME_LOG_NAME);
            *lines = select_events(data.data(), data.size());
        }
    }
    return *lines;
}

// 20 counted lines give 12, 5 give 5. This equals the size of `last`, because select_events keeps
// a line for each one counted until it holds kMaxEvents.
int clgeteventptr() {
    long n = event_lines().count;
    return static_cast<int>(n < kMaxEvents ? n : kMaxEvents);
}

// Prints the index of the newest row, not the number of rows: rows count from 0, so 12 rows give
// 11 and an empty log gives -1.
int print_event_ptr(Form form) {
    int p = clgeteventptr();
    if (form == Form::Named)
        std::printf("eventPtr.0 = %d\n", p - 1);
    else
        std::printf("%s.10.1.0 = %d\n", kMibRoot, p - 1);
    return 0;
}

int print_events(int clusterid) {
    struct Row {
        int id, node, net, time, count;
        std::string name;
    };
    const int p = clgeteventptr();
    const EventLines &lines = event_lines();
    std::vector<Row> rows;
    // Cannot wrap below zero, since clgeteventptr never exceeds the number of kept lines.
    size_t first = lines.last.size() - static_cast<size_t>(p);
    for (size_t i = first; i < lines.last.size(); ++i) {
        // Splits on blanks: two words are skipped, then month, day, time, year, event and node are
        // taken. "a b Jan 05 14:05:09 2024 umteventstart:node_up n1" gives event id 6 and node
        // name n1. Words missing at the end of a line stay empty.
        std::istringstream in(lines.last[i]);
        std::string skip1, skip2, month, day, time, year, event, node;
        in >> skip1 >> skip2 >> month >> day >> time >> year >> event >> node;
        // Cut before the lookup, so the id and the printed name come from the same text.
        if (node.size() > static_cast<size_t>(kNodeNameMax)) node.resize(kNodeNameMax);
        Row r;
        r.id = eventString2Id(event.c_str());
        r.node = nodeName2Id(clusterid, node.c_str());
        // No network is taken from the line, so every row has -1 here.
        r.net = -1;
        r.time = eventTime2Seconds(std::atoi(year.c_str()), month.c_str(), std::atoi(day.c_str()), time.c_str());
        // Taken before the row is added, which makes the first index 0.
        r.count = static_cast<int>(rows.size());
        r.name = node;
        rows.push_back(r);
    }
    if (static_cast<int>(rows.size()) != p)
        std::fprintf(stderr, "ERROR: eventCount %d != eventPtr %d\n", p, static_cast<int>(rows.size()));
    std::printf("eventPtr.0 = %d\n", p - 1);
    // One loop per column, because the report lists a whole column before the next one begins.
    for (const Row &r : rows) std::printf("eventId.%d = %d\n", r.count, r.id);
    for (const Row &r : rows) std::printf("eventNodeId.%d = %d\n", r.count, r.node);
    for (const Row &r : rows) std::printf("eventNetId.%d = %d\n", r.count, r.net);
    for (const Row &r : rows) std::printf("eventTime.%d = %d\n", r.count, r.time);
    for (const Row &r : rows) std::printf("eventCount.%d = %d\n", r.count, r.count);
    // The name is text from the log, so it goes through logtext as the stored texts of the other
    // tables do.
    for (const Row &r : rows) logtext::fprint_shown(stdout, "eventNodeName.%d = %s\n", r.count, r.name.c_str());
    return 0;
}

}  // namespace mibdump
