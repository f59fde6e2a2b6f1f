/*
 * Renders a loaded cluster definition as one text, which definition_test.cpp compares with a
 * stored copy, so any change of wording, spacing or order here shows up there. cldef_format walks
 * the definition from the top down: cluster, sites, nodes with their interface lists, networks,
 * then the name array. Each piece goes through add, which formats it and appends it to the one
 * string being built, while q prepares the fixed-size character fields.
 */
#include "cldef_print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A field up to its NUL; in quotes when empty or holding a blank.
template <std::size_t N>
std::string q(const char (&field)[N]) {
    // strnlen stops at N, so a field filled to its last byte without a NUL is read no further than
    // the array.
    std::string text(field, strnlen(field, N));
    // An empty field comes out as a pair of quotes, so the value keeps its place in the line.
    // Quotes inside the field are not escaped.
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) return '"' + text + '"';
    return text;
}

// The attribute lets the compiler check arguments against the format: 2 is the position of format,
// 3 that of the first variable argument.
void add(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &out, const char *format, ...) {
    // One call adds at most 1023 characters, because vsnprintf cuts the rest; longer output has to
    // be split over several calls.
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    out += line;
}

void add_record(std::string &out, const char *list, const IFSnode *r, int ni) {
    add(out, "    %s %s addr=%s attr=0x%02x type=%s/%d net=%s/%d id=%d global=%s alias=%s netmask=%s",
        list, q(r->ifs_name).c_str(), q(r->ifs_addr).c_str(), r->ifs_attr, q(r->ifs_type).c_str(),
        r->ifs_addrtype, q(r->ifs_netname).c_str(), r->ifs_network, r->ifs_network_id,
        q(r->ifs_globalname).c_str(), q(r->ifs_alias).c_str(), q(r->ifs_netmask).c_str());
    // From here on a field is printed only when it is set, which keeps the usual record short.
    if (r->ifs_haddr[0]) add(out, " haddr=%s", q(r->ifs_haddr).c_str());
    if (r->ifs_hb_alias[0]) add(out, " hb_alias=%s", q(r->ifs_hb_alias).c_str());
    if (r->ifs_rawaddr[0]) add(out, " raw=%s", q(r->ifs_rawaddr).c_str());
    if (r->ifs_sitename[0]) add(out, " site=%s", q(r->ifs_sitename).c_str());
    if (r->ifs_interfacename[0]) add(out, " if=%s", q(r->ifs_interfacename).c_str());
    if (r->ifs_ecount) add(out, " max_aliases=%d", r->ifs_ecount);
    if (r->ifs_persistent) add(out, " persistent=%d", r->ifs_persistent);
    // Appears only when the record's own network index disagrees with the list it was found in,
    // which makes a misfiled record visible.
    if (r->ifs_network != ni) add(out, " (listed under index %d)", ni);
    add(out, " node=%s\n", r->ifs_orig ? q(r->ifs_orig->md_name).c_str() : "(none)");
}

}  // namespace

std::string cldef_format(const CDnode *cd, char **net) {
    std::string out;
    // Without a definition the names line below is still written, as net is independent of cd.
    if (cd == nullptr) {
        out = "no definition\n";
    } else {
        add(out, "cluster %s id %d nodename %s node_id %d\n", q(cd->cd_name).c_str(), cd->cd_id,
            q(cd->cd_nodename).c_str(), cd->cd_node_id);
        add(out, "  security %s msg %s encryption %s persistent %s\n", q(cd->cd_seclevel).c_str(),
            q(cd->cd_seclevel_msg).c_str(), q(cd->cd_sec_encryption).c_str(), q(cd->cd_sec_persistent).c_str());
        add(out, "  node ids %s highest %d network ids %s highest %d\n", q(cd->cd_last_node_ids).c_str(),
            cd->cd_highest_node_id, q(cd->cd_last_network_ids).c_str(), cd->cd_highest_network_id);
        add(out, "  handle %d version %d reserved %d %d settling %d policy %s\n", cd->cd_handle,
            cd->cd_cluster_version, cd->cd_reserved1, cd->cd_reserved2, cd->cd_settling_time,
            q(cd->rg_distribution_policy).c_str());
        add(out, "  nodes %d interfaces %d sites %d size %d\n", cd->cd_nnodes, cd->cd_nifs, cd->cd_nsites,
            cd->cd_size);
        for (int s = 0; s < cd->cd_nsites; ++s) {
            const MDsite &site = cd->cd_site[s];
            add(out, "site %s id %d flags 0x%x nodes", q(site.site_name).c_str(), site.site_id,
                site.site_flags);
            for (int k = 0; k < site.site_nnodes; ++k) add(out, " %d", site.site_handles[k]);
            out += "\n";
        }
        for (int k = 0; k < cd->cd_nnodes; ++k) {
            const MDnode &md = cd->cd_md[k];
            add(out, "node %s id %d nets %d boot %d service %d standby %d persistent %d\n",
                q(md.md_name).c_str(), md.md_node_id, md.md_nnets, md.md_nboot, md.md_nsvc, md.md_nstby,
                md.md_npersistent);
            for (int ni = 0; ni < md.md_nnets; ++ni) {
                struct {
                    const char *name;
                    IFSnode *const *heads;
                } lists[] = {{"boot", md.md_boot_ifs},
                             {"service", md.md_svc_ifs},
                             {"standby", md.md_stby_ifs},
                             {"persistent", md.md_persistent_ifs}};
                // An index at which all four lists are empty gets no heading.
                bool any = false;
                for (auto &l : lists) any = any || l.heads[ni] != nullptr;
                if (!any) continue;
                // net is indexed directly, so when given it must reach every index below md_nnets
                // that has records.
                add(out, "  index %d %s\n", ni, net && net[ni] ? net[ni] : "?");
                for (auto &l : lists)
                    for (const IFSnode *r = l.heads[ni]; r != nullptr; r = r->ifs_next)
                        add_record(out, l.name, r, ni);
            }
        }
        for (const HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next)
            add(out, "network %s attr %s id %d global %s nim %s/%d alias %s monitor %s hb %s %s netmask %s\n",
                q(n->name).c_str(), q(n->attr).c_str(), n->network_id, q(n->globalname).c_str(),
                q(n->nimname).c_str(), n->addrtype, q(n->alias).c_str(), q(n->monitor_method).c_str(),
                q(n->alias_hb_addr).c_str(), q(n->alias_hb_netmask).c_str(), q(n->netmask).c_str());
    }
    out += "names";
    if (net == nullptr) out += " (none)";
    // The array has no count; a null entry ends it.
    for (char **p = net; p && *p; ++p) out += std::string(" ") + *p;
    out += "\n";
    return out;
}
