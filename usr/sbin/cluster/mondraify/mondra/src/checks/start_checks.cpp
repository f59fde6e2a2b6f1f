// Row 75: resources already active on a node where cluster services are
// about to start, and what to do about them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_collectors.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_run.h"
#include "mondra_services.h"
#include "mondra_storage_checks.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// This is both the allocated size of the line buffer in chk_vg_active_on_nodes and the limit
// handed to mondra_dgets, so the two uses must keep the same number.
constexpr int kActiveVgLine = 32768;  // collector 68 line buffer

// What display_message does for one (start mode, corrective-action mode).
enum class Answer { trailer1, trailer2, trailer3_reset, action19, action19_else1, action19_else2 };

// Rows: RG_START_NONE, AUTO, MANUAL; columns: MONDRA_CA_NONE, AUTO, INTERACTIVE.
constexpr Answer kAnswers[3][3] = {
    {Answer::trailer1, Answer::trailer1, Answer::action19_else1},
    {Answer::trailer1, Answer::trailer3_reset, Answer::action19},
    {Answer::trailer2, Answer::trailer2, Answer::action19_else2},
};

// Action 19 on the node for the group; its result (0: it did not run).
int offer_offline(const char *group, const char *node) {
    // Both names are packed before the invoke because action 19 gets the node and the group only
    // through the packed data. The lengths come from strlen, so the terminating zero is not
    // counted.
    CA_pack_data(CA_PACKED_MAIN_QUERY_NODENAME, node, static_cast<int>(std::strlen(node)));
    CA_pack_data(CA_PACKED_RES_CLEAN_RGNAME, group, static_cast<int>(std::strlen(group)));
    return static_cast<int>(CA_invoke_main(19, 1));
}

}  // namespace

