// Database application checks: rows 76, 77 and 78 over collectors 47, 36
// and 38, the readers of the application assistant's metadata and the
// readers of the node lines.
//
// The node lines come from the nodes: every field is read within its width
// (a longer one is cut and its line still read), never into a fixed buffer
// by an unbounded conversion.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_field.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "db_internal.h"
#include "mondra_ca.h"
#include "mondra_collectors.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_rq7.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Room of a criterion, its terminating NUL included.
constexpr size_t kCritRoom = 256;
// Lines of the collector results are read in pieces of this size.
constexpr int kLineRoom = 1024;

const char kMeta[] = "ORVEXqa_metadata";

// While set, the readers read the node's own configuration.
bool g_own_config = false;

// The objects of a class, from the run's configuration or the node's own.
template <typename T>
MondraObjects<T> objects(const char *cls, const std::string &criteria) {
    // Both ways give the same kind of object list, so the readers need not know which
    // configuration they are on. The second way copies its texts first, because nvyrget takes
    // writable strings.
    if (!g_own_config) return MondraObjects<T>(cls, criteria.c_str());
    std::string c = cls, crit = criteria, dir = CL_DEFAULT_VYRDIR;
    int count = 0;
    char *r = nvyrget(c.data(), dir.data(), crit.data(), &count);
    return MondraObjects<T>(r, count);
}

// A criterion that fits its room, else a trace line and false.
bool fits(const std::string &criteria, const char *who, const char *complaint) {
    // The limit leaves a place for the NUL: 255 characters fit and 256 do not. Callers give up on
    // false instead of searching with a shortened criterion.
    if (criteria.size() < kCritRoom) return true;
    trace(who, __LINE__, "%s", complaint);
    return false;
}

const char kSearchTooLong[] = "Search query exceeded MAX_VYRI_CRIT\n";
const char kQueryTooLong[] = "Query length exceeded MAX_VYRI_CRIT\n";

bool empty(const char *s) { return s == nullptr || s[0] == '\0'; }

// Copy of a fixed-width text element.
using clfield::text_of;

char *dup_text(const std::string &s) { return strdup(s.c_str()); }

// Runs over the lines of a node's collector result.
template <typename F>
void for_each_line(global_data *gd, int node, int collector, F f) {
    char buf[kLineRoom];
    // The callback returns true to go on and false to stop, and stopping ends only the lines of
    // this node and collector. Each line is passed as its own string, so the callback may keep it
    // after the buffer is reused.
    for (int off = 0; (off = mondra_dgets(gd, buf, off, sizeof buf, node, collector)) > 0;)
        if (!f(std::string(buf))) return;
}

const char *node_of(global_data *gd, int i) {
    // A node without data or without a name gives an empty text, so callers can build strings from
    // the result without a check.
    const char *n = gd->nodedata[i] ? gd->nodedata[i]->nodename : nullptr;
    return n ? n : "";
}

// The length passed is that of the text without its terminating NUL.
void pack_text(int id, const std::string &s) { CA_pack_data(id, s.c_str(), static_cast<int>(s.size())); }

}  // namespace

namespace mondra_rq7 {

// Up to `n` fields separated by ':' as "%[^:]" reads them: a field is the
// characters before the next ':' and the first empty field ends the read;
// each field is cut to its width.
std::vector<std::string> split_fields(const std::string &line, const std::vector<size_t> &widths) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t k = 0; k < widths.size(); ++k) {
        size_t colon = line.find(':', at);
        size_t end = colon == std::string::npos ? line.size() : colon;
        // An empty field ends the read, so the number of fields returned tells how far the line
        // was good. "a::c" gives one field, and "a:b:" gives two.
        if (end == at) break;
        // Only the stored copy is cut. The next field starts after the colon found in the full
        // line, so an overlong field does not shift the ones behind it.
        out.push_back(line.substr(at, std::min(end - at, widths[k])));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return out;
}

