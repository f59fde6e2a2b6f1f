// The shared checks of the communication link and adapter commands.
#include "clcommlink.h"

#include <cstring>
#include <sstream>

namespace clcommlink {

namespace {

// Explicit ranges keep the answer independent of the locale, unlike isalnum, which may accept
// accented letters.
bool letter_or_digit(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The uniqueness reads of circuit_admin's attributes.
struct Unique {
    const char *attr;
    Class *cls;
    const char *element;
    const char *taken;
    const char *read_failed;
};

// An attribute and the database field it is checked against can differ in name, as x25_port and
// port_name do. Attributes without an entry here are not checked for uniqueness. Each taken text
// must hold exactly one %s, for the value.
const Unique kUnique[] = {
    {"DLC", &ORVEXsna_CLASS, "dlc", "DLC [%s] already exists in ORVEXsna VYR. \nDuplicate values are not allowed.\n",
     "Failed to read ORVEXsna VYR. \n"},
    {"local_nua", &ORVEXx25_CLASS, "local_nua",
     "Local_nua [%s] already exists in ORVEXx25 VYR. \nDuplicate values are not allowed.\n",
     "Failed to read ORVEXx25 VYR. \n"},
    {"x25_port", &ORVEXx25_CLASS, "port_name",
     "X25 Port name [%s] already exists in ORVEXx25 VYR. \nDuplicate values are not allowed.\n",
     "Failed to read ORVEXx25 VYR. \n"},
};

// The name-rule text of each attribute of circuit_admin.
struct Invalid {
    const char *attr;
    const char *text;
};

const Invalid kInvalid[] = {
    {"DLC", "DLC name [%s] is invalid.\n"},
    {"local_nua", "Local NUA [%s] is invalid.\n"},
    {"network_id", "Network ID [%s] is invalid.\n"},
    {"sna_ports", "SNA Port name [%s] is invalid.\n"},
    {"link_stations", "Linkstation name [%s] is invalid.\n"},
    {"adapter_names", "Adapter name [%s] is invalid.\n"},
    {"x25_port", "X.25 Port name '%s' is invalid."},
    {"link_name", "Link name [%s] is invalid.\n"},
};

// Mode checks both families share: false when the value goes no further
// (absent, or a fault printed).
bool mode_passes(const char *prog, Checks &ck, const char *value, const char *attr, Mode mode) {
    if (value == nullptr) {
        // An absent value is a fault only in required mode. In the other modes the check ends
        // quietly, and the false result means there is nothing more to look at.
        if (mode == kRequired) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Attribute '%s' not specified on command line.\n", prog, attr);
            ck.fault();
        }
        return false;
    }
    if (mode == kForbidden) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Attribute '%s' is forbidden in this context.\n", prog, attr);
        ck.fault();
        return false;
    }
    return true;
}

}  // namespace

const char *plain(const char *text) { return clcmd::label(CL_CLCOMMLINK_CAT, 1, 0, text); }

// A null or empty value contains no forbidden character and passes; a minimum length is a separate
// check in check_adapter_param. "en-0.a_b" passes, "en 0" and "en/0" do not.
bool valid_name(const char *value) {
    for (const char *p = value; p != nullptr && *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!letter_or_digit(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
}

// Splits at white space, line ends included, and ignores repeated blanks. A null list is the same
// as an empty one.
std::vector<std::string> words(const char *list) {
    std::vector<std::string> out;
    std::istringstream in(list != nullptr ? list : "");
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool has_duplicates(const std::vector<std::string> &names) {
    // Each name is compared with those after it, so a pair is looked at once; for lists of a few
    // names this needs no sorting or set. The comparison is case-sensitive.
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j]) return true;
    return false;
}

// The checks run from cheap to costly: mode, length, characters, then the database. The first
// fault ends the function, so one value gives one message. stored skips the uniqueness read, which
// would otherwise find the object's own entry.
void check_link_param(const char *prog, Checks &ck, const char *value, const char *attr, Mode mode, size_t max,
                      bool stored) {
    if (!mode_passes(prog, ck, value, attr, mode)) return;
    size_t len = std::strlen(value);
    if (len > max) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Attribute '%s' too long; length is %d, max is %d.\n", prog, attr,
                     static_cast<int>(len), static_cast<int>(max));
        ck.fault();
        return;
    }
    if (!valid_name(value)) {
        const char *text = nullptr;
        // The text found here is used as the format, so an entry in kInvalid must take exactly one
        // string. Attributes without an entry get the general message with both name and value.
        for (const Invalid &i : kInvalid)
            if (std::strcmp(i.attr, attr) == 0) text = i.text;
        if (text != nullptr)
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, text, value);
        else
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Parameter [%s] is passed an invalid name [%s].\n", attr, value);
        ck.fault();
        return;
    }
    if (stored) return;
    for (const Unique &u : kUnique) {
        if (std::strcmp(u.attr, attr) != 0) continue;
        // The class varies with the table entry, so the objects are read as raw bytes and only
        // their count is used.
        std::vector<char> rows;
        int count = 0;
        if (clcmd::read_objects(u.cls, vyr::crit_equal(u.element, value).c_str(), rows, count) != 0) {
            clcmd::catputs(stderr, CL_CLCOMMLINK_CAT, 1, 0, u.read_failed);
            std::fprintf(stderr, "%s\n", clcmd::db_text());
            // A failed read says nothing about the value, so it is recorded separately from a
            // fault of the user's input.
            ck.db_failed = true;
            return;
        }
        if (count > 0) {
            clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, u.taken, value);
            ck.fault();
        }
    }
}

