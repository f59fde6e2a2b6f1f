// The report forms of bundlestate_show: state and policy words, node and
// site columns, priority overrides and timers, and the default, short,
// verbose/policy, application-state, action and debug forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bundlestate.h"
#include "cl_vyrget.h"
#include "clreadcf.h"
#include "log_text.h"

namespace bundlestate {

namespace {

// Pairs a bit pattern with the word the reports show for it. State 0 marks the end of a table, so
// 0 cannot have a word of its own. The array holds 32 characters and the terminator, and a longer
// literal does not compile.
struct rm_state_entry {
    int state;
    char state_string[33];
};

// The order of the rows decides: a state with several bits set takes the
// word of the earliest row whose bits it holds.  Each ends with state 0.
const rm_state_entry primary_state_table[] = {
    {RG_ONLINE_STATE, "ONLINE"},
    {RG_UNKNOWN_STATE, "UNKNOWN"},
    {RG_ACQUIRING_STATE, "ACQUIRING"},
    {RG_RELEASING_STATE, "RELEASING"},
    {RG_UNMANAGED_STATE, "UNMANAGED"},
    {RG_OFFLINE_DUE_TO_FALLOVER, "OFFLINE due to fallover"},
    {RG_OFFLINE_DUE_TO_PARENT_OFFLINE, "OFFLINE due to parent offline"},
    {RG_OFFLINE_DUE_TO_LACK_OF_NODE, "OFFLINE due to lack of node"},
    {RG_ERROR_STATE, "ERROR"},
    {RG_ERROR_STATE | RG_OFFLINE_STATE, "ERROR"},
    {RG_TEMP_ERROR_STATE, "TEMPORARY ERROR"},
    {RG_OFFLINE_STATE, "OFFLINE"},
    {0, ""},
};

// getPrimaryStateStr looks words up here for the short form, but extractPrimaryState still picks
// the row from primary_state_table. A state present there and absent here would get no word, and
// extractPrimaryStateStr would then show it as OFFLINE, so the rows of the two tables have to be
// kept in step.
const rm_state_entry primary_state_for_short_output_table[] = {
    {RG_ONLINE_STATE, "ONLINE"},
    {RG_UNKNOWN_STATE, "UNKNOWN"},
    {RG_ACQUIRING_STATE, "ACQUIRING"},
    {RG_RELEASING_STATE, "RELEASING"},
    {RG_UNMANAGED_STATE, "UNMANAGED"},
    {RG_OFFLINE_DUE_TO_FALLOVER, "OFFLINE due to fallover"},
    {RG_OFFLINE_DUE_TO_PARENT_OFFLINE, "OFFLINE due to parent offline"},
    {RG_OFFLINE_DUE_TO_LACK_OF_NODE, "OFFLINE due to lack of node"},
    {RG_ERROR_STATE, "ERROR"},
    {RG_ERROR_STATE | RG_OFFLINE_STATE, "ERROR"},
    {RG_TEMP_ERROR_STATE, "TEMPORARY ERROR"},
    {RG_OFFLINE_STATE, "OFFLINE"},
    {0, ""},
};

// There is no row for an offline secondary. A node without one of these bits yields -1 from
// extractSecondaryState, and getStateString takes that as the signal to use the primary state
// instead.
const rm_state_entry secondary_state_table[] = {
    {RG_ONLINE_SECONDARY_STATE, "ONLINE SECONDARY"},
    {RG_UNMANAGED_SECONDARY_STATE, "UNMANAGED SECONDARY"},
    {RG_ACQUIRING_SECONDARY_STATE, "ACQUIRING SECONDARY"},
    {RG_RELEASING_SECONDARY_STATE, "RELEASING SECONDARY"},
    {RG_ERROR_SECONDARY_STATE, "ERROR SECONDARY"},
    {RG_TEMP_ERROR_SECONDARY_STATE, "TEMPORARY ERROR SECONDARY"},
    {0, ""},
};

// Maps a policy code, as the group's configuration holds it, to the phrase the verbose form
// prints.
struct PolicyWord {
    const char *code;
    const char *word;
};

// One list serves the startup, fallover, fallback and site policies, so a code must be unique
// across the four kinds. getLongName walks it by range, so it needs no end row.
const PolicyWord policy_words[] = {
    {"OHN", "Online On Home Node Only"},
    {"OFAN", "Online On First Available Node"},
    {"OUDP", "Online Using Distribution Policy"},
    {"OAAN", "Online On All Available Nodes"},
    {"FNPN", "Fallover To Next Priority Node In The List"},
    {"FUDNP", "Fallover Using Dynamic Node Priority"},
    {"BO", "Bring Offline (On Error Node Only)"},
    {"FBHPN", "Fallback To Higher Priority Node In The List"},
    {"NFB", "Never Fallback"},
    {"PPS", "Prefer Primary Site"},
    {"OES", "Online On Either Site"},
    {"OBS", "Online On Both Sites"},
    {"ignore", "ignore"},
};

// Returns the state value of the first row whose bits are all set in state, or -1 when no row
// fits. With the primary table, 6 (ONLINE 2 and OFFLINE 4) gives 2, because ONLINE stands earlier,
// and 516 (512 and 4) gives 4, because no row tests the 512 flag.
int extract(const rm_state_entry *table, int state, const char *header) {
    const bool debug = run_state().debug;
    if (debug) std::fputs(header, stderr);
    for (const rm_state_entry *row = table; row->state != 0; ++row) {
        // The debug trace goes to stderr, so the report on stdout stays the same with debugging
        // on.
        if (debug)
            std::fprintf(stderr, "%s(%d)  &  %d = %d\n", row->state_string, row->state, state,
                         state & row->state);
        // The comparison is with the whole row value, not just nonzero: a row made of two bits
        // must find both of them in state.
        if ((state & row->state) == row->state) return row->state;
    }
    if (debug) std::fputs("\n\n", stderr);
    return -1;
}

// Looks for an exact value rather than testing bits, so the caller must pass what extract returned
// and not a raw state. The word lies in a static table and is never freed; NULL means no row,
// which is also the answer for -1.
const char *word_of(const rm_state_entry *table, int value) {
    for (const rm_state_entry *row = table; row->state != 0; ++row)
        if (row->state == value) return row->state_string;
    return nullptr;
}

// The entries of a reply: those before the first with an empty node name.
template <typename Entry>
int entry_count(const Entry *entries) {
    // Works for the states of an information reply and the actions of an action reply alike. The
    // bound is tested before the name is read, so a completely full array is not overrun, and
    // entries after a gap are not counted.
    int n = 0;
    while (n < CLRM_MAX_NODES && entries[n].node_name[0] != '\0') ++n;
    return n;
}

// A text field of the manager's, which may lack its terminator, as the
// forms show it: the manager's text never ends a line of the report nor
// starts one of its own, so its control characters come escaped (an
// ordinary name is unchanged).  Comparisons with a name of ours see the
// same text: a name with control characters matches none of them.
std::string field(const char (&text)[CLRM_NAME_SIZE]) {
    std::string shown;
    // strnlen stops at the size of the field, so a name that fills it without a terminator is
    // still read within bounds.
    logtext::append_escaped(shown, text, strnlen(text, CLRM_NAME_SIZE));
    return shown;
}

// Finds a node's entry by its shown text, so the name passed in must be in the form field()
// produces. With duplicate names the first entry wins. The result points into the reply and lives
// no longer than it does; NULL means the node is not listed.
const clrm_rgstate *entry_of(const clrm_rginfo *reply, const char *node) {
    int n = entry_count(reply->states);
    for (int i = 0; i < n; ++i)
        if (field(reply->states[i].node_name) == node) return &reply->states[i];
    return nullptr;
}

// The timer and the site name of the report are taken from the local node's entry alone. NULL
// covers both a configuration without a local name and a reply that does not list this node.
const clrm_rgstate *local_entry(const clrm_rginfo *reply) {
    const char *me = local_nodename();
    return me != nullptr ? entry_of(reply, me) : nullptr;
}

std::string time_text(int t) {
    // A timestamp of 0 means none was recorded; without this test it would print as a date at the
    // start of 1970.
    if (t == 0) return catgets(run_state().cluster_catd, kClusterSet, kUnknownText, "unknown");
    time_t when = t;
    // asctime returns a static buffer, so the text is copied into a string of our own at once.
    std::string text = std::asctime(std::localtime(&when));
    // asctime ends its text with a newline, which would break the message line the time is put
    // into.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The node column: the node, and "@" and its site in a site group.
std::string node_column(const char *node, const ORVEXgroup *group) {
    std::string col = node;
    // For example node n1 in site east becomes "n1@east". getSiteName answers "UNKNOWN" when no
    // site lists the node, so a site group still shows a column with "@".
    if (uses_sites(group)) col += "@" + getSiteName(node);
    // Limits node and site together to 64 characters. The verbose table prints this column without
    // a precision, so this is the only cut made there; the other tables cut it further.
    if (col.size() > 64) col.resize(64);
    return col;
}

// The startup policy alone decides this. It selects the wording of the offline overrides and
// whether print_default_actioninfo merges the actions of several nodes.
bool concurrent(const ORVEXgroup *group) { return std::strcmp(group->startup_pref, "OAAN") == 0; }

const char *type_word(const ORVEXgroup *group) { return concurrent(group) ? "concurrent" : "non-concurrent"; }

}  // namespace

// ---- State words ----

int extractPrimaryState(int state) {
    // This table is used for the short form too. The result is a single row value or -1, fit for
    // getPrimaryStateStr.
    return extract(primary_state_table, state,
                   "\n\npri table & pilotd =? pilotd\n--------------------------------\n");
}

int extractSecondaryState(int state) {
    return extract(secondary_state_table, state,
                   "\nsec table & pilotd =? table\n--------------------------------\n");
}

const char *getPrimaryStateStr(int value) {
    const bool short_form = run_state().short_output;
    if (run_state().debug)
        std::fprintf(stderr,
                     short_form ? "%s: using primary_table => primary_state_for_short_output_table\n"
                                : "%s: using primary_table => primary_state_table\n",
                     "getPrimaryStateStr");
    // The value has to come from extractPrimaryState: a raw state with an extra flag, such as 514
    // (512 and 2), equals no row and would give NULL.
    return word_of(short_form ? primary_state_for_short_output_table : primary_state_table, value);
}

const char *getSecondaryStateStr(int value) { return word_of(secondary_state_table, value); }

const char *extractPrimaryStateStr(int state) {
    // When no primary bit is known, extractPrimaryState returns -1, the lookup gives NULL and the
    // node is shown as OFFLINE.
    const char *word = getPrimaryStateStr(extractPrimaryState(state));
    return word != nullptr ? word : "OFFLINE";
}

const char *extractSecondaryStateStr(int state) {
    // A node that holds no secondary instance has no secondary bit and so also reads OFFLINE here,
    // which fills the secondary column of a site group.
    const char *word = getSecondaryStateStr(extractSecondaryState(state));
    return word != nullptr ? word : "OFFLINE";
}

// Gives one word for both instances, and a secondary state takes precedence over a primary one.
// State 260 (256 and 4) has primary OFFLINE and secondary ONLINE SECONDARY, and the result is
// "ONLINE SECONDARY". Forms that need both words call the two extract functions separately.
const char *getStateString(int state) {
    int s = extractSecondaryState(state);
    int p = extractPrimaryState(state);
    switch (s) {
    case RG_RELEASING_SECONDARY_STATE:
    case RG_TEMP_ERROR_SECONDARY_STATE:
    case RG_ONLINE_SECONDARY_STATE:
    case RG_UNMANAGED_SECONDARY_STATE:
    case RG_ERROR_SECONDARY_STATE:
    case RG_ACQUIRING_SECONDARY_STATE:
        // s is already reduced to one row value, so extracting it again finds the same row.
        return extractSecondaryStateStr(s);
    default:
        break;
    }
    // No known primary bit counts as offline, so a state of 0 is shown as "OFFLINE".
    if (p == -1) p = RG_OFFLINE_STATE;
    const char *word = getPrimaryStateStr(p);
    if (word == nullptr) {
        std::fprintf(stderr, "Cluster manager passed [%d] as RG state\n", state);
        return "UNKNOWN STATE";
    }
    return word;
}

// The previous state matters only while the group is unmanaged on the node, because the current
// state then no longer tells what it was doing. With state 524288 and previous 2 the result is
// "ONLINE"; for a managed node it is an empty string.
const char *getPreviousStateString(int previous, int state) {
    int p = extractPrimaryState(state);
    int s = extractSecondaryState(state);
    if (run_state().debug) std::fprintf(stderr, "getPreviousStateString: Primary=%d, Sec=%d\n", p, s);
    if (p == RG_UNMANAGED_STATE || s == RG_UNMANAGED_SECONDARY_STATE) return getStateString(previous);
    return "";
}

// The match is exact, including case. An unknown code and a NULL code both give a single blank, so
// the result can go straight to a printing call.
const char *getLongName(const char *code) {
    if (code != nullptr)
        for (const PolicyWord &w : policy_words)
            if (std::strcmp(code, w.code) == 0) return w.word;
    return " ";
}

// Application states are compared as whole values, unlike the group states, which are tested bit
// by bit. A combination such as 6 (2 and 4) is therefore UNKNOWN.
const char *convert_app_state_to_string(int state) {
    switch (state) {
    case 0: return label(21, "OFFLINE");
    case 2: return label(23, "ONLINE NOT MONITORED");
    case 4: return label(22, "ONLINE MONITORED");
    case 8: return label(24, "ONLINE MONITOR FAILED");
    case 16: return label(25, "ONLINE MONITOR SUSPENDED");
    case 32: return label(26, "ONLINE FAILED");
    case 64: return label(27, "ONLINE FAILOVER");
    default: return label(28, "UNKNOWN");
    }
}

const char *local_nodename() {
    RunState &rs = run_state();
    // A separate flag records that the lookup was made. Testing local_node for emptiness instead
    // would repeat the lookup on every call when the configuration has no local name.
    if (!rs.local_node_read) {
        const char *me = get_local_nodename();
        rs.local_node = me != nullptr ? me : "";
        rs.local_node_read = true;
    }
    // The pointer refers to the string kept in the run state, so callers must not free it.
    return rs.local_node.empty() ? nullptr : rs.local_node.c_str();
}

// ---- Sites ----

bool load_sites() {
    int count = 0;
    char *rows = vyrget(const_cast<char *>("ORVEXsite"), nullptr, &count);
    // Two failure values are tested, NULL and -1 cast to a pointer. The second would pass a plain
    // null test and then be read as records.
    if (rows == nullptr || rows == reinterpret_cast<char *>(-1)) return false;
    auto *sites = reinterpret_cast<ORVEXsite *>(rows);
    // The records are copied before the block is freed, and they replace what an earlier call
    // loaded. A negative count is taken as zero, since it would otherwise put the end of the range
    // before its start.
    run_state().sites.assign(sites, sites + (count > 0 ? count : 0));
    std::free(rows);
    return true;
}

// Searches the node lists of the loaded sites and returns the first site that names the node. It
// reads only run_state().sites, so without an earlier load_sites the answer is "UNKNOWN".
std::string getSiteName(const char *node) {
    for (const ORVEXsite &site : run_state().sites) {
        std::string list(site.nodelist, strnlen(site.nodelist, sizeof site.nodelist));
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = list.find(' ', pos);
            if (end == std::string::npos) end = list.size();
            // Compares a whole word, not a prefix. In the list "n1 n10", looking for n10 first
            // compares "n1" (positions 0 to 2), which differs, then "n10" from position 3, which
            // matches. The test end > pos skips the empty word between two adjacent blanks.
            if (end > pos && list.compare(pos, end - pos, node) == 0)
                return std::string(site.name, strnlen(site.name, sizeof site.name));
            pos = end + 1;
        }
    }
    return "UNKNOWN";
}

// ---- Overrides, timers ----

void getPOLstatus(const clrm_rginfo *reply, const char *node, const ORVEXgroup *, std::string &pol,
                  std::string &secpol, int &time, int &sectime) {
    // Both texts are cleared first, so an empty text means no override to the callers. The times
    // are left alone unless an override is found, which is why callers set them to 0 beforehand.
    pol.clear();
    secpol.clear();
    if (node == nullptr || *node == '\0') return;
    const clrm_rgstate *e = entry_of(reply, node);
    if (e == nullptr) return;
    // Codes 1 and 2 belong to the primary instance: 1 names the node itself as the override and 2
    // takes it offline. Other nonzero codes are reported on stderr and leave pol empty, so the
    // forms treat the node as having no override.
    if (e->priority_override != 0) {
        time = e->node_priority_override_timestamp;
        if (e->priority_override == 1)
            pol = field(e->node_name);
        else if (e->priority_override == 2)
            pol = "OFFLINE";
        else
            std::fputs("ERROR: Invalid value for POL (returned from cluster manager.)\n", stderr);
    }
    // The secondary instance has its own codes, 3 for the node and 4 for offline, and its own
    // timestamp. Both overrides can be set on one node, so this is not an alternative to the test
    // above.
    if (e->priority_override_secondary != 0) {
        sectime = e->node_priority_override_timestamp_secondary;
        if (e->priority_override_secondary == 3)
            secpol = field(e->node_name);
        else if (e->priority_override_secondary == 4)
            secpol = "OFFLINE";
        else
            std::fputs("ERROR: Invalid value for SEC POL (returned from cluster manager.)\n", stderr);
    }
}

// Works as getPOLstatus does, but the override names a site instead of a node. Empty texts mean
// none, and the times are written only when an override is present.
void getsitePOLstatus(const clrm_rginfo *reply, const char *node, std::string &sitepol,
                      std::string &secsitepol, int &time, int &sectime) {
    sitepol.clear();
    secsitepol.clear();
    if (node == nullptr || *node == '\0') return;
    const clrm_rgstate *e = entry_of(reply, node);
    if (e == nullptr) return;
    // Here 5 gives the site of the entry and 6 gives OFFLINE.
    if (e->site_priority_override != 0) {
        time = e->site_priority_override_timestamp;
        if (e->site_priority_override == 5)
            sitepol = field(e->site_name);
        else if (e->site_priority_override == 6)
            sitepol = "OFFLINE";
        else
            std::fputs("ERROR: Invalid value for site POL  (returned from cluster manager.)\n", stderr);
    }
    // Computed for completeness; no form shows the secondary site override.
    if (e->site_priority_override_secondary != 0) {
        sectime = e->site_priority_override_timestamp_secondary;
        if (e->site_priority_override_secondary == 7)
            secsitepol = field(e->site_name);
        else if (e->site_priority_override_secondary == 8)
            secsitepol = "OFFLINE";
    }
}

// Returns the kind of timer, 1 or 2, or -1 for none, and puts its text in the second argument. The
// text starts as one blank, so a caller that only prints it can ignore the result.
int getTimerStatus(const clrm_rginfo *reply, std::string &text) {
    text = " ";
    const clrm_rgstate *e = local_entry(reply);
    if (e == nullptr) return -1;
    if (e->timer_type == 1) {
        text = field(e->timer_info) + " Seconds";
        return 1;
    }
    if (e->timer_type == 2) {
        text = "FallbackTimer: " + field(e->timer_info);
        return 2;
    }
    return -1;
}

// Returns 1 when the local node is in the reply, even if its site name is empty, and otherwise -1
// with a single blank as the text.
int getInfoSiteName(const clrm_rginfo *reply, std::string &text) {
    text = " ";
    const clrm_rgstate *e = local_entry(reply);
    if (e == nullptr) return -1;
    text = field(e->site_name);
    return 1;
}

// ---- Forms ----

bool uses_sites(const ORVEXgroup *group) { return std::strcmp(group->stype, "ignore") != 0; }

void print_default_heading() {
    const RunState &rs = run_state();
    sayputs(stdout, 5, "-----------------------------------------------------------------------------\n");
    logtext::fprint_shown(stdout, "%-14.14s %-28.28s %-14.14s ", label(7, "Group Name"), label(8, "Group State"), label(9, "Node"));
    if (rs.poll_timer) {
        logtext::fprint_shown(stdout, " %s   ", label(14, "Delayed"));
        std::fputs("\n", stdout);
        logtext::fprint_shown(stdout, "%6.6s   ", label(15, "Timers"));
    }
    std::fputs("\n", stdout);
    sayputs(stdout, 5, "-----------------------------------------------------------------------------\n");
}

void print_default_info(const clrm_rginfo *reply, const ORVEXgroup *group) {
    const RunState &rs = run_state();
    std::string timer;
    // The timer is read once, from the local node's entry, and the same text is repeated on the
    // row of each node.
    if (rs.poll_timer) getTimerStatus(reply, timer);
    int n = entry_count(reply->states);
    for (int i = 0; i < n; ++i) {
        const clrm_rgstate &e = reply->states[i];
        // The group name stands only on the first row, and later rows carry a blank in its place.
        // The precisions cut long names so that the columns stay aligned.
        logtext::fprint_shown(stdout, "%-14.14s %-28.28s %-14.14s ", i == 0 ? group->group : " ", getStateString(e.state),
                    node_column(field(e.node_name).c_str(), group).c_str());
        if (rs.poll_timer) logtext::fprint_shown(stdout, "%-20.20s", timer.c_str());
        std::fputs("\n", stdout);
    }
    std::fputs("\n", stdout);
}

void print_shortheading() {}

void print_short_output(const clrm_rginfo *reply, const ORVEXgroup *group) {
    std::string timer, fallback = " ", settling = " ", site;
    // One timer is active at most: kind 2 fills the fallback field and kind 1 the settling field,
    // and the other one keeps its single blank.
    int kind = getTimerStatus(reply, timer);
    if (kind == 2) fallback = timer;
    if (kind == 1) settling = timer;
    if (getInfoSiteName(reply, site) != 1) site = " ";
    int n = entry_count(reply->states);
    for (int i = 0; i < n; ++i) {
        const clrm_rgstate &e = reply->states[i];
        std::string node = field(e.node_name);
        std::string state = getStateString(e.state);
        // The short form drops the reason for being offline. The comparison uses the table's
        // words, so a change of wording in the state tables has to be repeated here.
        if (state == "OFFLINE due to fallover" || state == "OFFLINE due to parent offline" ||
            state == "OFFLINE due to lack of node")
            state = "OFFLINE";
        std::string pol, secpol, sitepol, secsitepol;
        int t = 0, st = 0;
        // The two calls share t and st because this form prints no times; only the override texts
        // are used.
        getPOLstatus(reply, node.c_str(), group, pol, secpol, t, st);
        getsitePOLstatus(reply, node.c_str(), sitepol, secsitepol, t, st);
        // Prints fifteen fields in a fixed order, one line per node. Override fields are empty
        // when there is none, and the last field is filled only while the group is unmanaged on
        // the node.
        logtext::fprint_shown(stdout, "%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s\n", group->group, state.c_str(), node.c_str(),
                    type_word(group), group->startup_pref, group->fallover_pref, group->fallback_pref, group->stype,
                    pol.c_str(), secpol.c_str(), fallback.c_str(), settling.c_str(), site.c_str(), sitepol.c_str(),
                    getPreviousStateString(e.previous_state, e.state));
    }
}

void display_cluster_name() {
    const RunState &rs = run_state();
    if (rs.clstr != nullptr) say(stdout, 30, "\nCluster Name: %1$s \n", rs.clstr->name);
}

void print_static_group_info(const ORVEXgroup *group) {
    const RunState &rs = run_state();
    say(stdout, 31, "\nResource Group Name: %1$s\n", group->group);
    // The policies are left out when the overrides were asked for, even in verbose mode; the group
    // name is printed either way.
    if (rs.verbose && !rs.show_pol) {
        say(stdout, 32, "Startup Policy: %1$s\n", getLongName(group->startup_pref));
        say(stdout, 33, "Fallover Policy: %1$s\n", getLongName(group->fallover_pref));
        say(stdout, 34, "Fallback Policy: %1$s\n", getLongName(group->fallback_pref));
        say(stdout, 35, "Site Policy: %1$s\n", getLongName(group->stype));
    }
}

void print_dynamic_info(const ORVEXgroup *group, const clrm_rginfo *reply) {
    const RunState &rs = run_state();
    const bool sites = uses_sites(group);
    // The overrides come before the node table, so their text does not fall between the heading
    // and the rows.
    print_pol_info(group, reply);
    std::string timer;
    if (rs.poll_timer) getTimerStatus(reply, timer);
    logtext::fprint_shown(stdout, "%-28.28s ", label(12, "Node"));
    if (sites) {
        logtext::fprint_shown(stdout, "%-16.16s ", label(18, "Primary State"));
        logtext::fprint_shown(stdout, "%-28.28s ", label(19, "Secondary State"));
    } else {
        logtext::fprint_shown(stdout, "%-16.16s ", label(8, "Group State"));
    }
    if (rs.poll_timer) {
        logtext::fprint_shown(stdout, "%-20.20s", label(14, "Delayed"));
        std::fputs("\n", stdout);
        logtext::fprint_shown(stdout, "%19.19s   ", "Timers");
    }
    std::fputs("\n", stdout);
    std::fputs("---------------------------- --------------- ", stdout);
    if (rs.poll_timer) std::fputs("-------------------", stdout);
    std::fputs("\n", stdout);
    int n = entry_count(reply->states);
    for (int i = 0; i < n; ++i) {
        const clrm_rgstate &e = reply->states[i];
        std::string col = node_column(field(e.node_name).c_str(), group);
        // A site group shows the primary and secondary states side by side, so state 260 reads
        // OFFLINE and ONLINE SECONDARY. Without sites there is one column, and getStateString
        // merges the two into a single word.
        if (sites)
            logtext::fprint_shown(stdout, "%-28s %-16s %-28s", col.c_str(), extractPrimaryStateStr(e.state),
                        extractSecondaryStateStr(e.state));
        else
            logtext::fprint_shown(stdout, "%-28s %-16s", col.c_str(), getStateString(e.state));
        if (rs.poll_timer) logtext::fprint_shown(stdout, "%-20.20s", timer.c_str());
        std::fputs("\n", stdout);
    }
}

namespace {

// One instance section of the overrides: the primary (secondary false) or
// the secondary instance.
void print_instance_overrides(const ORVEXgroup *group, const clrm_rginfo *reply, bool secondary) {
    // Set by the first node that has an override. It keeps the heading to one printing and, at the
    // end, decides whether a closing blank line is needed.
    bool started = false;
    int n = entry_count(reply->states);
    for (int i = 0; i < n; ++i) {
        std::string node = field(reply->states[i].node_name);
        std::string pol, secpol;
        int t = 0, st = 0;
        getPOLstatus(reply, node.c_str(), group, pol, secpol, t, st);
        const std::string &value = secondary ? secpol : pol;
        const int when = secondary ? st : t;
        // Skips nodes without an override, and also those whose override code getPOLstatus
        // rejected.
        if (value.empty()) continue;
        if (!started) {
            started = true;
            std::fputs(secondary ? label(41, "Secondary instance(s):\n") : label(40, "Primary instance(s):\n"), stdout);
            // The first override found chooses the introduction for the whole section. A
            // concurrent group can be offline on some nodes and not on others, so its nodes are
            // listed one by one below.
            if (value == "OFFLINE" && concurrent(group)) {
                sayputs(stdout, 43, "This instance is temporarily offline on the following node(s):\n");
            } else if (value == "OFFLINE") {
                say(stdout, 44,
                    "The instance is temporarily offline upon user requested rg_move performed on\n"
                    "%1$s\n",
                    time_text(when).c_str());
                // A group that is not concurrent is offline as a whole, so one message with the
                // time is enough and the remaining nodes are not listed.
                break;
            } else {
                std::fputs(secondary ? label(46,
                                             "The following node temporarily has the highest priority for this "
                                             "instancei:\n")
                                     : label(46,
                                             "The following node temporarily has the highest priority for this "
                                             "instance:\n"),
                           stdout);
            }
        }
        say(stdout, 45, "%1$s, user-requested rg_move performed on %2$s\n", node.c_str(), time_text(when).c_str());
    }
    if (started) std::fputs("\n", stdout);
}

}  // namespace

void print_pol_info(const ORVEXgroup *group, const clrm_rginfo *reply) {
    print_instance_overrides(group, reply, false);
    // Without sites there is neither a secondary instance nor a site override to show, so only the
    // primary section is printed.
    if (!uses_sites(group)) return;
    print_instance_overrides(group, reply, true);
    int n = entry_count(reply->states);
    for (int i = 0; i < n; ++i) {
        std::string node = field(reply->states[i].node_name);
        std::string sitepol, secsitepol;
        int t = 0, st = 0;
        getsitePOLstatus(reply, node.c_str(), sitepol, secsitepol, t, st);
        if (sitepol.empty()) continue;
        sayputs(stdout, 42, "Site settings:\n");
        if (sitepol == "OFFLINE")
            sayputs(stdout, 43, "This instance is temporarily offline on the following site(s):\n");
        else
            sayputs(stdout, 47, "The following site temporarily has the highest priority for this group:\n");
        say(stdout, 48, "%1$s, user-requested rg_move performed on %2$s\n", sitepol.c_str(), time_text(t).c_str());
        std::fputs("\n", stdout);
        // The first node that carries a site override supplies the whole block. Going on would
        // print the heading again for further nodes that carry one.
        break;
    }
}

void print_rg_app_state_heading() {
    const char *line = label(6,
                             "-------------------------------------------------------------------------------------"
                             "--------------------------------\n");
    std::fputs(line, stdout);
    logtext::fprint_shown(stdout, "%-14.14s %-28.28s %-28.28s %-14.14s", label(7, "Group Name"), label(8, "Group State"),
                label(20, "Application state"), label(9, "Node"));
    std::fputs("\n", stdout);
    std::fputs(line, stdout);
}

namespace {

void print_applications(const clrm_rgstate &e) {
    int apps = e.num_applications;
    // The count comes from the reply, so it is limited to the size of the array before it is used
    // as a loop bound. A count of zero or less prints nothing.
    if (apps > CLRM_MAX_APPLICATIONS) apps = CLRM_MAX_APPLICATIONS;
    for (int a = 0; a < apps; ++a) {
        const resource_state_info &app = e.resource_state[a];
        logtext::fprint_shown(stdout, " %-14.14s %-28.28s %-28.28s\n", field(app.name).c_str(), " ",
                    convert_app_state_to_string(app.state));
    }
}

}  // namespace

void print_rg_app_states(const clrm_rginfo *reply, const ORVEXgroup *group) {
    int n = entry_count(reply->states);
    bool printed = false;
    for (int i = 0; i < n; ++i) {
        const clrm_rgstate &e = reply->states[i];
        // Only a state of exactly 4 is skipped. OFFLINE together with another bit, such as 516
        // (512 and 4), still gets its row and its applications.
        if (e.state == RG_OFFLINE_STATE) continue;
        printed = true;
        logtext::fprint_shown(stdout, "%-14.14s %-28.28s %-28.28s %-14.14s\n", group->group, getStateString(e.state), " ",
                    node_column(field(e.node_name).c_str(), group).c_str());
        print_applications(e);
        std::fputs("\n", stdout);
    }
    // When no node was printed, the first entry stands for the group, without a node name, so the
    // group does not vanish from the report. This is also the path for a reply with no entries.
    if (!printed) {
        const clrm_rgstate &first = reply->states[0];
        logtext::fprint_shown(stdout, "%-14.14s %-28.28s\n", group->group, getStateString(first.state));
        print_applications(first);
    }
    std::fputs("\n", stdout);
}

void print_action_heading() {
    sayputs(stdout, 5, "-----------------------------------------------------------------------------\n");
    logtext::fprint_shown(stdout, "%-14.14s %-14.14s %s\n", label(7, "Group Name"), label(10, "Type"),
                label(36, "Resource Group Movement"));
    sayputs(stdout, 5, "-----------------------------------------------------------------------------\n");
}

namespace {

// Collects the node names of planned movements by role and prints them as pairs. An empty slot
// means that no entry had the role.
struct ActionSlots {
    std::string pre, post, spre, spost, prev, sprev;

