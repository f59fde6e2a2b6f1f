// endpoint_harvest: lists the host table as '#'-separated interface
// records, filters configured labels out of a stream of host-table lines,
// and prints the interface harvest file per node.  Changes nothing.
//
//   endpoint_harvest [-Z] -h        the host table (first address and name of
//                                   each entry, no name or address twice)
//   endpoint_harvest -f             standard input less comment lines and
//                                   lines of configured labels
//   endpoint_harvest -p             the harvest file, one heading per node
//   endpoint_harvest [-Z] [-i n]    the header only
//
// -f and -p act when they are parsed; -h together with -i is a usage error.
// Any other letter is ignored.
//
// Statuses: 0; 1 usage, a missing harvest file (-p), a configuration
// directory that cannot be selected (-f); 255 the interface class cannot
// be read (-f).
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "clcmd.h"
#include "cl_import.h"
#include "endpoint_common.h"
#include "orvex_classes.h"

namespace {

// The host-entry command of an empty host table, through the shell (a
// fixed text).
constexpr const char *kHostentPipe = CL_HOSTENT_CMD " -S -Z| awk -F: '{print $1\":\"$2}'";
// Longest line taken from the host-entry command, and shortest one that
// can hold an address, ':' and a name.
constexpr size_t kHostentLineMax = 2047;
constexpr size_t kHostentLineMin = 5;

std::string dotted(uint32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (number >> 24) & 255u, (number >> 16) & 255u, (number >> 8) & 255u,
                  number & 255u);
    return buf;
}

// One host-table entry as an interface record: type 0, described as the
// host table, no netmask or subnet, every other text empty.
struct HostRecord {
    std::string name;
    uint32_t address = 0;  // first octet most significant
};

void print_header() {
    clcmd::uputs(stdout, 1, 250,
                 "\n#type#type#hostname#ip#mask#subnet#interface#adapter#hw#atm server hw#state#nimtype#"
                 "attrtype\n");
}

void print_record(const HostRecord &r) {
    clcmd::printf_shown("%d#%s#%s#%lu#%s#%lu#%s#%lu#%s#%s#%s#%s#%s#%s#%s#%s\n", 0, CL_ETC_HOSTS, r.name.c_str(),
                static_cast<unsigned long>(r.address), dotted(r.address).c_str(), 0ul, dotted(0).c_str(), 0ul,
                dotted(0).c_str(), "", "", "", "", "", "", "");
}

// The host table through the resolver's own files: the first address and
// the official name of each IPv4 entry; an entry whose name or address a
// record already has is passed over.
std::vector<HostRecord> host_table() {
    setenv("NSORDER", "local", 1);
    std::vector<HostRecord> out;
    std::unordered_set<std::string> names;
    std::unordered_set<uint32_t> addresses;
    sethostent(1);
    for (struct hostent *h = gethostent(); h != nullptr; h = gethostent()) {
        if (h->h_addrtype != AF_INET || h->h_name == nullptr || h->h_addr_list[0] == nullptr) continue;
        in_addr a{};
        std::memcpy(&a, h->h_addr_list[0], sizeof a);
        HostRecord r{h->h_name, ntohl(a.s_addr)};
        if (names.count(r.name) != 0 || addresses.count(r.address) != 0) continue;
        names.insert(r.name);
        addresses.insert(r.address);
        out.push_back(r);
    }
    endhostent();
    return out;
}

// The lines "address:name" of the host-entry command; no duplicate is
// skipped here.  Lines that are comments, too short to hold an entry, or
// without an IPv4 address before their ':' or a name after it are passed
// over.
std::vector<HostRecord> parse_hostent_output(const std::string &output) {
    std::vector<HostRecord> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > kHostentLineMax) line.resize(kHostentLineMax);
        const size_t length = line.size() + (lines.eof() ? 0 : 1);  // its newline counts
        size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || length < kHostentLineMin || colon == std::string::npos || colon == 0)
            continue;
        // A line without an IPv4 address or without a name is no entry.
        in_addr a{};
        HostRecord r;
        r.name = line.substr(colon + 1);
        if (r.name.empty() || inet_pton(AF_INET, line.substr(0, colon).c_str(), &a) != 1) continue;
        r.address = ntohl(a.s_addr);
        out.push_back(r);
    }
    return out;
}