// Reads identifier, run level, action and command, and counts in fields how many were read before
// the first one that did not fit. Callers must check that count, since a return in the middle
// leaves the later members as they were constructed.
InittabLine read_inittab_line(const std::string &line) {
    InittabLine e;
    size_t colon = line.find(':');
    size_t end = colon == std::string::npos ? line.size() : colon;
    if (end == 0) return e;
    e.identifier = line.substr(0, std::min(end, INITTAB_ID_MAX));
    e.fields = 1;
    if (colon == std::string::npos) return e;
    // "%d": blanks, a sign, at least one digit.
    size_t at = colon + 1;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) negative = line[at++] == '-';
    size_t digits = at;
    long long v = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
        // Digits stop being added once v has reached INT_MAX, but they are still skipped so that
        // the colon behind them is found. The last step taken is below INT_MAX times ten plus
        // nine, which a long long holds with ease.
        if (v < INT_MAX) v = v * 10 + (line[at] - '0');
        ++at;
    }
    // A sign without digits is no number, so the line ends with one field. An entry with an empty
    // run level, as in "id::respawn:cmd", stops here too.
    if (at == digits) return e;
    if (v > INT_MAX) v = INT_MAX;
    // The value was limited before the sign is applied, so the result lies between -INT_MAX and
    // INT_MAX and the cast cannot overflow.
    e.runlevel = static_cast<int>(negative ? -v : v);
    e.fields = 2;
    // The colon must follow the digits directly. "x:2:respawn:cmd" goes on to the action, while
    // "x:2a:respawn:cmd" keeps two fields.
    if (at >= line.size() || line[at] != ':') return e;
    ++at;
    colon = line.find(':', at);
    end = colon == std::string::npos ? line.size() : colon;
    if (end == at) return e;
    e.action = line.substr(at, std::min(end - at, INITTAB_ACTION_MAX));
    e.fields = 3;
    if (colon == std::string::npos) return e;
    at = colon + 1;
    // "%s": the first word after blanks.
    static const char *blanks = " \t\r\n\v\f";
    size_t b = line.find_first_not_of(blanks, at);
    if (b == std::string::npos) return e;
    size_t w = line.find_first_of(blanks, b);
    // Arguments of the command are dropped: "/usr/bin/prog -a" leaves "/usr/bin/prog". A colon
    // inside the word stays, because only blanks end it.
    e.command = line.substr(b, std::min((w == std::string::npos ? line.size() : w) - b, INITTAB_COMMAND_MAX));
    e.fields = 4;
    return e;
}

bool is_fwc_respawn(const InittabLine &e) {
    // Three fields are required because the action is the third, while a missing command does not
    // matter. Both comparisons ignore case, so "FWC" with "Respawn" matches too.
    return e.fields >= 3 && strcasecmp(e.identifier.c_str(), "fwc") == 0 && strcasecmp(e.action.c_str(), "respawn") == 0;
}

RhostLine read_rhost_line(const std::string &line) {
    // There is one width for each target in the array below, so split_fields can never return more
    // fields than there are places to put them. Members beyond the returned count keep their
    // initial value.
    std::vector<std::string> f = split_fields(
        line, {RHOST_TYPE_MAX, RHOST_FIELD_MAX, RHOST_FIELD_MAX, RHOST_FIELD_MAX, RHOST_FIELD_MAX, RHOST_FIELD_MAX});
    RhostLine r;
    r.fields = static_cast<int>(f.size());
    std::string *to[] = {&r.type, &r.instance, &r.host, &r.user, &r.owner, &r.rest};
    for (size_t i = 0; i < f.size(); ++i) *to[i] = f[i];
    return r;
}

VarLine read_var_line(const std::string &line) {
    std::vector<std::string> f = split_fields(line, {RHOST_FIELD_MAX, VAR_NAME_MAX, VAR_VALUE_MAX});
    VarLine v;
    // The count tells a missing value from a present one. "inst1:NAME:" gives two fields, since
    // the empty value ends the read.
    v.fields = static_cast<int>(f.size());
    std::string *to[] = {&v.instance, &v.variable, &v.value};
    for (size_t i = 0; i < f.size(); ++i) *to[i] = f[i];
    return v;
}

// Remembers the earlier setting instead of assuming it was off, so scopes may be nested and an
// inner one ending does not switch the outer one off. The flag is global and so acts on all
// readers that go through objects().
OwnConfigScope::OwnConfigScope() : was_(g_own_config) { g_own_config = true; }
OwnConfigScope::~OwnConfigScope() { g_own_config = was_; }

