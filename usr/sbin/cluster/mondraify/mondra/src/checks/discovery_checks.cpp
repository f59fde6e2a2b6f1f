// Discovery: collector 57 on the node, rows 67 and 68 on the verifying
// node, and the interface harvest file they write.
#include "mondra_harvest.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_services.h"

namespace mondra_harvest {

namespace {

// Finds the IPv4 interfaces of each node and writes the usable ones, with derived attributes, to
// one configuration file. On a node, harvest_node_records lists the interfaces as text, a count
// line and then records split by '#', and the collector hands that text over. The verifying node
// parses it with harvest_records, moves the rows into the shared ifaceTab, numbers the networks
// and writes a line for each row that is neither down nor detached and whose kind is known. The
// interface step empties the file and the disk-heartbeat step appends to it, so the interface step
// must run first.
char g_empty[1] = "";

constexpr size_t kLine = 1024;            // an interface line and its NUL
constexpr int kDiskLine = 1024;           // a disk-heartbeat line and its NUL
const char *const kNone = "(none)";
const char *const kHardwareAddress = "DE:AD:BE:EF";
const char *const kAttribute = "public";
const char *const kUnknownNetwork = "unknown";

// Copies the text into a string and releases the original at once, so the caller's pointer must
// not be used afterwards. Null gives an empty string.
std::string take(char *text) {
    std::string s = text != nullptr ? text : "";
    release_text(text);
    return s;
}

std::string dotted(unsigned int number) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = htonl(number);
    return inet_ntop(AF_INET, &a, buf, sizeof buf) != nullptr ? buf : "";
}

// Counts the leading one bits and stops at the first zero: 0xFFFFFF00 gives 24 and 0 gives 0. Bits
// set after a gap do not count. The len < 32 test must come first, because shifting a 32-bit value
// by 32 is undefined.
int prefix_length(unsigned int mask) {
    int len = 0;
    for (; len < 32 && (mask & (0x80000000u >> len)) != 0; ++len) {
    }
    return len;
}

// Just these two spellings count; an empty or different state leaves the row in.
bool unusable(const std::string &state) { return state == "down" || state == "detach"; }

// The harvest file cannot be opened: the discovery ends here.
[[noreturn]] void cannot_open() {
    std::fprintf(stderr, mondra_catgets(MONDRA_MSG_SET, 3, "Cannot open storage file %s\n"), CL_CLIP_CONFIG_FILE);
    std::exit(1);
}

}  // namespace

// ---- Field splitting ------------------------------------------------------

char *shared_empty_text() { return g_empty; }

// g_empty is static storage that the splitting functions return for an empty field or a failed
// allocation, so it must not reach free. It is recognised by its address, not by its content.
void release_text(char *text) {
    if (text != g_empty) std::free(text);
}

// Stops at c, at a NUL or at end, which is exclusive. When c is absent it returns the stopping
// place and not null, so callers can subtract pointers without a test.
char *strwchr(char *s, char c, char *end) {
    if (s == nullptr) return end;
    char *p = s;
    while (p < end && *p != c && *p != '\0') ++p;
    return p;
}

char *strwdup(char *s, char *end) {
    if (s == nullptr || s >= end || *s == '\0') return g_empty;
    char *stop = strwchr(s, '\0', end);
    // strndup takes an int, so a longer distance is cut to INT_MAX before the cast.
    return strndup(s, static_cast<int>(std::min<ptrdiff_t>(stop - s, INT_MAX)));
}

// Copies at most n characters and stops early at a NUL. The result is either a malloc'd block or
// the shared empty text, so it has to go back through release_text and not straight to free. A
// failed allocation looks like an empty field.
char *strndup(const char *s, int n) {
    if (s == nullptr || n <= 0) return g_empty;
    size_t len = 0;
    while (len < static_cast<size_t>(n) && s[len] != '\0') ++len;
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) return g_empty;
    std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

// Copies one field and moves *next past its separator, or to end when none is left; the source
// text stays unchanged. For "a##b" and '#', three calls give "a", "" and "b", and further calls
// give the empty text.
char *separate(char *s, char **next, char c, char *end) {
    if (s == nullptr || s >= end) {
        if (next != nullptr) *next = end;
        return g_empty;
    }
    char *stop = strwchr(s, c, end);
    char *copy = strndup(s, static_cast<int>(std::min<ptrdiff_t>(stop - s, INT_MAX)));
    if (next != nullptr) *next = stop < end ? stop + 1 : end;
    return copy;
}

