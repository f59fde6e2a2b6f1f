/*
 * Discovery (-v): the interfaces and disk-heartbeat devices of every node,
 * written into the interface harvest file CL_CLIP_CONFIG_FILE that the
 * core library's harvest reader (cl_get_interface_info) and the topology
 * commands read.
 *
 * Row 67 reads collector 57: per node a count line, then one record per
 * interface of seven '#'-ended fields (node, interface, address, netmask,
 * discovered network, probe errors, state).  It numbers the discovered
 * networks in the byte order of their names ("unknown" is 0), keeps the
 * node order and each node's own order within a network, and writes one
 * line of 17 '#'-separated fields per interface that is neither "down" nor
 * "detach" and whose name has a known prefix.  Row 68 appends each node's
 * disk-heartbeat lines (collector 23) as "<node>:<line>".
 *
 * The record reader works on bytes only, bounded by `end`, so that tests and
 * the fuzz target drive it without a run.  Single-threaded.
 */
#ifndef MONDRA_HARVEST_H
#define MONDRA_HARVEST_H

#include <cstdio>
#include <string>
#include <vector>

#include "mondra_data.h"

namespace mondra_harvest {

/* ---- Field splitting --------------------------------------------------
 * Texts come back malloc'ed, or as the shared empty text (release_text
 * frees the one and keeps the other). */
char *shared_empty_text();
void release_text(char *text);
/* The first position at or after s holding c or a NUL; end when end comes
 * first (also for a null s). */
char *strwchr(char *s, char c, char *end);
/* A copy of s up to its first NUL, bounded by end; the shared empty text for
 * a null or empty s or when memory is short. */
char *strwdup(char *s, char *end);
/* A copy of at most n characters of s; the shared empty text for a null s
 * or n 0 (the C library's strndup is another function). */
char *strndup(const char *s, int n);
/* A copy of the text from s to the first c (or NUL, or end); *next becomes
 * the position just after that separator, never beyond end. */
char *separate(char *s, char **next, char c, char *end);

/* ---- Interface kinds -------------------------------------------------- */
struct IfaceKeyedAttributes {
    const char *ifacePrefix, *devicePrefix, *nimType;
};
struct IfaceLaneKeyedAttributes {
    const char *ifacePrefix;
    int isLane, numericDescription;
    const char *description;
};
/* Both tables end with a row of nulls. */
extern const IfaceKeyedAttributes ifaceKeyedAttributes[];
extern const IfaceLaneKeyedAttributes ifaceLaneKeyedAttributes[];
const IfaceKeyedAttributes *getIfaceKeyedAttributes(const char *prefix);
const IfaceLaneKeyedAttributes *getIfaceLaneKeyedAttributes(const char *prefix, int isLane);
/* 0: no interface is taken for a LAN-emulation one. */
int isLANE(const char *interfaceName);
/* The resolver's name of the address (host order), cut at its first '.';
 * "(none)" when it has none. */
std::string IPAddress2Label(unsigned long address);
/* A dotted address as a number (host order); 4294967295 when the text is
 * not one. */
unsigned int address_number(const char *dotted);

/* ---- One discovered interface ----------------------------------------- */
struct NWInterfaceAttributes {
    std::string nodeName, interfaceName, netaddr, netmask, state, probeErrors;
    int supportsDiscovery = 0;     /* not set or read */
    std::string discoveredNetwork; /* the network's number once renamed */
    std::string deviceName, nimType, description;
    int numericDescription = 0;

    /* Fills the row from the record at line; returns the start of the next
     * record: just after the first newline from line, or end. */
    char *fromString(char *line, char *end);
    /* The interface's line of the harvest file (with its newline, at most
     * 1023 characters), malloc'ed; NULL when deriveAttributes fails, or
     * when the line would be longer or its fields hold a newline. */
    char *toExtendedString();
    /* 0, or -1 when the name is missing or its prefix is unknown. */
    int deriveAttributes();
    /* strcmp of the two rows' discoveredNetwork. */
    static int cmpByNetwork(const void *a, const void *b);
};

/* ---- The table of discovered interfaces ------------------------------- */
struct NWInterfaces {
    NWInterfaceAttributes *base = nullptr;
    NWInterfaceAttributes *nextAvailableRow = nullptr;
    int rows = 0;
    int discoveryRows = 0;
    int failure = 0;

    NWInterfaces() = default;
    NWInterfaces(const NWInterfaces &) = delete;
    NWInterfaces &operator=(const NWInterfaces &) = delete;
    ~NWInterfaces();
    /* Reserves n rows (none for 0); failure 1 when they cannot be had. */
    void alloc(int n);
    /* Sorts the filled rows by network, keeping the order within one. */
    void sortByNetwork();
    /* Sorts, then numbers the networks 1, 2, ... ("unknown" is 0). */
    void renameNetworks();
};
extern NWInterfaces ifaceTab;

/* ---- A growable text block -------------------------------------------- */
struct BigBlock {
    unsigned int allocationUnit = 4096;
    char *base = nullptr;
    unsigned int current_size = 0, max_size = 0;
    int failure = 0;

    BigBlock() = default;
    BigBlock(const BigBlock &) = delete;
    BigBlock &operator=(const BigBlock &) = delete;
    ~BigBlock();
    /* Appends the bytes; failure 1 (and nothing appended) when memory is
     * short. */
    void append(const char *bytes, unsigned int n);
    /* Hands the block over (malloc'ed) and empties it. */
    char *release();
};

/* The discovery trace: written only while open (nothing opens it). */
extern FILE *logFile;

/*
 * One node's collector-57 data (size bytes, no NUL needed): its leading
 * count N (0 when the data is empty or begins with no number), and at most
 * N records read after the count line, each with fromString.  A record
 * starts after the previous record's newline; the count is cut to the lines
 * there are, so that a node cannot make the table larger than its data.
 */
int harvest_count(const char *data, size_t size);
std::vector<NWInterfaceAttributes> harvest_records(const char *data, size_t size);

/*
 * The node side of collector 57: the count line and one record per IPv4
 * address of the node's interfaces (getifaddrs, kernel order), named as
 * `node`.  The discovered network is the subnet "a.b.c.d/len", "unknown"
 * for a loopback interface; the state "up" or "down".
 */
std::string harvest_node_records(const std::string &node);

}  // namespace mondra_harvest

extern "C" {
/* Rows 67 and 68. */
void ver_harvestIP_analyzeIPinfo(global_data *gd);
void ver_harvestDiskHB_analyzeDHBinfo(global_data *gd);
/* Collector 57 (remote role). */
void ver_harvestIP_custom_collector(int row, xml_MondraData *result);
}

#endif /* MONDRA_HARVEST_H */
