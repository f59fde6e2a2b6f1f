// What the interface commands (endpoint_create, endpoint_edit,
// endpoint_delete) share: the loaded definition, the parse of one colon
// interface record into a record of the definition, the field widths, the
// refresh of the node communication daemon after a write.
//
// Not thread-safe (the core library's editing state is process-wide).
#ifndef CL_ENDPOINT_COMMON_H
#define CL_ENDPOINT_COMMON_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "clreadcf.h"
#include "clwritecf.h"
#include "dbprint.h"

namespace endpoint {

// Owner of a loaded definition and its network-name list.
struct Definition {
    CDnode *cd = nullptr;
    char **nets = nullptr;
    Definition() = default;
    Definition(const Definition &) = delete;
    Definition &operator=(const Definition &) = delete;
    ~Definition() { release(); }
    void release() {
        cl_release_definition(cd, nets);
        cd = nullptr;
        nets = nullptr;
    }
};

// Loads the definition of the selected repository: 0, or the status after
// "%s: Error reading configuration\n" / "%s: No cluster defined\n".
inline int load(const char *progname, Definition &def) {
    def.release();
    int rc = parse_config_file(&def.cd, &def.nets);
    if (def.cd != nullptr && def.cd->cd_id == -1) {
        clcmd::udbsay(0, 1, 4, "%s: No cluster defined\n", progname);
        return clcmd::kFailed;
    }
    if (rc < 0 || def.cd == nullptr) {
        clcmd::udbsay(0, 1, 44, "%s: Error reading configuration\n", progname);
        return clcmd::kFailed;
    }
    return 0;
}

// True when value fits a field of `width` characters (its NUL not
// counted); else says which value is too long.  Nothing is ever cut.
inline bool fits(const std::string &value, size_t width, const char *what) {
    if (value.size() <= width) return true;
    clcmd::fprintf_shown(stderr, "ERROR: The %s \"%s\" is longer than %zu characters.\n", what, value.c_str(), width);
    return false;
}

// Widths of the record fields the values are copied into.
inline constexpr size_t kNameWidth = 32;     // labels, networks, types, nodes, sites, interface names
inline constexpr size_t kAddressWidth = 23;  // dotted addresses, netmasks, device files
inline constexpr size_t kHwAddrWidth = 64;   // hardware address as given

// Parses the colon record into a fresh record of the definition (modifs),
// making room for one more network name first; the network count of the
// first node is put back afterwards, so that a network named for the
// first time is created by addifs.  The record, or NULL after the
// library's message (memory: "ERROR: memory reallocation failure\n").
inline IFSnode *parse_record(const std::string &stanza, Definition &def, bool *memory_failed = nullptr) {
    if (memory_failed != nullptr) *memory_failed = false;
    if (cl_reserve_network_names(&def.nets, 1) != 0) {
        std::fputs("ERROR: memory reallocation failure\n", stderr);
        if (memory_failed != nullptr) *memory_failed = true;
        return nullptr;
    }
    IFSnode *ifs = IFSnew();
    if (ifs == nullptr) {
        if (memory_failed != nullptr) *memory_failed = true;
        return nullptr;
    }
    std::string copy = stanza;  // modifs splits its text in place
    const int first_nnets = def.cd->cd_nnodes > 0 ? def.cd->cd_md[0].md_nnets : 0;
    int rc = modifs(copy.data(), def.nets, ifs, def.cd);
    if (def.cd->cd_nnodes > 0) def.cd->cd_md[0].md_nnets = first_nnets;
    if (rc != 0) {
        std::free(ifs);
        return nullptr;
    }
    return ifs;
}

// Opens the interface harvest file for reading; NULL after "Network
// configuration information file not found..." on standard error.  The
// caller closes it.
inline FILE *open_harvest_file() {
    FILE *f = std::fopen(CL_CLIP_CONFIG_FILE, "re");
    if (f == nullptr)
        clcmd::uputs(stderr, 1, 285,
                     "Network configuration information file not found.\nRun 'Discover ORVEX-related "
                     "Information from Configured Nodes' prior to adding multiple interfaces.\n");
    return f;
}

// Runs the controller's refresh of the node communication daemon after a
// stored change: 0, or (after saying that the definition is stored) the
// refresh's exit status, 128 + its signal, 255 when it could not run.
inline int refresh(const char *progname) {
    std::fflush(stdout);
    clrun::Result r = clrun::shell(NLK_REFRESH_COMMAND);
    if (r.ok()) return clcmd::kOk;
    int status = r.status() > 0 ? r.status() : clcmd::kFailed;
    clcmd::fprintf_shown(stderr,
                 "%s: The definition is stored, but the node communication daemon was not refreshed "
                 "(refresh ended with %d).\n",
                 progname, status);
    return status;
}

}  // namespace endpoint

#endif
