// segset_assign -u network[:globalname] ...: puts networks into a global
// network (the globalname of their ORVEXnetwork object), or takes them out
// of it with an empty global name.
//
// A global network holds networks of one type (a network's type: its first
// interface's type, else its module); its name is no network's; a network
// with IP address takeover (boot with service or standby interfaces) never
// joins or leaves one.  Each value is stored in turn: a refused value ends
// the command, the values before it stay stored.  The cluster handle is not
// reset.  Directory: VYRDIR, else "/etc/kw/objrepos".  Statuses: 0; 1 for a
// usage error or a directory the database refuses; 255 for a refused value
// or a failed store.
#include <cstdlib>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_nodecfg.h"
#include "orvex_classes.h"

namespace {

constexpr size_t kGlobalWidth = 32;

int invalid_name(const std::string &name) {
    clcmd::usay(stderr, 1, 239, "ERROR: %s is an invalid network name.\n", name.c_str());
    return clcmd::kFailed;
}

// Interfaces matching `crit`; false on a database failure.
bool adapters(const std::string &crit, std::vector<ORVEXadapter> &out) {
    return clcmd::read_objects(&ORVEXadapter_CLASS, crit.c_str(), out) == 0;
}

// The type of a network: its first interface's type, else its module.
bool type_of(const ORVEXnetwork &net, std::string &type) {
    std::vector<ORVEXadapter> ifs;
    if (!adapters(vyr::crit_equal("network", net.name), ifs)) return false;
    type = !ifs.empty() ? clcmd::text_of(ifs.front().type) : clcmd::text_of(net.nimname);
    return true;
}

int assign(clcmd::Command &cmd, const std::string &value) {
    size_t colon = value.find(':');
    if (colon == std::string::npos) return cmd.usage();
    const std::string net_name = value.substr(0, colon);
    std::string global = value.substr(colon + 1);
    global = global.substr(0, global.find(':'));

    // 1. The network and its type.
    if (cl_name_invalid(net_name.c_str()) != 0) return invalid_name(net_name);
    std::vector<ORVEXnetwork> nets;
    if (clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal("name", net_name).c_str(), nets) != 0)
        return cmd.db_failed();
    if (nets.size() != 1) {
        clcmd::usay(stderr, 1, 240, "ERROR: %s is not a configured network\n", net_name.c_str());
        return clcmd::kFailed;
    }
    ORVEXnetwork net = nets.front();
    std::string type;
    if (!type_of(net, type)) return cmd.db_failed();

    // 2. The global name (cut to its field).
    if (global.size() > kGlobalWidth) global.resize(kGlobalWidth);
    if (!global.empty() && cl_name_invalid(global.c_str()) != 0) return invalid_name(global);

    if (!global.empty()) {
        // 3. One type in a global network.
        std::vector<ORVEXnetwork> members;
        if (clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal("globalname", global).c_str(), members) != 0)
            return cmd.db_failed();
        std::string member_type;
        if (!members.empty()) {
            if (!type_of(members.front(), member_type)) return cmd.db_failed();
            if (member_type.substr(0, 63) != type.substr(0, 63)) {
                clcmd::usay(stderr, 1, 242, "ERROR: %s is already configured as a %s global network\n",
                             global.c_str(), member_type.c_str());
                return clcmd::kFailed;
            }
        }
        // 4. No network of that name.
        std::vector<ORVEXadapter> named;
        std::vector<ORVEXnetwork> same_name;
        if (!adapters(vyr::crit_equal("network", global), named) ||
            clcmd::read_objects(&ORVEXnetwork_CLASS, vyr::crit_equal("name", global).c_str(), same_name) != 0)
            return cmd.db_failed();
        if (!named.empty() || !same_name.empty()) {
            clcmd::usay(stderr, 1, 241, "ERROR: %s is a configured network\n", global.c_str());
            return clcmd::kFailed;
        }
    }

    // 5. No IP address takeover.
    std::vector<ORVEXadapter> boot, service, standby;
    const std::string on_net = " and " + vyr::crit_equal("network", net_name);
    if (!adapters("function = 'boot'" + on_net, boot) || !adapters("function = 'service'" + on_net, service) ||
        !adapters("function = 'standby'" + on_net, standby))
        return cmd.db_failed();
    if (!boot.empty() && (!service.empty() || !standby.empty())) {
        clcmd::usay(stderr, 1, 362, "ERROR: Network %s is configured for IP address takeover\n(IPAT). IPAT "
                                         "networks cannot be added to a global network.\n",
                     net_name.c_str());
        return clcmd::kFailed;
    }

    // 6. Store.
    clcmd::put(net.globalname, global);
    int rc = vyr_change_obj(&ORVEXnetwork_CLASS, &net);
    if (rc != 0) {
        clcmd::usay(stderr, 1, 243, "ERROR: Can not update ORVEXnetwork class; vyr_change_obj rc=%d\n",
                     rc);
        return clcmd::kFailed;
    }
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter != 'u') return cmd.usage();
    for (const clcmd::Option &o : cmd.options())
        if (int rc = assign(cmd, o.arg); rc != clcmd::kOk) return rc;
    return clcmd::kOk;
}

const clcmd::Program kProgram = {
    .names = {{"segset_assign", run}},
    .options = "u:",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_UTILITIES_CAT, 1, 238, "Usage: %s -u networkname[:globalname]\n"},
    .usage_status = clcmd::kInvalid,
    .path_status = clcmd::kInvalid,
};

}  // namespace

int main(int argc, char **argv) {
    // The words after an option belong to it: "-u net1 : g1" is -unet1:g1.
    process_args(&argc, argv);
    return clcmd::main_of(kProgram, argc, argv);
}