    void fill(const clrm_rgaction_t &a) {
        std::string node = field(a.node_name);
        // The flags are tested independently, so one entry can fill several slots. When two
        // entries carry the same flag, the later one replaces the earlier name.
        if (a.flags & CLRM_ACT_UP_PRE_EVENT) pre = node;
        if (a.flags & CLRM_ACT_UP_POST_EVENT) post = node;
        if (a.flags & CLRM_ACT_UP_SECONDARY_PRE_EVENT) spre = node;
        if (a.flags & CLRM_ACT_UP_SECONDARY_POST_EVENT) spost = node;
        if (a.flags & CLRM_ACT_PREVIOUS_ONLINE) prev = node;
        if (a.flags & CLRM_ACT_PREVIOUS_ONLINE_SECONDARY) sprev = node;
    }

    void print(const ORVEXgroup *group) const {
        const char *type = type_word(group);
        // One side of a pair is enough for a line, and the missing side stays empty: with only pre
        // set to n1 the value reads "n1:".
        if (!pre.empty() || !post.empty())
            logtext::fprint_shown(stdout, "%-14.14s %-14.14s PRIMARY=\"%s:%s\"\n", group->group, type, pre.c_str(), post.c_str());
        if (!spre.empty() || !spost.empty())
            logtext::fprint_shown(stdout, "%-14.14s %-14.14s SECONDARY=\"%s:%s\"\n", group->group, type, spre.c_str(),
                        spost.c_str());
        if (run_state().printPreviousOnline && (!prev.empty() || !sprev.empty()))
            logtext::fprint_shown(stdout, "%-14.14s %-14.14s PREVIOUS_ONLINE=\"%s:%s\"\n", group->group, type, prev.c_str(),
                        sprev.c_str());
    }
};

}  // namespace

void print_default_actioninfo(const clrm_rgactioninfo_t *reply, const ORVEXgroup *group) {
    int n = entry_count(reply->actions);
    // A group that is not concurrent moves between nodes, so its entries are merged. If n1 has the
    // primary pre-event flag and n2 the post-event flag, one line PRIMARY="n1:n2" results.
    if (!concurrent(group)) {
        ActionSlots slots;
        for (int i = 0; i < n; ++i) slots.fill(reply->actions[i]);
        slots.print(group);
        return;
    }
    for (int i = 0; i < n; ++i) {
        // A concurrent group has independent instances, so slots are created anew for each entry.
        // The same two entries give PRIMARY="n1:" and PRIMARY=":n2"; sharing the slots would join
        // or overwrite unrelated nodes.
        ActionSlots slots;
        slots.fill(reply->actions[i]);
        slots.print(group);
    }
}

void print_debug_output() {
    const RunState &rs = run_state();
    const char *server = rs.working_hostname;
    // Ten characters take in the terminator of "localhost", so this is an exact match and a host
    // called localhost2 keeps its own name. The local node's configured name is shown in place of
    // localhost, or nothing when there is none.
    if (std::strncmp(rs.working_hostname, "localhost", 10) == 0) {
        const char *me = local_nodename();
        server = me != nullptr ? me : "";
    }
    say(stdout, 39, "Server %s returned:\n", server);
}

}  // namespace bundlestate