// Goes from the instance to its group and then to the service labels of that group. All labels are
// returned, while mondra_rq7_get_service_ip_for_instance accepts only a single one. An empty list
// also stands for an instance without a group.
std::vector<std::string> service_labels_of_instance(const std::string &instance) {
    std::vector<std::string> labels;
    char *rg = nullptr;
    std::string inst = instance;
    if (mondra_rq7_get_rg_for_instance(inst.data(), &rg) != 1) return labels;
    std::string crit = "name = SERVICE_LABEL and " + vyr::crit_equal("group", rg);
    // The group name was allocated by the lookup and is already copied into the criterion, so it
    // is freed here, before the returns that follow.
    std::free(rg);
    if (!fits(crit, "service_labels_of_instance", kQueryTooLong)) return labels;
    MondraObjects<ORVEXresource> rows = objects<ORVEXresource>("ORVEXresource", crit);
    for (const ORVEXresource &r : rows) labels.push_back(text_of(r.value));
    return labels;
}

}  // namespace mondra_rq7

extern "C" {

int mondra_rq7_is_configured(void) {
    // The first answer is kept for the life of the process. Later calls neither search again nor
    // notice a change of the configuration or of the flag that selects it.
    static int read = 0, count = 0;
    if (read == 0) {
        MondraObjects<ORVEXqa_metadata> rows =
            objects<ORVEXqa_metadata>(kMeta, "name = QUILLASSIST_ID and value = RQ7_8.0");
        count = rows.count;
        read = 1;
        trace("mondra_rq7_is_configured", __LINE__, "count = %d\n", count);
    }
    return count > 0 ? 1 : 0;
}

int mondra_rq7_is_instance_configured(char *instance) {
    std::string crit = "name = INSTANCE_NAME and " + vyr::crit_equal("value", instance);
    // A name too long to search for is reported as not configured.
    if (!fits(crit, "mondra_rq7_is_instance_configured", kSearchTooLong)) return 0;
    return objects<ORVEXqa_metadata>(kMeta, crit).count > 0 ? 1 : 0;
}

char *mondra_rq7_get_appid_for_instance(char *instance) {
    // The result lives in this buffer and the next successful call overwrites it. Callers must use
    // or copy it before asking for another instance, and must not free it.
    static char appid[257];
    if (empty(instance)) return nullptr;
    std::string crit = "name = INSTANCE_NAME and " + vyr::crit_equal("value", instance);
    // A criterion cut to its room would end inside its quoted value and
    // match nothing.
    if (crit.size() >= kCritRoom) return nullptr;
    MondraObjects<ORVEXqa_metadata> rows = objects<ORVEXqa_metadata>(kMeta, crit);
    // When several rows match, the first one is used.
    if (rows.count == 0) return nullptr;
    std::snprintf(appid, sizeof appid, "%s", text_of(rows.list[0].application_id).c_str());
    return appid;
}

// Takes two steps: the instance name gives the application id, and the id together with the name
// selects the row. The text returned is a fresh copy that the caller frees. Null stands for an
// empty argument, an unknown instance, a missing row or no memory.
char *mondra_rq7_get_metadata(char *instance, char *name) {
    if (empty(instance) || empty(name)) return nullptr;
    const char *appid = mondra_rq7_get_appid_for_instance(instance);
    if (appid == nullptr) return nullptr;
    std::string crit = vyr::crit_equal("application_id", appid) + " and " + vyr::crit_equal("name", name);
    if (!fits(crit, "mondra_rq7_get_metadata", kQueryTooLong)) return nullptr;
    MondraObjects<ORVEXqa_metadata> rows = objects<ORVEXqa_metadata>(kMeta, crit);
    if (rows.count == 0) return nullptr;
    return dup_text(text_of(rows.list[0].value));
}

// On success the caller owns the array and its strings and releases them with
// mondra_rq7_free_array. No matching application is also a success, with a count of 0 and an array
// that still has to be freed.
int mondra_rq7_get_configured_applications(char ***pppAppIds, int *pCount) {
    if (pppAppIds == nullptr || pCount == nullptr) return 0;
    *pppAppIds = nullptr;
    *pCount = 0;
    MondraObjects<ORVEXqa_metadata> rows =
        objects<ORVEXqa_metadata>(kMeta, "name = QUILLASSIST_ID and value = RQ7_8.0");
    // The extra element leaves a null pointer after the last id and keeps the request above zero
    // bytes when there are no rows.
    auto **ids = static_cast<char **>(std::calloc(static_cast<size_t>(rows.count) + 1, sizeof(char *)));
    if (ids == nullptr) {
        std::perror("malloc failure: ");
        return 0;
    }
    for (int i = 0; i < rows.count; ++i) {
        ids[i] = dup_text(text_of(rows.list[i].application_id));
        if (ids[i] == nullptr) {
            std::perror("malloc failure: ");
            // Only the i copies made before the failing one are freed, along with the array. The
            // outputs still hold null and 0 from the start of the function.
            mondra_rq7_free_array(&ids, i);
            return 0;
        }
    }
    *pppAppIds = ids;
    *pCount = rows.count;
    return 1;
}

char *mondra_rq7_get_instance_for_application(char *appid) {
    // Shared by all calls, as in mondra_rq7_get_appid_for_instance. A caller that collects several
    // names has to copy each before the next call.
    static char instance[1025];
    if (empty(appid)) return nullptr;
    std::string crit = vyr::crit_equal("application_id", appid) + " and name = INSTANCE_NAME";
    if (!fits(crit, "mondra_rq7_get_instance_for_application", kQueryTooLong)) return nullptr;
    MondraObjects<ORVEXqa_metadata> rows = objects<ORVEXqa_metadata>(kMeta, crit);
    if (rows.count == 0) return nullptr;
    std::snprintf(instance, sizeof instance, "%s", text_of(rows.list[0].value).c_str());
    return instance;
}

// Lists one instance for each configured application, in the same order. An application without an
// instance name leaves a null element, so the count is that of the applications and callers must
// skip nulls.
int mondra_rq7_get_configured_instances(char ***pppInstances, int *pCount) {
    if (pppInstances == nullptr || pCount == nullptr) return 0;
    *pppInstances = nullptr;
    *pCount = 0;
    char **apps = nullptr;
    int count = 0;
    if (mondra_rq7_get_configured_applications(&apps, &count) != 1) return 0;
    auto **list = static_cast<char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (list == nullptr) {
        std::perror("malloc failure: ");
        mondra_rq7_free_array(&apps, count);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const char *inst = mondra_rq7_get_instance_for_application(apps[i]);
        // The copy is needed because the name sits in a static buffer that the next pass
        // overwrites.
        list[i] = inst ? strdup(inst) : nullptr;
    }
    mondra_rq7_free_array(&apps, count);
    *pppInstances = list;
    *pCount = count;
    return 1;
}

int mondra_rq7_free_array(char ***pppElements, int count) {
    if (pppElements == nullptr || *pppElements == nullptr) return 1;
    // Elements may be null, since free ignores a null pointer. The caller's pointer is cleared at
    // the end, so a second call on the same variable does nothing.
    for (int i = 0; i < count; ++i) std::free((*pppElements)[i]);
    std::free(*pppElements);
    *pppElements = nullptr;
    return 1;
}

// The group is the one whose qa_key equals the application id of the instance. Returns 1 with a
// copy that the caller frees, otherwise 0.
int mondra_rq7_get_rg_for_instance(char *instance, char **rg) {
    if (rg == nullptr) return 0;
    const char *appid = mondra_rq7_get_appid_for_instance(instance);
    if (appid == nullptr) return 0;
    std::string crit = vyr::crit_equal("qa_key", appid);
    if (!fits(crit, "mondra_rq7_get_rg_for_instance", kQueryTooLong)) return 0;
    MondraObjects<ORVEXgroup> groups = objects<ORVEXgroup>("ORVEXgroup", crit);
    // Exactly one group must match. With none or several there is no clear owner, and the caller's
    // pointer is left untouched.
    if (groups.count != 1) return 0;
    *rg = dup_text(text_of(groups.list[0].group));
    return *rg != nullptr ? 1 : 0;
}

// Returns 1 only when the group of the instance has exactly one service label, in a copy the
// caller frees. If the group lookup fails the output is not written at all, so the caller should
// start with a null pointer.
int mondra_rq7_get_service_ip_for_instance(char *instance, char **service_ip) {
    if (service_ip == nullptr) return 0;
    char *rg = nullptr;
    if (mondra_rq7_get_rg_for_instance(instance, &rg) != 1) return 0;
    std::string crit = "name = SERVICE_LABEL and " + vyr::crit_equal("group", rg);
    std::free(rg);
    *service_ip = nullptr;
    if (!fits(crit, "mondra_rq7_get_service_ip_for_instance", kQueryTooLong)) return 0;
    MondraObjects<ORVEXresource> rows = objects<ORVEXresource>("ORVEXresource", crit);
    if (rows.count != 1) return 0;
    *service_ip = dup_text(text_of(rows.list[0].value));
    return *service_ip != nullptr ? 1 : 0;
}

// Reads each node's inittab lines and reports an error for each entry that is_fwc_respawn accepts.
// A match also starts the corrective action, and nodes without a match are logged as passed.
void ver_rq7_fwc(global_data *gd) {
    if (mondra_rq7_is_configured() == 0) return;
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const std::string node = node_of(gd, i);
        ver_logmsg(7675, "Validating node: %s does not have the fault watch coordinator enabled in /etc/inittab: ",
                   node.c_str());
        // Set by the callback so that the pass is logged once after the last line, and only if no
        // line has logged a failure.
        bool failed = false;
        for_each_line(gd, i, COLLECTOR_FILE_ETC_INITTAB, [&](const std::string &line) {
            if (!mondra_rq7::is_fwc_respawn(mondra_rq7::read_inittab_line(line))) return true;
            failed = true;
            ver_log_pass_fail(0);
            ver_error(7668, "The Fault Watch Coordinator on node: %s is enabled.\nPlease disable the FWC by running "
                            "the qbootedit command for the fwc service\nand specifying off for the action.\n",
                      node.c_str());
            // The node name is packed before the action is invoked.
            pack_text(CA_PACKED_MAIN_QUERY_NODENAME, node);
            CA_invoke_main(CORRECTIVE_ACTION_RQ7_FWC, 0);
            return true;
        });
        if (!failed) ver_log_pass_fail(1);
    }
}

