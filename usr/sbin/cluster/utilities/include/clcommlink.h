// What the communication link and adapter commands share (circuit_admin,
// linecard_admin and the SNA link resource commands dlc_*): the relaxed
// name rule, the attribute checks of both families, blank-separated lists,
// the device rule of adapters, the directory report and the removal of a
// link with its detail rows.  Messages go to standard error.  Not
// thread-safe (the catalogue and the object database are process-wide).
#ifndef CLCOMMLINK_H
#define CLCOMMLINK_H

#include <string>
#include <vector>

#include "clcmd.h"
#include "orvex_classes.h"

namespace clcommlink {

// Field widths less one: what a value may hold.
inline constexpr size_t kNameMax = sizeof(ORVEXcommlink::link_name) - 1;       // 32
inline constexpr size_t kListMax = sizeof(ORVEXcommlink::adapter_names) - 1;   // 256
inline constexpr size_t kX25PortMax = sizeof(ORVEXx25::port_name) - 1;         // 8
inline constexpr size_t kSnaNameMax = 8;   // one port or link station, and a DLC profile

// The severity of a failed check.
inline constexpr int kFault = 4;

enum Mode { kOptional = 0, kRequired = 1, kForbidden = 2 };

// A text of catalogue "clcommlink.cat", set 1, that takes no value (a
// message with values: clcmd::say with CL_CLCOMMLINK_CAT, set 1).
const char *plain(const char *text);

// isValidName: every character an ASCII letter, digit, '.', '-' or '_'; the
// empty text and NULL are valid.
bool valid_name(const char *value);

// The blank-separated words of a list (NULL: none).
std::vector<std::string> words(const char *list);
// True when a word occurs more than once.
bool has_duplicates(const std::vector<std::string> &names);

// The checks of one run: every fault is reported, the highest severity is
// kept; a database failure ends the run (the caller returns 255 after the
// database's text, which the check has printed).
struct Checks {
    int severity = 0;
    bool db_failed = false;
    void fault() { severity = kFault; }
    bool ok() const { return severity == 0 && !db_failed; }
};

// circuit_admin's validate_param: mode, the maximum length, the name rule
// and text of the attribute, and for "DLC", "local_nua" and "x25_port" the
// uniqueness read (skipped when `stored`: the value the link already has).
void check_link_param(const char *prog, Checks &ck, const char *value, const char *attr, Mode mode, size_t max,
                      bool stored = false);

// linecard_admin's validate_param: mode, the minimum and maximum lengths,
// then the rule of the attribute ("port_number", "allowable_links_name",
// "driver_name", "node_name" with its ORVEXnode read, "name", "vyrdir").
void check_adapter_param(const char *prog, Checks &ck, const char *value, const char *attr, Mode mode, size_t min,
                         size_t max);

// The device rule of adapters: "hdlc" or "twd" followed by one or more
// digits.
bool device_valid(const char *device);
// A device whose name begins with "twd" (it has ports '0' to '3').
bool is_twd(const std::string &device);

// The multi-call programs under a name they do not know: the list of their
// names, status 1.
int invalid_program_name(const char *prog, const char *const (&names)[4]);

// The directory refused (-D, VYRDIR or the default): the text that says
// where it came from, then the database's.
void report_path(const clcmd::Command &cmd);
// Opens ORVEXcommadapter: true, or false after the text and the database's.
bool open_adapters(const clcmd::Command &cmd);

// "link_name = '<name>'".
std::string link_crit(const std::string &name);

// Reads the rows of one link (or of a criterion) into out: 0, -1 when the
// read failed.
int read_links(const std::string &crit, std::vector<ORVEXcommlink> &out);

// ---- The SNA link resources (dlc_create, dlc_edit, dlc_delete, dlc_show) ----
// Links of the type "snatop" whose name is their DLC profile's.
inline constexpr const char *kSnaTop = "snatop";
inline constexpr int kMaxProfiles = 16;

// The values of dlc_create and dlc_edit: -n, -p, -l, -v (other options
// are ignored).  The usage without -n or with an operand; a -p, -l or -v
// longer than its field is refused.  A status, or -1 to go on.
struct DlcValues {
    const char *name = nullptr, *ports = nullptr, *stations = nullptr, *service = nullptr;
};
int dlc_values(const clcmd::Command &cmd, DlcValues &out);

// "svc_type = 'snatop'", with " and link_name = '<name>'" when name is given.
std::string snatop_crit(const char *name);
// A profile name under the relaxed rule: true, or false after
// "%s: The object name %s is invalid.\n" (clresource.cat).
bool dlc_name_ok(const char *prog, const char *name);
// At most 8 characters: true, or false after
// "%s: The object name %s is too long.\n" (clresource.cat).
bool dlc_name_fits(const char *prog, const char *name);
// "Communication Link [%s] does not exist.\n" (clresource.cat); status 1.
int dlc_missing(const char *name);

}  // namespace clcommlink

#endif