// ---- Interface kinds ----------------------------------------------------------

// Linux names its Ethernet interfaces "eth0", "ens3", "enp0s3", "eno1":
// their prefixes stand beside the short ones, as Ethernet.
const IfaceKeyedAttributes ifaceKeyedAttributes[] = {
    {"en", "ent", "ether"},     {"et", "ent", "ether"},   {"tr", "tok", "token"},
    {"fi", "fddi", "fddi"},     {"at", "atm", "atm"},     {"kfx", "kfx", "zln"},
    {"tty", "tty", "rs232"},    {"tmssa", "tmssa", "tmssa"}, {"tmscsi", "tmscsi", "tmscsi"},
    {"eth", "ent", "ether"},    {"ens", "ent", "ether"},  {"enp", "ent", "ether"},
    {"eno", "ent", "ether"},    {nullptr, nullptr, nullptr},
};

// isLane tells apart rows that share a prefix: "en" is Ethernet with 0 and ATM_LANE_Ethernet with
// 1. The lookup returns the first match, so of the three "at" rows it finds the one numbered 5.
// The null row ends the search and must stay last.
const IfaceLaneKeyedAttributes ifaceLaneKeyedAttributes[] = {
    {"en", 0, 1, "Ethernet"},
    {"et", 0, 2, "Ethernet_802"},
    {"tr", 0, 3, "TokenRing"},
    {"fi", 0, 4, "FDDI"},
    {"at", 0, 5, "ATM_Classic_IP_SVC_C"},
    {"at", 0, 6, "ATM_Classic_IP_SVC_S"},
    {"at", 0, 7, "ATM_Classic_IP_PVC"},
    {"en", 1, 8, "ATM_LANE_Ethernet"},
    {"et", 1, 9, "ATM_LANE_Ethernet_802.3"},
    {"tr", 1, 10, "ATM_LANE_TokenRing"},
    {"kfx", 0, 11, "ZLN_Interface"},
    {"tty", 0, 12, "Serial"},
    {"tmssa", 0, 13, "TM_SSA"},
    {"tmscsi", 0, 14, "TM_SCSI"},
    {"eth", 0, 1, "Ethernet"},
    {"ens", 0, 1, "Ethernet"},
    {"enp", 0, 1, "Ethernet"},
    {"eno", 0, 1, "Ethernet"},
    {nullptr, 0, 0, nullptr},
};

// The prefix has to match in full, so "en" does not stand for "ens". The result points into the
// static table and must not be freed; null means an unknown or null prefix.
const IfaceKeyedAttributes *getIfaceKeyedAttributes(const char *prefix) {
    for (const IfaceKeyedAttributes *r = ifaceKeyedAttributes; prefix != nullptr && r->ifacePrefix != nullptr; ++r)
        if (std::strcmp(r->ifacePrefix, prefix) == 0) return r;
    return nullptr;
}

const IfaceLaneKeyedAttributes *getIfaceLaneKeyedAttributes(const char *prefix, int isLane) {
    for (const IfaceLaneKeyedAttributes *r = ifaceLaneKeyedAttributes; prefix != nullptr && r->ifacePrefix != nullptr;
         ++r)
        if (std::strcmp(r->ifacePrefix, prefix) == 0 && r->isLane == isLane) return r;
    return nullptr;
}

// Every name counts as not LANE, so deriveAttributes does not reach the table rows whose isLane is
// 1.
int isLANE(const char *) { return 0; }

std::string IPAddress2Label(unsigned long address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the call fail for an address without a name; otherwise getnameinfo would
    // return the number as text and it would pass for a label.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return kNone;
    std::string label = host;
    // Keeps the part before the first dot: "node1.example.com" gives "node1". Without a dot, find
    // returns npos and the whole name stays.
    label = label.substr(0, label.find('.'));
    return label.empty() ? kNone : label;
}

// Returns host byte order, so masking and prefix_length work on the result directly. Null or text
// that does not parse gives 0xFFFFFFFF, the number of 255.255.255.255.
unsigned int address_number(const char *dotted) {
    in_addr a{};
    if (dotted == nullptr || inet_pton(AF_INET, dotted, &a) != 1) return 0xFFFFFFFFu;
    return ntohl(a.s_addr);
}

// ---- One discovered interface -------------------------------------------------

FILE *logFile = nullptr;