// For each instance with a single service label, searches the lines of all nodes for an entry that
// admits that label and the owner. If there is none, the warning depends on whether some node
// returned lines for the instance, which shows that its home directory was readable there.
void ver_rq7_instance_rhosts(global_data *gd) {
    if (mondra_rq7_is_configured() == 0) return;
    char **instances = nullptr;
    int count = 0;
    if (mondra_rq7_get_configured_instances(&instances, &count) != 1) return;
    for (int k = 0; k < count; ++k) {
        char *inst = instances[k];
        if (inst == nullptr) continue;
        char *label = nullptr;
        // A failed lookup leaves the label null, so going on to the next instance loses no memory.
        if (mondra_rq7_get_service_ip_for_instance(inst, &label) != 1 || label == nullptr) continue;
        bool found = false;
        int owner_node = -1;
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            for_each_line(gd, i, COLLECTOR_COMMAND_RQ7_RHOSTS, [&](const std::string &line) {
                mondra_rq7::RhostLine r = mondra_rq7::read_rhost_line(line);
                // Two fields are enough to tell whose line this is. A line without host and user
                // goes on with those texts empty, fails the comparison below and so still marks
                // the node.
                if (r.fields < 2 || r.instance != inst || r.type != "RHOST") return true;
                // Lines of the instance mean its home is mounted here.
                if ((r.host != label && r.host != "+") || (r.user != r.owner && r.user != "+")) {
                    owner_node = i;
                    return true;
                }
                if (r.host == "+" && r.user == "+")
                    ver_warning(7685, "The .rhosts file for RQ7 KMW instance: %s has the entry '+ +', which is a\n"
                                      "security risk allowing all users from any host to rsh into the node where\n"
                                      "the RQ7 instance is running.\nIt is advised that this entry be removed, and "
                                      "replaced with the following\nentry: '%s %s'.\n",
                                inst, label, r.owner.c_str());
                found = true;
                // This ends the lines of the current node only, and the loop over the nodes goes
                // on.
                return false;
            });
        }
        if (!found) {
            char *home = mondra_rq7_get_metadata(inst, const_cast<char *>("HOME_FILESYSTEM"));
            char *user = mondra_rq7_get_metadata(inst, const_cast<char *>("USER_NAME"));
            // A missing row shows as an empty text.
            const char *h = home ? home : "", *u = user ? user : "";
            if (owner_node < 0) {
                ver_warning(7703, "ORVEX is unable to determine if the .rhosts file for instance: %s is\nproperly "
                                  "configured.\nThe RQ7 instance home directory: %s is not mounted on any of the\n"
                                  "participating nodes in the instance resource group.\n\nPlease check to ensure "
                                  "the entry '%s %s' is added to the .rhosts file\nThen re-run verification and "
                                  "synchronization with the instance home directory\nmounted on one of the "
                                  "participating nodes of the instance resource group.\n",
                            inst, h, label, u);
            } else {
                ver_warning(7683, "The service IP label %s for RQ7 KMW instance %s is not in the\n.rhosts file in "
                                  "the instance home directory %s.\n\nPlease add the .rhosts entry '%s %s' in the "
                                  "RQ7 KMW instance home\ndirectory, then re-run verification.\n",
                            label, inst, h, label, u);
                // Without a home directory there is no file to repair.
                if (home != nullptr) {
                    // The entry is limited to 1,023 characters before it is packed.
                    std::string entry = (std::string(label) + " " + inst).substr(0, 1023);
                    pack_text(CA_PACKED_RQ7_RHOST_ENTRY, entry);
                    pack_text(CA_PACKED_RQ7_RHOST_INSTANCE_HOMEDIR, home);
                    pack_text(CA_PACKED_RQ7_RHOST_INSTANCE, inst);
                    pack_text(CA_PACKED_MAIN_QUERY_NODENAME, node_of(gd, owner_node));
                    CA_invoke_main(CORRECTIVE_ACTION_RQ7_RHOSTS, 0);
                }
            }
            // Both copies are freed only here, because h and u point into them and the warnings
            // above still use them. Either may be null.
            std::free(home);
            std::free(user);
        }
        std::free(label);
    }
    mondra_rq7_free_array(&instances, count);
}