// Shares the mode check with check_link_param, but adds a lower length limit and a rule per
// attribute. Both limits are inclusive, and an attribute not named in the chain below passes once
// its length is right.
void check_adapter_param(const char *prog, Checks &ck, const char *value, const char *attr, Mode mode, size_t min,
                         size_t max) {
    if (!mode_passes(prog, ck, value, attr, mode)) return;
    size_t len = std::strlen(value);
    if (len < min) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Value passed for %s is too small([%s])\n", attr, value);
        ck.fault();
        return;
    }
    if (len > max) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "Value '%s' is too long. \n", value);
        ck.fault();
        return;
    }
    const std::string a = attr;
    const char *invalid = nullptr;
    if (a == "port_number") {
        if (value[0] < '0' || value[0] > '3') invalid = "Port number [%s] is invalid. Must be 0 - 3\n";
    } else if (a == "allowable_links_name") {
        if (!valid_name(value)) invalid = "Link name [%s] is invalid.\n";
    } else if (a == "driver_name") {
        // The general name rule is tested first, then the device form, so "hdlc0" passes and
        // "ent0" fails.
        if (!valid_name(value) || !device_valid(value)) invalid = "Device name [%s] is invalid.\n";
    } else if (a == "name") {
        if (!valid_name(value)) invalid = "Adapter name [%s] is invalid.\n";
    } else if (a == "node_name") {
        if (!valid_name(value)) {
            invalid = "Node name [%s] is invalid.\n";
        } else {
            // The database is asked only after the name has passed the character test. A failed
            // read returns at once with db_failed set, so that it is not reported as an unknown
            // node.
            std::vector<ORVEXnode> rows;
            if (clcmd::read_objects(&ORVEXnode_CLASS, vyr::crit_equal("name", value).c_str(), rows) != 0) {
                std::fprintf(stderr, "%s\n", clcmd::db_text());
                ck.db_failed = true;
                return;
            }
            if (rows.empty()) invalid = "Node Name [%s], is not defined as a part of this cluster.\n";
        }
    }
    // The branches only choose a text; printing and counting the fault happen here once. Each text
    // must take the value as its single %s.
    if (invalid != nullptr) {
        clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, invalid, value);
        ck.fault();
    }
}

bool device_valid(const char *device) {
    for (const char *kind : {"hdlc", "twd"}) {
        size_t n = std::strlen(kind);
        // The kind alone is not a device, so at least one more character must follow: "twd" fails
        // here and "twd1" goes on. device[n] is read only after the prefix has matched, which
        // keeps the index inside the text.
        if (std::strncmp(device, kind, n) != 0 || device[n] == '\0') continue;
        const char *p = device + n;
        while (*p >= '0' && *p <= '9') ++p;
        // The number must reach the end of the text, so "hdlc12" is accepted and "hdlc1a" is not.
        if (*p == '\0') return true;
    }
    return false;
}