// Reads seven fields in their written order and returns the start of the next line. That start is
// searched from the beginning of this record, not from where the fields ended, so a record with
// too few or too many fields does not shift the records after it.
char *NWInterfaceAttributes::fromString(char *line, char *end) {
    char *at = line;
    std::string *fields[] = {&nodeName, &interfaceName, &netaddr, &netmask, &discoveredNetwork, &probeErrors, &state};
    // Each call moves at past one '#'. Once at has reached end, the remaining fields become empty.
    for (std::string *f : fields) *f = take(separate(at, &at, '#', end));
    if (logFile != nullptr)
        std::fprintf(logFile, "[%s][%s][%s][%s][%s][%s][%s]\n", nodeName.c_str(), interfaceName.c_str(),
                     netaddr.c_str(), netmask.c_str(), discoveredNetwork.c_str(), probeErrors.c_str(), state.c_str());
    if (line == nullptr || line >= end) return end;
    char *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    return newline != nullptr ? newline + 1 : end;
}

// Splits the name at its first digit and looks up the front part in both tables. "ens3" gives
// prefix "ens" and suffix "3", hence device "ent3", type "ether" and description 1, "Ethernet";
// "enp0s3" gives device "ent0s3". An empty name or unknown prefix returns -1, and the derived
// fields may then be unset or partly set.
int NWInterfaceAttributes::deriveAttributes() {
    if (interfaceName.empty()) return -1;
    size_t digit = interfaceName.find_first_of("0123456789");
    std::string prefix = interfaceName.substr(0, digit);
    std::string suffix = digit == std::string::npos ? std::string() : interfaceName.substr(digit);
    const IfaceKeyedAttributes *k = getIfaceKeyedAttributes(prefix.c_str());
    if (k == nullptr) return -1;
    deviceName = std::string(k->devicePrefix) + suffix;
    nimType = k->nimType;
    const IfaceLaneKeyedAttributes *l = getIfaceLaneKeyedAttributes(prefix.c_str(), isLANE(interfaceName.c_str()));
    if (l == nullptr) return -1;
    numericDescription = l->numericDescription;
    description = l->description;
    return 0;
}

// Returns a malloc'd line that the caller frees, or null when the row must not be written.
// deriveAttributes has to run before the formatting, since it fills in the description, device
// name and type printed there.
char *NWInterfaceAttributes::toExtendedString() {
    unsigned int address = address_number(netaddr.c_str());
    unsigned int mask = address_number(netmask.c_str());
    unsigned int subnet = address & mask;
    if (deriveAttributes() != 0) return nullptr;
    std::string label = IPAddress2Label(address);
    char buf[kLine];
    int n = std::snprintf(buf, sizeof buf, "%s: %d#%s#%s#%u#%s/%d#%u#%s#%u#%s#%s#%s#%s#%s#%s#%s#%s#%s\n",
                          nodeName.c_str(), numericDescription, description.c_str(), label.c_str(), address,
                          netaddr.c_str(), prefix_length(mask), mask, netmask.c_str(), subnet, dotted(subnet).c_str(),
                          interfaceName.c_str(), deviceName.c_str(), kHardwareAddress, kNone, state.c_str(),
                          nimType.c_str(), kAttribute, discoveredNetwork.c_str());
    // A line past its limit, or a record that ran into the next line (its
    // fields carry newlines), would be written as pieces of lines: none is.
    if (n < 0 || n >= static_cast<int>(sizeof buf) || std::strchr(buf, '\n') != buf + n - 1) return nullptr;
    return ::strdup(buf);
}

int NWInterfaceAttributes::cmpByNetwork(const void *a, const void *b) {
    return std::strcmp(static_cast<const NWInterfaceAttributes *>(a)->discoveredNetwork.c_str(),
                       static_cast<const NWInterfaceAttributes *>(b)->discoveredNetwork.c_str());
}

// ---- The table of discovered interfaces ------------------------------------

NWInterfaces ifaceTab;

NWInterfaces::~NWInterfaces() { delete[] base; }

// Destroys the old rows and starts again with rows at 0, for the caller to fill. A failed
// allocation leaves base null and sets failure instead of throwing, so failure must be tested
// before base is used. For n of 0 or less base is null as well, but failure is not set.
void NWInterfaces::alloc(int n) {
    delete[] base;
    base = nullptr;
    rows = 0;
    if (n > 0) {
        base = new (std::nothrow) NWInterfaceAttributes[static_cast<size_t>(n)];
        if (base == nullptr) failure = 1;
    }
    nextAvailableRow = base;
}