int host_mode(bool header) {
    std::vector<HostRecord> records = host_table();
    if (records.empty()) {
        clrun::Options o;
        o.capture = true;
        o.max_bytes = 1u << 20;
        records = parse_hostent_output(clrun::shell(kHostentPipe, o).out);
    }
    if (header) print_header();
    for (const HostRecord &r : records) print_record(r);
    return clcmd::kOk;
}

// Standard input to standard output without comment lines and without the
// lines whose first word is a configured label.
int filter_mode() {
    if (!clcmd::select_repository(CL_DEFAULT_VYRDIR)) {
        clcmd::usay(stderr, 1, 64, "Cannot set VYR path to %s,%s\n", CL_DEFAULT_VYRDIR,
                     clcmd::db_text());
        return clcmd::kInvalid;
    }
    std::vector<ORVEXadapter> adapters;
    // Without the labels nothing could be filtered: a failed read is no
    // empty class.
    if (clcmd::read_objects(&ORVEXadapter_CLASS, nullptr, adapters) != 0) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return clcmd::kFailed;
    }
    std::unordered_set<std::string> labels;
    for (const ORVEXadapter &a : adapters) labels.insert(clcmd::text_of(a.ip_label));
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (!first.empty() && (first[0] == '#' || labels.count(first) != 0)) continue;
        std::cout << line << '\n';
    }
    std::cout.flush();
    return clcmd::kOk;
}

// The harvest file, one heading per run of lines of the same node.  Lines
// that are not interface records (disk-heartbeat lines) are not shown.
int print_mode() {
    FILE *f = endpoint::open_harvest_file();
    if (f == nullptr) return clcmd::kInvalid;
    std::string previous;
    bool first = true;
    char line[CL_HARVEST_LINE_MAX + 1];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        InterfaceInfo r{};
        if (cl_parse_harvest_line(line, &r) != 0) continue;
        const std::string node = r.nodeName;
        if (first || node != previous) {
            if (node == "***LOCAL***")
                std::fputs("\nLOCALHOST:\n\n", stdout);
            else
                clcmd::printf_shown("\n%s:\n\n", node.c_str());
        }
        first = false;
        previous = node;
        clcmd::printf_shown(
            "\tIP Label:\t\t%s\n\tIP address:\t\t%s\n\tSubnet mask:\t\t%s\n\tState:\t\t\t%s\n\tInterface "
            "Type:\t\t%s\n\tNIM Type:\t\t%s\n\tSuggested Attribute:\t%s\n\tLogical Interface:\t%s\n\tLogical "
            "Adapter:\t%s\n\tHardware Address:\t%s\n",
            r.hostname, dotted(r.IPnumber).c_str(), dotted(r.netmask).c_str(), r.state, r.interface_description,
            r.nim_type, r.attr_type, r.logical_interface, r.logical_adapter, r.hardware_address);
        if (std::string(r.atm_server_address) != "(none)")
            clcmd::printf_shown("\tATM Server address:\t%s\n", r.atm_server_address);
        std::fputs("\n", stdout);
    }
    std::fclose(f);
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    bool hosts = false, type = false, header = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'h':
                if (type) return cmd.usage();
                hosts = true;
                break;
            case 'i':
                if (hosts) return cmd.usage();
                type = true;  // the types of the default mode, which lists nothing
                break;
            case 'Z': header = true; break;
            case 'f': return filter_mode();
            case 'p': return print_mode();
            default: break;  // any other letter is ignored
        }
    }
    if (hosts) return host_mode(header);
    if (header) print_header();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"endpoint_harvest", run}},
    .purpose = "Lists harvested interfaces and host-table records as interface records.",
    .options = "pfZhi:",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 1, 249, "Usage:\n\t%s -Z -h | -i [number]"},
    .usage_status = clcmd::kInvalid,
})
