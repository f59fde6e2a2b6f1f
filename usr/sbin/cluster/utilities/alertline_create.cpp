// alertline_create -n node -t tty | alertline_create -a tty
// Sets the serial port alert_send uses: on one node (its row replaced, the
// cluster handle reset), or on every node of the node list (every row
// replaced, one line each, no handle reset).  A leading '*' of the tty is
// dropped; the name must stay below "/dev" (alert_send opens "/dev/" + it
// as root).  Each form is one write scope.
// Statuses: 0; 1 usage and database failures; 255 a failed handle reset.
#include <cstdio>
#include <cstring>

#include "clalert.h"

namespace {

// A device name under "/dev": not empty, no leading '/', no ".." part.
bool tty_ok(const std::string &tty) {
    if (tty.empty() || tty[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        size_t end = tty.find('/', start);
        if (tty.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

int add_port(const std::string &tty, const std::string &node) {
    ORVEXport port{};
    clcmd::put(port.tty, tty);
    clcmd::put(port.node, node);
    return vyr_add_obj(&ORVEXport_CLASS, &port) != -1 ? 0 : clalert::add_failed("ORVEXport");
}

int delete_failed() { return clalert::delete_failed("ORVEXport"); }

int run(clcmd::Command &cmd) {
    const char *node = nullptr, *tty = nullptr, *all = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': node = o.arg; break;
            case 't': tty = o.arg; break;
            case 'a': all = o.arg; break;
            default: return cmd.usage();
        }
    }
    const bool one = node != nullptr && tty != nullptr && all == nullptr;
    const bool every = all != nullptr && node == nullptr && tty == nullptr;
    if ((!one && !every) || !cmd.operands().empty()) return cmd.usage();
    std::string device = one ? tty : all;
    if (!device.empty() && device[0] == '*') device.erase(0, 1);
    if (!tty_ok(device)) return cmd.usage();
    if (!clalert::set_directory()) return clcmd::kInvalid;

    clstage::Stage scope;
    if (one) {
        if (scope.begin({&ORVEXport_CLASS, &ORVEXcluster_CLASS}) != 0) return delete_failed();
        if (vyr_rm_obj(&ORVEXport_CLASS, vyr::crit_equal("node", node).c_str()) == -1) return delete_failed();
        if (int rc = clalert::reset_handle(); rc != 0) return rc;
        if (int rc = add_port(device, node); rc != 0) return rc;
        if (scope.commit() != 0) return delete_failed();
        return clcmd::kOk;
    }
    std::vector<ORVEXnode> nodes;
    if (clcmd::read_objects(&ORVEXnode_CLASS, "object=VERBOSE_LOGGING", nodes) != 0) {
        clcmd::usay(stderr, 8, 3, "Cannot vyrget %s, Error = %d\n", "ORVEXnode", vyrerrno);
        return clcmd::kInvalid;
    }
    if (scope.begin({&ORVEXport_CLASS}) != 0) return delete_failed();
    if (vyr_rm_obj(&ORVEXport_CLASS, "") == -1) return delete_failed();
    std::vector<std::string> lines;
    for (const ORVEXnode &n : nodes) {
        if (int rc = add_port(device, clcmd::text_of(n.name)); rc != 0) return rc;
        lines.push_back(clcmd::text_of(n.name));
    }
    if (scope.commit() != 0) return delete_failed();
    for (const std::string &n : lines)
        clcmd::usay(stdout, 8, clalert::kNoNumber, "[Node=%s,tty=%s] has been added successfully\n", n.c_str(),
                    device.c_str());
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alertline_create", run}},
    .purpose = "Sets the serial port the pager notification uses, on one node or on every node.",
    .options = "n:t:a:",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 8, 13, "Usage: %s -n <node> -t <tty> -a <tty_for_all_nodes>\n"},
    .usage_status = clcmd::kInvalid,
})
