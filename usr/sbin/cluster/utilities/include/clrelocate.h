// What the move-request programs (relocate_test, relocate_apply) share: the
// marker rows, the counted messages of "utilities.cat" set 4, the option
// errors and the selection of a configuration directory.
//
// Every message goes to standard error with the program name first and is
// flushed at once; error() counts it.  Not thread-safe.
#ifndef CLRELOCATE_H
#define CLRELOCATE_H

#include <string>

#include "clcmd.h"

namespace clrelocate {

inline constexpr const char *kStickyMarker = "STICKY_LOCATION_REQUEST";
inline constexpr const char *kTransientMarker = "TRANSIENT_LOCATION_REQUEST";
inline constexpr const char *kStickyLocation = "STICKY_LOCATION";
inline constexpr const char *kDefaultDest = "**default**";
inline constexpr const char *kStopDest = "**stop**";
// The markers as the commit reads them (a bare pattern) and as both
// programs remove them (a quoted one); the criteria parser takes both.
inline constexpr const char *kMarkersBare = "name LIKE *_LOCATION_REQUEST";
inline constexpr const char *kMarkersQuoted = "name LIKE '*_LOCATION_REQUEST'";

// Usage status of both programs.
inline constexpr int kUsageStatus = 2;

class Reporter {
public:
    explicit Reporter(const char *progname) : prog_(progname) {}
    const char *prog() const { return prog_.c_str(); }
    // -p: the name used in messages and the usage text from now on.
    void rename(const char *name) {
        prog_ = name;
        renamed_ = true;
    }
    bool renamed() const { return renamed_; }
    int errors() const { return errors_; }

    // Message `number` of set 4 with the program name as first argument;
    // counted as an error.
    void error(int number, const char *text, ...) __attribute__((format(printf, 3, 4)));
    // The same, not counted (warnings).
    void note(int number, const char *text, ...) __attribute__((format(printf, 3, 4)));
    // The usage text (message `number`: "%s%s ...") with the program name
    // and, after -p, ": <own name>"; counted.
    void usage(int number, const char *text, const char *own_name);
    // An option letter refused by getopt (cmd option '?'): message 50 for
    // an unknown letter, 51 for a missing argument, then the usage text.
    // Returns kUsageStatus.
    int option_error(const clcmd::Option &o, const char *optstring, int usage_number, const char *usage_text,
                     const char *own_name);

private:
    std::string prog_;
    bool renamed_ = false;
    int errors_ = 0;
};

// Selects dir as the configuration directory; a path that is not a
// directory, or one the database refuses: message 33 with the reason, false.
bool select_dir(Reporter &r, const std::string &dir);

// The database's text of the last failure.
inline const char *db_text() { return clcmd::db_text(); }

}  // namespace clrelocate

#endif