extern "C" {

enum_mondra_CA_options_t get_mondra_option(void) {
    // The conditional applies to the whole "or": with corrective actions not enabled, the result
    // is NONE if no_res_offline_CA is 1 or the cluster is inactive, and INTERACTIVE otherwise.
    // AUTO can therefore come only from a run where CA_enabled is 1 and CA_interactive is not.
    if (CA_enabled != 1) return no_res_offline_CA == 1 || CA_cluster_is_active == 0 ? MONDRA_CA_NONE
                                                                                     : MONDRA_CA_INTERACTIVE;
    return CA_interactive == 1 ? MONDRA_CA_INTERACTIVE : MONDRA_CA_AUTO;
}

// The group name argument is ignored, so every group gets the same start mode. manage_RG_auto
// counts only when cluster services are being started; without a start the result is RG_START_NONE
// whatever it holds.
enum_RG_start_options_t get_clstart_option(char *) {
    if (!start_cluster_svc) return RG_START_NONE;
    return manage_RG_auto ? RG_START_AUTO : RG_START_MANUAL;
}

// Shown when no cluster start is under way, or when the start is automatic with corrective actions
// off. It also serves as the fallback when action 19 returns 0 and no start was asked for.
void display_trailer_message1(void) {
    ver_warning(7828, "\nTo ensure ORVEX brings the resource group online on this node:\n\t1. It is recommended that "
                      "you start cluster services on \nthis node using the PANU option to \"Manage Resource Groups: "
                      "Manually\".\n\t2. Once cluster services are running on this node, then use \nPANU to bring the "
                      "resource group ONLINE on this node.\n\nTo bring the resource group online on another node, you "
                      "must:\n\t1. Manually bring the resources offline.\n\t2. Using PANU, move the resource group to "
                      "the node of your choosing.\n");
}

// This leaves out the advice to choose "Manually", because it is shown where that option is
// already in force: for a manual start, and after reset_start_option has written its marker.
void display_trailer_message2(void) {
    ver_warning(7825, "\nTo ensure ORVEX brings the resource group online on this node:\n\tOnce cluster services are "
                      "running on this node, then use \nPANU to bring the resource group ONLINE on this node.\n\nTo "
                      "bring the resource group online on another node, you must:\n\t1. Manually bring the resources "
                      "offline.\n\t2. Using PANU, move the resource group to the node of your choosing.\n");
}

// Used only for an automatic start with automatic corrective actions. It announces the change, and
// display_message calls reset_start_option right after it to make that change.
void display_trailer_message3(void) {
    ver_warning(7837, "\n\tORVEX is changing the \"Manage Resource Groups\" from \"Automatically\"\nto \"Manually\". "
                      "ORVEX will not activate resource groups on when starting\ncluster services to the active "
                      "resources.\n");
}

// Returns 0 only when the complete marker was written and closed, and -1 for every other outcome.
// A missing old file is not a failure, hence the ENOENT exception.
int mondra_write_reset_marker(const char *path) {
    // Whatever stands at the name goes first; the marker is then made anew
    // and exclusively, never through a link someone else planted.
    if (unlink(path) != 0 && errno != ENOENT) return -1;
    // If the name reappears between the unlink and this open, O_EXCL makes the open fail and the
    // function returns -1 instead of writing into a file it did not create.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    static const char text[] = "RESET\n";
    // The array holds seven bytes including its terminating zero, so six are written. A short
    // write counts as a failure, since a reader could otherwise find a cut marker.
    bool ok = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    // close stands first in the condition so that the descriptor is released even when the write
    // has already failed. Swapping the operands would leak it in that case.
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

void reset_start_option(void) {
    ver_logmsg(7834, "\n\t Changing the \"Manage Resource Groups\" option from \n\"Automatically\" to \"Manually\" "
                     "due to active resources found.\n");
    // The switch to "Manually" consists of this marker file alone; no variable is changed here. A
    // failure produces a warning and the checks carry on.
    if (mondra_write_reset_marker(MONDRA_RESET_OPTION_FILE) != 0)
        ver_warning(7833, "Failed to change the startup option from Automatically to Manually. \n");
    else
        display_trailer_message2();
}

void display_message(enum_mondra_CA_options_t ver_options, enum_RG_start_options_t RG_start_options, char *rg_name,
                     char *node_name) {
    // Both values index kAnswers below, so anything outside the two enumerations is dropped here
    // without a message rather than read beyond the table.
    if (ver_options < MONDRA_CA_NONE || ver_options > MONDRA_CA_INTERACTIVE || RG_start_options < RG_START_NONE ||
        RG_start_options > RG_START_MANUAL)
        return;
    // The column is made zero-based by subtracting MONDRA_CA_NONE, while the row is used as it
    // stands, so the start modes must keep the values 0, 1 and 2. Example: an automatic start with
    // interactive actions is row 1, column 2, which gives action19, the one case that offers the
    // action without a fallback message.
    switch (kAnswers[RG_start_options][ver_options - MONDRA_CA_NONE]) {
    case Answer::trailer1: display_trailer_message1(); break;
    case Answer::trailer2: display_trailer_message2(); break;
    case Answer::trailer3_reset:
        display_trailer_message3();
        reset_start_option();
        break;
    // With corrective actions off, action 19 does not run: no question is
    // put, and an unattended run never waits on its input.
    case Answer::action19: offer_offline(rg_name, node_name); break;
    case Answer::action19_else1:
        // The manual advice appears only if the action did not run; any other result of action 19
        // counts as an answer and ends the matter for this node.
        if (offer_offline(rg_name, node_name) == 0) display_trailer_message1();
        break;
    case Answer::action19_else2:
        if (offer_offline(rg_name, node_name) == 0) display_trailer_message2();
        break;
    }
}

// Returns 1 when at least one warning was given for this volume group on this node, and 0
// otherwise. A node without collector data and a node where the group is already online both give
// 0, before anything is logged.
int chk_vg_active_on_nodes(global_data *gd, const char *node, const char *group, const char *startup_pref,
                           const char *vg) {
    int at = mondra_answered_node(gd, node);
    if (at < 0 || isResourceGroupOnline(gd, group, node)) return 0;
    char state[MONDRA_RG_STATE_WIDTH];
    // The state is fetched once, ahead of the loop, because it is needed only as text for the
    // warning.
    get_res_state(group, node, state, sizeof state);
    ver_logmsg(7901, "\t\tVolume group not varied-on");
    bool warned = false;
    std::vector<char> line(kActiveVgLine);
    // mondra_dgets hands back the offset at which the next call has to continue, so its result
    // must be fed into the following call. A result of zero or less ends the loop.
    for (int off = 0;
         (off = mondra_dgets(gd, line.data(), off, kActiveVgLine, at, COLLECTOR_COMMAND_QPOOLENUM_ACTIVE)) > 0;) {
        // The whole line has to equal the volume group name, so "datavg" does not match "datavg2".
        // A group whose startup preference is OAAN never gets the warning, and the function then
        // returns 0 even if the volume group is listed.
        if (std::strcmp(line.data(), vg) != 0 || std::strcmp(startup_pref, "OAAN") == 0) continue;
        ver_log_pass_fail(0);
        ver_warning(7826, "%1$s has volume group %2$s varied on.\nThis volume group is part of resource group %3$s,  "
                          "\nwhich is in the %4$s state on node %5$s.\n",
                    node, vg, group, state, node);
        warned = true;
    }
    // The failure mark was already written next to the warning, so the pass mark is written only
    // when no warning came.
    if (!warned) ver_log_pass_fail(1);
    return warned ? 1 : 0;
}

// For each group this first collects a flag per node and only afterwards calls display_message.
// Warnings about single volume groups and labels thus come first, and the advice or the offer to
// take resources offline follows once per node, however many resources were found there.
void ver_check_active_resources(global_data *g_data) {
    // Without a start of cluster services the check still runs if no_res_offline_CA is set; in
    // that case get_clstart_option yields RG_START_NONE.
    if (!start_cluster_svc && !no_res_offline_CA) return;
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "");
    ver_logmsg(7831, "\n\tChecking for active resources \n");
    for (const ORVEXgroup &g : groups) {
        MondraObjects<ORVEXresource> rows("ORVEXresource", vyr::crit_equal("group", g.group).c_str());
        std::vector<std::string> names;
        if (!group_node_names(g.group, &names)) {
            // Only this group is given up when its node names cannot be read; the remaining groups
            // are still checked.
            ver_error(178, "Unable to retrieve list of node names from resource group: %1$s.\n\n", g.group);
            continue;
        }
        // Volume groups first, then the labels; one message per node.
        std::vector<bool> active(names.size(), false);
        for (const ORVEXresource &r : rows) {
            if (std::strcmp(r.name, "VOLUME_GROUP") != 0 && std::strcmp(r.name, "CONCURRENT_VOLUME_GROUP") != 0)
                continue;
            // Flags are only ever set, never cleared. With two active volume groups on one node,
            // both warnings appear but active[i] is simply set twice.
            for (size_t i = 0; i < names.size(); ++i)
                if (!isResourceGroupOnline(g_data, g.group, names[i].c_str()) &&
                    chk_vg_active_on_nodes(g_data, names[i].c_str(), g.group, g.startup_pref, r.value))
                    active[i] = true;
        }
        for (size_t i = 0; i < names.size(); ++i)
            if (!isResourceGroupOnline(g_data, g.group, names[i].c_str()) &&
                check_IP_service_label_active(g_data, names[i].c_str(), g.group))
                active[i] = true;
        // display_message takes non-const pointers, so the group name is copied into a string
        // whose buffer may be passed that way.
        std::string group = g.group;
        for (size_t i = 0; i < names.size(); ++i)
            if (active[i]) display_message(get_mondra_option(), get_clstart_option(names[i].data()), group.data(),
                                           names[i].data());
    }
}

}  // extern "C"