// With a start position of 0, rfind can match only at the beginning, so this is a prefix test. It
// does not look at what follows; device_valid does.
bool is_twd(const std::string &device) { return device.rfind("twd", 0) == 0; }

// The parameter type ties the function to lists of exactly four names; another length does not
// compile.
int invalid_program_name(const char *prog, const char *const (&names)[4]) {
    std::string list;
    for (const char *n : names) list += std::string("\t") + n + "\n";
    // The names are the program's own text, their line ends theirs.
    clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Invalid command name;  must be one of the following:\n%s", prog, "");
    std::fputs(list.c_str(), stderr);
    return clcmd::kInvalid;
}

void report_path(const clcmd::Command &cmd) {
    using Source = clcmd::Command::Source;
    clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Cannot set VYR path to %s", cmd.progname(), cmd.repository().c_str());
    const Source s = cmd.repository_source();
    // The first message ends without a line break, so one of these endings has to follow at once
    // to complete the sentence. The database's own text comes last, on its own line.
    std::fputs(s == Source::option        ? plain(", as specified by command line.\n")
               : s == Source::environment ? plain(", as specified by environment variable.\n")
                                          : plain(", as specified by default.\n"),
               stderr);
    std::fprintf(stderr, "%s\n", clcmd::db_text());
}

bool open_adapters(const clcmd::Command &cmd) {
    // A failed open is reported as the pointer value -1 and not as null, so a plain null test
    // would miss it.
    if (vyr_open_class(&ORVEXcommadapter_CLASS) != reinterpret_cast<Class *>(-1)) return true;
    clcmd::say(stderr, CL_CLCOMMLINK_CAT, 1, 0, "%s: Error opening class '%s' VYR in directory '%s'.\n", cmd.progname(),
                 "ORVEXcommadapter", cmd.repository().c_str());
    std::fprintf(stderr, "%s\n", clcmd::db_text());
    return false;
}

std::string link_crit(const std::string &name) { return vyr::crit_equal("link_name", name); }

int read_links(const std::string &crit, std::vector<ORVEXcommlink> &out) {
    // An empty criteria string is handed on as a null pointer, not as an empty text.
    return clcmd::read_objects(&ORVEXcommlink_CLASS, crit.empty() ? nullptr : crit.c_str(), out);
}

// A result of -1 means that the values are usable; another result is the exit status. The fields
// point at the option arguments without copying them, and a letter given twice keeps its last
// argument.
int dlc_values(const clcmd::Command &cmd, DlcValues &out) {
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': out.name = o.arg; break;
            case 'p': out.ports = o.arg; break;
            case 'l': out.stations = o.arg; break;
            case 'v': out.service = o.arg; break;
            default: break;  // ignored
        }
    }
    // The name is mandatory, and words left over after the options are refused.
    if (out.name == nullptr || !cmd.operands().empty()) return cmd.usage();
    // The three optional values share one limit, the size of the ports field. The name is not
    // measured here; dlc_name_fits does that.
    for (const char *v : {out.ports, out.stations, out.service})
        if (v != nullptr && !clcmd::fits(cmd.progname(), v, sizeof(ORVEXsna::ports))) return clcmd::kInvalid;
    return -1;
}

// A null name selects by service type alone; a given name narrows this to the one link.
std::string snatop_crit(const char *name) {
    std::string crit = vyr::crit_equal("svc_type", kSnaTop);
    if (name != nullptr) crit += " and " + link_crit(name);
    return crit;
}

bool dlc_name_ok(const char *prog, const char *name) {
    if (valid_name(name)) return true;
    clcmd::rsay(stderr, 0, "%s: The object name %s is invalid.\n", prog, name);
    return false;
}

// The name is measured as it was typed, in bytes, and a length equal to kSnaNameMax is still
// accepted. It must not be null, as strlen reads it directly.
bool dlc_name_fits(const char *prog, const char *name) {
    if (std::strlen(name) <= kSnaNameMax) return true;
    clcmd::rsay(stderr, 0, "%s: The object name %s is too long.\n", prog, name);
    return false;
}

// Prints the message and supplies the exit status together, so a command can return this call
// directly.
int dlc_missing(const char *name) {
    clcmd::rsay(stderr, 0, "Communication Link [%s] does not exist.\n", name);
    return clcmd::kInvalid;
}

}  // namespace clcommlink