void NWInterfaces::sortByNetwork() {
    if (base == nullptr) return;
    // Stable: the same nodes always give the same file.
    std::stable_sort(base, base + rows, [](const NWInterfaceAttributes &a, const NWInterfaceAttributes &b) {
        return NWInterfaceAttributes::cmpByNetwork(&a, &b) < 0;
    });
}

void NWInterfaces::renameNetworks() {
    sortByNetwork();
    int counter = 0;
    bool any = false;
    std::string previous;
    for (int i = 0; base != nullptr && i < rows; ++i) {
        std::string &net = base[i].discoveredNetwork;
        if (net == kUnknownNetwork) {
            net = "0";
            continue;
        }
        if (!any || net != previous) {
            ++counter;
            // net refers to the row's own field and is overwritten below, so the old name is kept
            // here for the comparison with the next row.
            previous = net;
            any = true;
        }
        net = std::to_string(counter);
    }
}

// ---- A growable text block ------------------------------------------------------

BigBlock::~BigBlock() { std::free(base); }

// Adds n bytes without a closing NUL and grows the block in steps of allocationUnit. On failure
// the earlier bytes stay in place and failure is set, which the caller has to test.
void BigBlock::append(const char *bytes, unsigned int n) {
    if (n == 0) return;
    // An unsigned sum that wraps comes out smaller than current_size; without this test the copy
    // below would run past the block.
    if (current_size + n < current_size) {
        failure = 1;
        return;
    }
    if (current_size + n > max_size) {
        unsigned int want = max_size;
        while (want < current_size + n) {
            // Stops before the addition would wrap want round to a small value.
            if (want > UINT_MAX - allocationUnit) {
                failure = 1;
                return;
            }
            want += allocationUnit;
        }
        // A failed realloc leaves the old block valid, so base is replaced only after the test.
        char *grown = static_cast<char *>(std::realloc(base, want));
        if (grown == nullptr) {
            failure = 1;
            return;
        }
        base = grown;
        max_size = want;
    }
    std::memcpy(base + current_size, bytes, n);
    current_size += n;
}

// Hands the malloc'd block to the caller, who must free it, and leaves nothing for the destructor
// to free. The sizes are reset too, so current_size must be read before this call.
char *BigBlock::release() {
    char *b = base;
    base = nullptr;
    current_size = max_size = 0;
    return b;
}

// ---- One node's records -----------------------------------------------------------