// Reports each configured instance whose RQ7AUTOSTART variable is switched on at a node. A node
// passes only when none of its lines led to an error.
void ver_rq7_autostart(global_data *gd) {
    if (mondra_rq7_is_configured() == 0) return;
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const std::string node = node_of(gd, i);
        ver_logmsg(7674, "Validating instances on node: %s are not set to autostart: ", node.c_str());
        bool failed = false;
        for_each_line(gd, i, COLLECTOR_COMMAND_RQ7VARS_APPLY, [&](const std::string &line) {
            mondra_rq7::VarLine v = mondra_rq7::read_var_line(line);
            // All three fields are needed. A variable with an empty value is read as two fields
            // and is skipped here, as are all other variables.
            if (v.fields < 3 || v.variable != "RQ7AUTOSTART") return true;
            // Only YES and ON count as switched on, in upper or lower case.
            // "inst1:RQ7AUTOSTART:on" goes on to the next test, while values such as "NO" or "OFF"
            // end here.
            if (strcasecmp(v.value.c_str(), "YES") != 0 && strcasecmp(v.value.c_str(), "ON") != 0) return true;
            // Instances the cluster does not manage may start at boot, so they are passed over
            // without a message.
            if (mondra_rq7_is_instance_configured(v.instance.data()) != 1) return true;
            failed = true;
            ver_log_pass_fail(0);
            ver_error(7669, "The RQ7 Instance %s is set to restart at system reboot on node: %s\nPlease turn off the "
                            "autostart feature by setting the RQ7 instance environment\nvariable RQ7AUTOSTART=NO\n\n"
                            "The variable can be set by running the command: rq7set -i %s RQ7AUTOSTART=OFF\nas the "
                            "instance owner.\n",
                      v.instance.c_str(), node.c_str(), v.instance.c_str());
            char *home = mondra_rq7_get_metadata(v.instance.data(), const_cast<char *>("HOME_FILESYSTEM"));
            // The corrective action is given the home directory, so without one it is not started.
            // The error above has been reported either way.
            if (home != nullptr) {
                pack_text(CA_PACKED_MAIN_QUERY_NODENAME, node);
                pack_text(CA_PACKED_RQ7_FILESYSTEM, home);
                pack_text(CA_PACKED_RQ7_INSTANCE, v.instance);
                CA_invoke_main(CORRECTIVE_ACTION_RQ7_AUTOSTART, 0);
                std::free(home);
            }
            return true;
        });
        if (!failed) ver_log_pass_fail(1);
    }
}

}  // extern "C"
