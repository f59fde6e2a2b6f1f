// What the tape resource commands (reel_create, reel_edit, reel_delete,
// reel_show) share: the field limits of ORVEXtape, the checks of option
// values, and the criteria of a tape and of the group rows that name it.
// Messages go to standard error.
#ifndef CLREEL_H
#define CLREEL_H

#include <cstring>
#include <string>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace clreel {

// The widths the too-long message names; a value may hold one less.
inline constexpr int kNameWidth = sizeof(ORVEXtape::tape_resource_name);   // 33
inline constexpr int kDescriptionWidth = sizeof(ORVEXtape::description);  // 256
inline constexpr int kPathWidth = sizeof(ORVEXtape::device_name);         // 1024 (device, scripts)
inline constexpr int kDirectoryWidth = 4096;                              // the -o directory

// The resource kind of the group rows that name a tape.
inline constexpr const char *kTapeRows = "SHARED_TAPE_RESOURCES";

// A tape name: it fits, and it follows the user-defined name rule with '-'
// allowed.  False after the message.
inline bool name_ok(const char *progname, const char *name) {
    if (!clcmd::fits(progname, name, kNameWidth)) return false;
    if (ver_chk_user_defined_names(name, 1) == 0) return true;
    clcmd::rsay(stderr, 0, "%s: Illegal name [%s]. Names must begin with a letter, and consist of only\nletters, "
                                "digits, '_', and '-'.\n",
                 progname, name);
    return false;
}

// A synchronous flag: 0 stays 0, any other number is 1 (text that is no
// number reads as 0).
inline int16_t flag_of(const char *value) { return std::atoi(value) != 0 ? 1 : 0; }

inline std::string tape_crit(const std::string &name) { return vyr::crit_equal("tape_resource_name", name); }

// The group rows that name the tape (every tape row when name is NULL).
inline std::string rows_crit(const char *name) {
    std::string crit = std::string("name = ") + kTapeRows;
    if (name != nullptr) crit += " AND " + vyr::crit_equal("value", name);
    return crit;
}

}  // namespace clreel

#endif