int harvest_count(const char *data, size_t size) {
    if (data == nullptr || size == 0) return 0;
    // "%d" from the start: blanks, a sign, digits.
    size_t i = 0;
    while (i < size && (data[i] == ' ' || (data[i] >= '\t' && data[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < size && (data[i] == '+' || data[i] == '-')) negative = data[i++] == '-';
    long long n = 0;
    bool digits = false;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i) {
        digits = true;
        // Digits are no longer added once n has reached INT_MAX, so a very long number cannot
        // overflow; the return then clamps it.
        if (n < INT_MAX) n = n * 10 + (data[i] - '0');
    }
    if (!digits || negative) return 0;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Reads the count from the first line and the records from the lines after it. fromString needs
// modifiable text, so the parsing runs on a copy that lives until the fields have been copied out.
std::vector<NWInterfaceAttributes> harvest_records(const char *data, size_t size) {
    std::vector<NWInterfaceAttributes> out;
    int n = harvest_count(data, size);
    if (n <= 0) return out;
    const char *newline = static_cast<const char *>(std::memchr(data, '\n', size));
    if (newline == nullptr) return out;
    std::string copy(newline + 1, data + size);
    char *at = copy.data(), *end = copy.data() + copy.size();
    // Every record starts a line: no more records than lines.
    size_t lines = static_cast<size_t>(std::count(copy.begin(), copy.end(), '\n'));
    if (!copy.empty() && copy.back() != '\n') ++lines;
    // The count is only what the text claims, so the lines present limit it: a count of 1000
    // before two lines gives two records.
    size_t records = std::min(static_cast<size_t>(n), lines);
    for (size_t r = 0; r < records; ++r) {
        out.emplace_back();
        at = out.back().fromString(at, end);
    }
    return out;
}

std::string harvest_node_records(const std::string &node) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return "0\n";
    std::string records;
    int count = 0;
    for (const ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
        // A loopback interface is never a cluster interface: reported, it
        // would only swell the count of discovered interfaces (one per node)
        // and be left out of the harvest file.
        if ((a->ifa_flags & IFF_LOOPBACK) != 0) continue;
        unsigned int address = ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        unsigned int mask =
            a->ifa_netmask != nullptr ? ntohl(reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr)
                                      : 0;
        std::string network = dotted(address & mask) + "/" + std::to_string(prefix_length(mask));
        records += node + "#" + a->ifa_name + "#" + dotted(address) + "#" + dotted(mask) + "#" + network + "##" +
                   ((a->ifa_flags & IFF_UP) != 0 ? "up" : "down") + "#\n";
        ++count;
    }
    freeifaddrs(list);
    return std::to_string(count) + "\n" + records;
}

}  // namespace mondra_harvest

using namespace mondra_harvest;

extern "C" {

void ver_harvestIP_custom_collector(int, xml_MondraData *result) {
    if (result == nullptr) return;
    const char *node = mondra_local_nodename();
    std::string text = harvest_node_records(node != nullptr ? node : "");
    BigBlock block;
    block.append(text.data(), static_cast<unsigned int>(text.size()));
    if (block.failure != 0 || block.current_size == 0) return;
    // The size is taken first because release resets it to 0. From then on the bytes belong to
    // result.
    result->size = static_cast<int>(block.current_size);
    result->data = block.release();
}

void ver_harvestIP_analyzeIPinfo(global_data *gd) {
    FILE *out = std::fopen(CL_CLIP_CONFIG_FILE, "we");
    if (out == nullptr) cannot_open();
    const int nodes = gd != nullptr ? gd->number_of_nodes : 0;
    // Collector numbers start at 1 and retdata at 0, hence the minus 1. A null entry counts as a
    // node without interfaces.
    auto node_data_of = [gd](int i) -> const data * { return gd->nodedata[i]->retdata[COLLECTOR_CUSTOM_HARVESTIP - 1]; };
    std::vector<std::vector<NWInterfaceAttributes>> per_node;
    long long total = 0;
    for (int i = 0; i < nodes; ++i) {
        const data *d = node_data_of(i);
        per_node.push_back(d != nullptr ? harvest_records(d->data_p, d->size) : std::vector<NWInterfaceAttributes>());
        total += static_cast<long long>(per_node.back().size());
    }
    // All nodes are parsed before this call because the table gets its full size in one step.
    ifaceTab.alloc(static_cast<int>(std::min<long long>(total, INT_MAX)));
    if (ifaceTab.failure == 0)
        for (std::vector<NWInterfaceAttributes> &rows : per_node)
            for (NWInterfaceAttributes &row : rows) ifaceTab.base[ifaceTab.rows++] = std::move(row);
    std::fprintf(stderr, mondra_catgets(MONDRA_MSG_SET, 980, "Discovered [%d] interfaces\n"), ifaceTab.rows);
    // The numbering must come before the lines are built, since each line ends with the network
    // number. Down rows are numbered too, so the numbers in the file can have gaps.
    ifaceTab.renameNetworks();
    for (int i = 0; i < ifaceTab.rows; ++i) {
        NWInterfaceAttributes &row = ifaceTab.base[i];
        if (unusable(row.state)) continue;
        if (char *line = row.toExtendedString()) {
            std::fputs(line, out);
            std::free(line);
        }
    }
    std::fclose(out);
}

void ver_harvestDiskHB_analyzeDHBinfo(global_data *gd) {
    FILE *out = std::fopen(CL_CLIP_CONFIG_FILE, "a+e");
    if (out == nullptr) cannot_open();
    for (int i = 0; gd != nullptr && i < gd->number_of_nodes; ++i) {
        const data *d = gd->nodedata[i]->retdata[COLLECTOR_COMMAND_HARVEST_DISKHB - 1];
        if (d == nullptr || d->size == 0) continue;
        char line[kDiskLine];
        // mondra_dgets returns the offset to continue from, and 0 or less ends the loop. Each
        // piece read is written behind its node's name.
        for (int off = 0; (off = mondra_dgets(gd, line, off, sizeof line, i, COLLECTOR_COMMAND_HARVEST_DISKHB)) > 0;)
            std::fprintf(out, "%s:%s\n", gd->nodedata[i]->nodename, line);
    }
    std::fclose(out);
}

}  // extern "C"
