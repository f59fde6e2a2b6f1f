// endpoint_delete: removes interfaces, IP labels and devices, and whole
// networks with their interfaces, from the cluster definition.
//
//   endpoint_delete [-n node] -a label ... | -w network ... | -s address/prefix
//
// The words of the command line are joined first (process_args).  After
// every option is read (so -n counts wherever it stands) the removals are
// made in command-line order on the loaded definition, which is written
// back with one write_config_file; the node communication daemon is then
// refreshed, and serial networks left with fewer than two devices are
// named.  A network that loses its last interface goes with it.  -s only
// checks the form of its subnet; the unchanged definition is written all
// the same.
//
// Statuses: 0; 1 usage; 255 database failures, an undefined node, label or
// network, a -s value of another form, a failed write; after the write, the
// refresh's status when it fails.
#include <cstdio>
#include <string>

#include "cl_import.h"
#include "cl_nodecfg.h"
#include "endpoint_common.h"

namespace {

void print_usage(const char *progname) {
    clcmd::udbsay(0, 1, 148, "Usage:\n\t%s [-n <name>] -a <adapter>\n", progname);
}

// "%d.%d.%d.%d/%d" and nothing else.
bool subnet_form(const std::string &v) {
    int a = 0, b = 0, c = 0, d = 0, len = 0, end = 0;
    return std::sscanf(v.c_str(), "%d.%d.%d.%d/%d%n", &a, &b, &c, &d, &len, &end) == 5 &&
           static_cast<size_t>(end) == v.size();
}

int run_command(clcmd::Command &cmd) {
    dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);
    endpoint::Definition def;
    if (int rc = endpoint::load(cmd.progname(), def); rc != 0) return rc;
    dbprint_set_levels(1, 0, 0);

    std::string nodename;
    bool node_given = false, removal = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n':
                if (node_given) return cmd.usage();
                node_given = true;
                nodename = o.arg;
                if (name_to_index(o.arg, def.cd) >= def.cd->cd_nnodes) {
                    clcmd::udbsay(0, 1, 99, "ERROR: Invalid node name %s.\n", o.arg);
                    return clcmd::kFailed;
                }
                break;
            case 'a':
            case 'w':
            case 's':
                removal = true;
                break;
            default:
                return cmd.usage();
        }
    }
    if (!removal || !cmd.operands().empty()) return cmd.usage();
    const int node = node_given ? name_to_index(nodename.c_str(), def.cd) : -1;

    bool device_check = false;
    for (const clcmd::Option &o : cmd.options()) {
        std::string v = o.arg;
        if (o.letter == 'a') {
            if (rmifs(node, v.data(), def.nets, def.cd) != 0) {
                // The library names the label only when it looked on every node.
                if (node != -1) clcmd::dbsay(1, "general.cat", 1, 24, "%s: Invalid interface name\n", v.c_str());
                return clcmd::kFailed;
            }
            device_check = true;
        } else if (o.letter == 'w') {
            if (removenetwork(def.nets, def.cd, v.data(), 1) != 0) return clcmd::kFailed;
        } else if (o.letter == 's') {
            if (!subnet_form(v)) return clcmd::kFailed;
        }
    }

    int status = write_config_file(def.cd, def.nets) < 0 ? clcmd::kFailed : endpoint::refresh(cmd.progname());
    if (device_check) check_serial_device();
    return status;
}

const clcmd::Program kProgram = {
    .names = {{"endpoint_delete", run_command}},
    .options = "n:a:w:s:h",
    .repository = clcmd::kRepoSelected,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 149, "endpoint_delete: vyr_initialize() failed\n"},
};

}  // namespace

int main(int argc, char **argv) {
    // The words after an option belong to it: "-a lbl" stays -albl.
    process_args(&argc, argv);
    return clcmd::main_of(kProgram, argc, argv);
}
