// The resource-group tables and the validation that repairs a definition
// before it is written: stale resource rows, interface roles per network,
// and service labels that belong to the home node of their group.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_hosttable.h"
#include "cl_msgcat.h"
#include "cl_procutil.h"
#include "cl_resgroup.h"
#include "cl_stage.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "clwritecf.h"
#include "dbprint.h"
#include "log_text.h"
#include "orvex_classes.h"
#include "vyr.h"

extern "C" {
// The three tables share one Table layout: base points to an array of row structs, rows counts
// them, and type tells resize_Table how large one row is. This one holds a row per resource group.
Table groupTable = {TableType_Group, nullptr, 0};
// One row per pair of group and node, in the order of the group's node list. The group's
// preferences are copied into each row, so no two rows share a string and each can be freed by
// itself.
Table groupxnodeTable = {TableType_ResourceGroup, nullptr, 0};
// One row per resource value of a group. Service labels are found here by their resource type,
// which ties a label to its group and, through groupxnodeTable, to a node.
Table groupxresourceTable = {TableType_Resource, nullptr, 0};
}

namespace {

// Room for 32 characters and the terminator. Each node name in groupxnodeTable has a buffer of
// exactly this size, because updateGroupXNodeTable overwrites names in place.
constexpr int kNodeWidth = 33;
constexpr int kListHint = 256;
constexpr const char *kServiceLabel = "SERVICE_LABEL";
constexpr const char *kHbOverAlias = "hb_over_alias";

// Set only by a load that read both classes.  A failed load leaves it
// clear, so that tables which are merely empty because the load failed are
// never written over the stored groups and resources.
bool g_loaded = false;

// catgets returns the given text when the catalogue has no such message, so the result can be used
// as a format string either way.
const char *gmsg(int number, const char *text) { return catgets(get_catd("general.cat"), 1, number, text); }

// NULL becomes an empty string, so a row's text fields can be read without a null check unless
// strdup itself ran out of memory.
char *copy_text(const char *s) { return strdup(s != nullptr ? s : ""); }
// NULL and the empty string count as equal, so an unset field matches a blank one.
bool same(const char *a, const char *b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0; }

// The caller must name the row type that belongs to the table, as nothing checks it. The pointer
// and any reference taken through it are stale after resize_Table, which may move the array.
template <typename Row>
Row *rows_of(const Table &t) {
    return static_cast<Row *>(t.base);
}

size_t row_size(TableType type) {
    switch (type) {
    case TableType_Resource: return sizeof(GroupXResourceType);
    case TableType_Group: return sizeof(GroupType);
    case TableType_ResourceGroup: return sizeof(GroupXNodeType);
    }
    // Zero marks an unknown type, and resize_Table refuses to work with it.
    return 0;
}

// The row is copied with its pointers, so on success the table owns the strings. On failure the
// table is as before and the caller still has to free them.
template <typename Row>
int append_row(Table &t, const Row &row) {
    if (resize_Table(&t, t.rows + 1, t.type) != 0) return -1;
    rows_of<Row>(t)[t.rows - 1] = row;
    return 0;
}

// Removes row i keeping the order of the others.
template <typename Row>
void erase_row(Table &t, int i) {
    // With 5 rows and i = 1, the 3 rows behind it (5 - 1 - 1) move down one place and the table
    // shrinks to 4. The strings of the erased row are not freed here, so the caller must hold a
    // copy of the row to release them.
    Row *r = rows_of<Row>(t);
    std::memmove(r + i, r + i + 1, sizeof(Row) * static_cast<size_t>(t.rows - i - 1));
    resize_Table(&t, t.rows - 1, t.type);
}

void free_group(GroupType &g) {
    std::free(g.group), std::free(g.startup_pref), std::free(g.fallover_pref), std::free(g.fallback_pref);
}
void free_node_row(GroupXNodeType &n) {
    std::free(n.group), std::free(n.startup_pref), std::free(n.fallover_pref), std::free(n.fallback_pref);
    std::free(n.node);
}
void free_resource_row(GroupXResourceType &r) {
    std::free(r.group), std::free(r.resourcetype), std::free(r.resourceinstance);
}

// The strings go first, because resizing to 0 frees only the row arrays and would lose the
// pointers to them.
void clear_tables() {
    for (int i = 0; i < groupTable.rows; ++i) free_group(rows_of<GroupType>(groupTable)[i]);
    for (int i = 0; i < groupxnodeTable.rows; ++i) free_node_row(rows_of<GroupXNodeType>(groupxnodeTable)[i]);
    for (int i = 0; i < groupxresourceTable.rows; ++i)
        free_resource_row(rows_of<GroupXResourceType>(groupxresourceTable)[i]);
    resize_Table(&groupxnodeTable, 0, TableType_ResourceGroup);
    resize_Table(&groupTable, 0, TableType_Group);
    resize_Table(&groupxresourceTable, 0, TableType_Resource);
    // resize_Table does not set the type field, and append_row takes the row size from it, so the
    // types are put back here before a load fills the tables.
    groupxnodeTable.type = TableType_ResourceGroup;
    groupTable.type = TableType_Group;
    groupxresourceTable.type = TableType_Resource;
}

// All objects of a class as a vector; a class that cannot be listed
// (missing included) is an error: the tables would otherwise be written back
// over groups or resources that were never read.
template <typename Obj>
int list_class(Class *cls, std::vector<Obj> &out) {
    listinfo info{};
    void *list = vyr_get_list(cls, nullptr, &info, kListHint, 1);
    if (list == reinterpret_cast<void *>(-1)) {
        clmsg::print(stderr, "general.cat", 1, 12, "Cannot vyr_get_list %s\n", cls->classname);
        return -1;
    }
    // A NULL list is a class without objects, not an error: out stays as the caller passed it and
    // the result is 0.
    if (list != nullptr) {
        auto *objs = static_cast<Obj *>(list);
        // The objects are copied out before the list is freed, so callers can remove and add
        // objects while they walk the vector.
        out.assign(objs, objs + info.num);
        vyr_free_list(list, &info);
    }
    return 0;
}

// Fills the tables from the two classes and stops at the first failure, leaving whatever was
// already appended. The caller therefore clears the tables before the call and again after a
// failure.
int load_tables() {
    std::vector<ORVEXgroup> groups;
    if (list_class(&ORVEXgroup_CLASS, groups) != 0) return -1;
    for (const ORVEXgroup &g : groups) {
        GroupType row{copy_text(g.group), copy_text(g.startup_pref), copy_text(g.fallover_pref),
                      copy_text(g.fallback_pref)};
        // The row never reached the table, so clear_tables would not find its strings and they are
        // freed here.
        if (append_row(groupTable, row) != 0) return free_group(row), -1;
        // The length is bounded by the field size, since a field filled to its last byte may have
        // no terminator.
        std::string nodes(g.nodes, strnlen(g.nodes, sizeof g.nodes));
        int priority = 0;
        // Splits the list at blanks and skips runs of them: "n1  n2" gives n1 with priority 0 and
        // n2 with priority 1. Trailing blanks end the loop without adding a row.
        for (size_t pos = 0; pos < nodes.size();) {
            size_t start = nodes.find_first_not_of(' ', pos);
            if (start == std::string::npos) break;
            size_t end = nodes.find(' ', start);
            if (end == std::string::npos) end = nodes.size();
            // The buffer is zeroed and at most kNodeWidth - 1 characters are copied, so the name
            // is terminated even when it is cut.
            auto *node = static_cast<char *>(std::calloc(1, kNodeWidth));
            if (node != nullptr) std::strncpy(node, nodes.c_str() + start, std::min<size_t>(end - start, kNodeWidth - 1));
            GroupXNodeType n{copy_text(g.group), copy_text(g.startup_pref), copy_text(g.fallover_pref),
                             copy_text(g.fallback_pref), node, priority++};
            if (node == nullptr || append_row(groupxnodeTable, n) != 0) return free_node_row(n), -1;
            pos = end;
        }
    }
    std::vector<ORVEXresource> resources;
    if (list_class(&ORVEXresource_CLASS, resources) != 0) return -1;
    for (const ORVEXresource &r : resources) {
        GroupXResourceType row{copy_text(r.group), copy_text(r.name), copy_text(r.value), r.id};
        if (append_row(groupxresourceTable, row) != 0) return free_resource_row(row), -1;
    }
    return 0;
}

// The group and resource write on the configuration directory in use.
// Every failure that would leave a group or a resource lost or half
// changed makes the result -1; the caller's stage then drops the lot.
int write_tables_here() {
    int result = 0;
    std::vector<ORVEXgroup> groups;
    if (list_class(&ORVEXgroup_CLASS, groups) != 0) return -1;
    // The loop runs over the stored groups and takes only the node list from the tables; the other
    // fields go back as they were read. It works on a copy of each object because nodes is changed
    // below.
    for (ORVEXgroup g : groups) {
        std::string nodes;
        // Row order becomes the order of the stored names, and the next load derives the
        // priorities from it. Rows n1 and n2 of a group are stored as "n1 n2"; a group without
        // rows gets an empty list.
        for (int i = 0; i < groupxnodeTable.rows; ++i) {
            const GroupXNodeType &n = rows_of<GroupXNodeType>(groupxnodeTable)[i];
            if (!same(n.group, g.group)) continue;
            if (!nodes.empty()) nodes += ' ';
            nodes += n.node;
        }
        // Removed and added back one after another, so the stored order of
        // the groups stays as it was.
        if (vyr_rm_by_id(&ORVEXgroup_CLASS, g._id) != 0) {
            clmsg::print(stderr, "general.cat", 1, 5, "Cannot delete %s object, Error = %d\n", "ORVEXgroup", vyrerrno);
            continue;
        }
        // The old list is wiped first so that no tail of a longer one survives, and copying one
        // byte less than the field holds keeps the terminator.
        std::memset(g.nodes, 0, sizeof g.nodes);
        std::strncpy(g.nodes, nodes.c_str(), sizeof g.nodes - 1);
        if (vyr_add_obj(&ORVEXgroup_CLASS, &g) < 0) {
            clmsg::print(stderr, "general.cat", 1, 6, "Cannot add %s, Error = %d\n", "ORVEXgroup", vyrerrno);
            result = -1;
        }
    }

    std::vector<ORVEXresource> stored;
    if (list_class(&ORVEXresource_CLASS, stored) != 0) return -1;
    // New resources are numbered after the highest id in use: stored ids 3 and 7 make the next one
    // 8. Gaps are not filled.
    int32_t next_id = 0;
    for (const ORVEXresource &r : stored)
        if (r.id + 1 > next_id) next_id = r.id + 1;
    auto rows = rows_of<GroupXResourceType>(groupxresourceTable);
    // A row and an object are the same resource when group, type and value all agree. The id is
    // not compared, so a renamed value counts as one resource gone and another one new.
    auto matches = [](const GroupXResourceType &row, const ORVEXresource &r) {
        return same(row.group, r.group) && same(row.resourcetype, r.name) && same(row.resourceinstance, r.value);
    };
    // Objects go by their object id: values are free text (paths with
    // blanks, quotes, '*'), and a criterion built from them could match
    // other objects.
    for (const ORVEXresource &r : stored) {
        bool kept = false;
        // An object that no row matches was deleted or renamed in the tables, so it is removed.
        // Objects that still match are left untouched and keep their ids.
        for (int i = 0; i < groupxresourceTable.rows && !kept; ++i) kept = matches(rows[i], r);
        if (!kept && vyr_rm_by_id(&ORVEXresource_CLASS, r._id) != 0) {
            clmsg::print(stderr, "general.cat", 1, 5, "Cannot delete %s object, Error = %d\n", "ORVEXresource", vyrerrno);
            result = -1;
        }
    }
    for (int i = 0; i < groupxresourceTable.rows; ++i) {
        const GroupXResourceType &row = rows[i];
        // A blank value marks a resource that is to disappear, as the service label check does
        // with labels that are gone. The loop above has already removed its old object, since the
        // blank row no longer matches it.
        if (row.resourceinstance == nullptr || row.resourceinstance[0] == '\0') continue;
        bool present = false;
        // stored is the list read before any removal. That is enough here, because an object
        // removed above matched no row and so cannot make a row look present.
        for (const ORVEXresource &r : stored) present = present || matches(row, r);
        if (present) continue;
        ORVEXresource obj{};
        std::strncpy(obj.group, row.group, sizeof obj.group - 1);
        std::strncpy(obj.name, row.resourcetype, sizeof obj.name - 1);
        std::strncpy(obj.value, row.resourceinstance, sizeof obj.value - 1);
        obj.id = next_id++;
        if (vyr_add_obj(&ORVEXresource_CLASS, &obj) < 0) {
            clmsg::print(stderr, "general.cat", 1, 6, "Cannot add %s, Error = %d\n", "ORVEXresource", vyrerrno);
            result = -1;
        }
    }
    return result;
}

// ---- Look-ups in the definition ----------------------------------------

bool in_block(const CDnode *cd, const IFSnode *r) {
    auto p = reinterpret_cast<const char *>(r);
    auto base = reinterpret_cast<const char *>(cd);
    return cd != nullptr && p >= base && p < base + cd->cd_size;
}

// Records of the loaded block are part of one allocation; only records that
// editing allocated on their own may be freed.
void release_record(const CDnode *cd, IFSnode *r) {
    // Calling free on an address inside the block would corrupt the heap, so such a record is
    // merely left unlinked and its memory goes with the block.
    if (!in_block(cd, r)) std::free(r);
}

// Looks through the boot, standby, service and persistent lists of every network on every node, so
// a label counts as present whatever role it has.
bool label_in_definition(const CDnode *cd, const char *name) {
    for (int n = 0; n < cd->cd_nnodes; ++n) {
        const MDnode &node = cd->cd_md[n];
        for (int j = 0; j < node.md_nnets; ++j)
            for (IFSnode **heads : {node.md_boot_ifs, node.md_stby_ifs, node.md_svc_ifs, node.md_persistent_ifs})
                for (const IFSnode *r = heads != nullptr ? heads[j] : nullptr; r != nullptr; r = r->ifs_next)
                    if (same(r->ifs_name, name)) return true;
    }
    return false;
}

// The label's address from the resolver, as dotted text in ifs_addr.
int resolve_label_address(IFSnode *r) {
    // Serial records are not looked up; their ifs_addr stays as it is and the call succeeds.
    if (r->ifs_attr & IFS_ATTR_SERIAL) return 0;
    char text[INET_ADDRSTRLEN] = "";
    // An active host table replaces the resolver altogether: a name it does not know is an error
    // and is not tried again through cl_gethostbyname.
    const clhosts::Table *table = clhosts::active();
    const hostent *h = table != nullptr ? nullptr : cl_gethostbyname(r->ifs_name);
    if (table != nullptr ? table->ipv4_of(r->ifs_name, text, sizeof text) != 0
                         : (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr ||
                            inet_ntop(h->h_addrtype, h->h_addr_list[0], text, sizeof text) == nullptr)) {
        dbprintf(0, gmsg(99999, "ERROR: unable to determine address for '%s'\n"), r->ifs_name);
        return -1;
    }
    std::strncpy(r->ifs_addr, text, sizeof r->ifs_addr - 1);
    return 0;
}

// Clears the link of the record it takes off, so the record can go into another list without
// dragging the old one along. Returns NULL for an empty list.
IFSnode *pop_front(IFSnode **head) {
    IFSnode *r = *head;
    if (r != nullptr) *head = r->ifs_next, r->ifs_next = nullptr;
    return r;
}

// Overwrites the record's link, so the record must already be out of its former list.
void push_front(IFSnode **head, IFSnode *r) {
    r->ifs_next = *head;
    *head = r;
}

// Making a record boot or standby drops every role bit and the shared bit.
void set_role(IFSnode *r, uint8_t role) {
    r->ifs_attr = static_cast<uint8_t>((r->ifs_attr & ~(IFS_ATTR_SERVICE | IFS_ATTR_STANDBY | IFS_ATTR_BOOT |
                                                        IFS_ATTR_SHARED)) |
                                       role);
}

// The result is in network byte order, like the masks from parse_mask, so the two can be combined
// without conversion. Text that is not an address gives INADDR_NONE.
uint32_t address_of(const IFSnode *r) { return inet_addr(r->ifs_addr); }

const HA_Network *network_named(const CDnode *cd, const char *name) {
    // An unnamed network is never found. Without this test, same() would match it with a network
    // whose name is blank.
    if (name == nullptr) return nullptr;
    for (const HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next)
        if (same(n->name, name)) return n;
    return nullptr;
}

const char *net_name(char **ppc_nets, int j) {
    if (ppc_nets == nullptr) return nullptr;
    // ppc_nets ends with a NULL entry and its length is not known, so entries are checked in order
    // up to j instead of reading entry j straight away, which could lie behind the end.
    for (int i = 0; i <= j; ++i)
        if (ppc_nets[i] == nullptr) return nullptr;
    return ppc_nets[j];
}

bool parse_mask(const char *text, uint32_t *mask) {
    // Unlike inet_addr, inet_pton reports bad text separately, so a mask of all ones is told apart
    // from an error. On failure *mask is not touched.
    in_addr a{};
    if (text == nullptr || *text == '\0' || inet_pton(AF_INET, text, &a) != 1) return false;
    *mask = a.s_addr;
    return true;
}

// Home node of the group that holds service label `label` when the group
// starts on its home node or on the first available one; NULL otherwise.
const char *owner_of(const char *label) {
    const char *group = nullptr;
    // The first row that names the label decides, even if another group lists it as well.
    for (int i = 0; i < groupxresourceTable.rows && group == nullptr; ++i) {
        const GroupXResourceType &r = rows_of<GroupXResourceType>(groupxresourceTable)[i];
        if (same(r.resourcetype, kServiceLabel) && same(r.resourceinstance, label)) group = r.group;
    }
    if (group == nullptr) return nullptr;
    const GroupType *g = nullptr;
    for (int i = 0; i < groupTable.rows && g == nullptr; ++i)
        if (same(rows_of<GroupType>(groupTable)[i].group, group)) g = &rows_of<GroupType>(groupTable)[i];
    if (g == nullptr || !(same(g->startup_pref, "OHN") || same(g->startup_pref, "OFAN"))) return nullptr;
    for (int i = 0; i < groupxnodeTable.rows; ++i) {
        const GroupXNodeType &n = rows_of<GroupXNodeType>(groupxnodeTable)[i];
        // Priority 0 is what load_tables gives the first name in a group's node list.
        if (same(n.group, group) && n.priority == 0) return n.node;
    }
    return nullptr;
}

// On an aliased network there are no standby interfaces: all of them become boot interfaces, and
// every service label becomes shared. Each record that changes lists also changes the two
// counters, which must stay equal to the list lengths.
void resort_aliased(MDnode &node, int j) {
    while (IFSnode *r = pop_front(&node.md_stby_ifs[j])) {
        set_role(r, IFS_ATTR_BOOT);
        push_front(&node.md_boot_ifs[j], r);
        --node.md_nstby, ++node.md_nboot;
    }
    // The distribution preference is per network: a value found on one
    // network's labels is not carried to the next network.
    int32_t remembered = 0;
    for (IFSnode *r = node.md_svc_ifs[j]; r != nullptr; r = r->ifs_next) {
        r->ifs_attr |= IFS_ATTR_SHARED;
        // The last value other than zero wins and is then given to all labels of the network: 0,
        // 2, 0 becomes 2, 2, 2, and 1, 3 becomes 3, 3. If all are zero, nothing is written.
        if (r->ifs_ecount != 0) remembered = r->ifs_ecount;
    }
    if (remembered != 0)
        for (IFSnode *r = node.md_svc_ifs[j]; r != nullptr; r = r->ifs_next) r->ifs_ecount = remembered;
}

// Leaves exactly one boot interface on the network and makes the rest standby. Returns 0, or
// CL_VALIDATE_CONFIG_ERROR when the node has labels on the network but no interface to carry them.
int resort_hb_over_alias(MDnode &node, int j) {
    IFSnode **boot = &node.md_boot_ifs[j], **stby = &node.md_stby_ifs[j];
    if (*boot == nullptr) {
        if (*stby == nullptr) {
            // A node without any interface on this network is not on it.
            if (node.md_svc_ifs[j] == nullptr && node.md_persistent_ifs[j] == nullptr) return 0;
            std::fprintf(stderr, "There must be at least one interface\n");
            return CL_VALIDATE_CONFIG_ERROR;
        }
        // Without a boot interface, the first standby one is promoted.
        IFSnode *r = pop_front(stby);
        set_role(r, IFS_ATTR_BOOT);
        *boot = r;
        --node.md_nstby, ++node.md_nboot;
        return 0;
    }
    // Finds the last boot record, which keeps its role, and the one before it, where the list will
    // be cut.
    IFSnode *last = *boot, *before = nullptr;
    while (last->ifs_next != nullptr) before = last, last = last->ifs_next;
    // A single boot interface is already the wanted state.
    if (before == nullptr) return 0;
    IFSnode *chain = *boot;
    for (IFSnode *r = chain; r != last; r = r->ifs_next) set_role(r, IFS_ATTR_STANDBY), --node.md_nboot, ++node.md_nstby;
    // The demoted records go in front of the standby list as one chain. Boot A, B, C with standby
    // S becomes boot C with standby A, B, S, and this assignment is also what cuts C off from B.
    before->ifs_next = *stby;
    *stby = chain;
    *boot = last;
    return 0;
}

// Sorts interfaces by whether they share the service label's subnet: those that do become boot,
// the others standby. With mask and subnet both 0 every address matches, so all interfaces end up
// as boot.
void resort_by_subnet(MDnode &node, int j, uint32_t mask, uint32_t subnet) {
    IFSnode **boot = &node.md_boot_ifs[j], **stby = &node.md_stby_ifs[j];
    // link is the pointer that leads to the current record, so the head and later records are
    // unlinked the same way. After an unlink it already leads to the next record and must not
    // advance.
    for (IFSnode **link = stby; *link != nullptr;) {
        IFSnode *r = *link;
        if ((address_of(r) & mask) != subnet) {
            link = &r->ifs_next;
            continue;
        }
        *link = r->ifs_next;
        set_role(r, IFS_ATTR_BOOT);
        push_front(boot, r);
        --node.md_nstby, ++node.md_nboot;
    }
    // Records that the first loop just moved here match the subnet, so this loop passes over them
    // and does not send them back.
    for (IFSnode **link = boot; *link != nullptr;) {
        IFSnode *r = *link;
        if ((address_of(r) & mask) == subnet) {
            link = &r->ifs_next;
            continue;
        }
        *link = r->ifs_next;
        set_role(r, IFS_ATTR_STANDBY);
        push_front(stby, r);
        --node.md_nboot, ++node.md_nstby;
    }
}

// Puts each service label of a network on the home node of its group. A label without such a node
// stays where it is and becomes shared; one already at home only loses the shared bit.
void hand_labels_to_owners(CDnode *cd, MDnode &node, int j) {
    IFSnode **svc = &node.md_svc_ifs[j];
    // A node-bound label at the head of the list settles it for the whole list, and none of its
    // labels is moved.
    if (*svc == nullptr || ((*svc)->ifs_attr & IFS_ATTR_NODEBOUND)) return;
    for (IFSnode **link = svc; *link != nullptr;) {
        IFSnode *r = *link;
        // A node-bound label belongs to this node whatever group holds it;
        // made shared, it would be written without its node.
        if (r->ifs_attr & IFS_ATTR_NODEBOUND) {
            link = &r->ifs_next;
            continue;
        }
        const char *home = owner_of(r->ifs_name);
        if (home == nullptr) {
            r->ifs_attr |= IFS_ATTR_SHARED;
        } else if (same(home, node.md_name)) {
            r->ifs_attr &= static_cast<uint8_t>(~IFS_ATTR_SHARED);
        } else {
            *link = r->ifs_next;
            // The label must be fully out of this node's list and count before moveLabelToOwner
            // gets it, because that call may free it or link it into another list. It must not be
            // used afterwards.
            r->ifs_next = nullptr;
            --node.md_nsvc;
            moveLabelToOwner(cd, r, home, j);
            continue;
        }
        link = &r->ifs_next;
    }
}

}  // namespace

extern "C" {

// Changes only the array and the row count. Rows cut off by shrinking keep their strings, which
// the caller has to free, and added rows are uninitialised until they are filled. On a failed
// allocation the old table stays valid.
int resize_Table(Table *table, int rows, TableType type) {
    size_t size = row_size(type);
    if (table == nullptr || rows < 0 || size == 0) return -1;
    if (rows == 0) {
        std::free(table->base);
        table->base = nullptr;
        table->rows = 0;
        return 0;
    }
    void *grown = std::realloc(table->rows > 0 ? table->base : nullptr, size * static_cast<size_t>(rows));
    if (grown == nullptr) {
        std::fprintf(stderr, "\nMalloc Error in resize_Table");
        return -1;
    }
    table->base = grown;
    table->rows = rows;
    return 0;
}

int readResGroupData(void) {
    // The tables are read once per process. Later calls keep them, along with any edits made in
    // memory since.
    if (g_loaded) return 0;
    // Finishing an interrupted write has to come before the load, or the tables could mix old and
    // new classes. An open stage has already done this for its repository when it began.
    if (!clstage::Stage::any_open()) cl_complete_pending_write(nullptr);
    clear_tables();
    if (load_tables() != 0) {
        clear_tables();
        return -1;
    }
    g_loaded = true;
    return 0;
}

int writeResGroupConfigData(void) {
    // Tables that were never loaded are empty, and writing them would remove every stored
    // resource.
    if (!g_loaded) return -1;
    // Inside an open stage the staging directory is already selected, so the changes go there and
    // become visible only if that stage commits. Its owner must react to -1 by aborting.
    if (clstage::Stage::any_open()) return write_tables_here();
    clstage::Stage stage;
    // begin() selects the staging directory, so write_tables_here has to run between it and
    // commit(); called earlier it would change the repository itself.
    if (stage.begin({&ORVEXgroup_CLASS, &ORVEXresource_CLASS}) != 0) return -1;
    if (write_tables_here() != 0) {
        stage.abort();
        return -1;
    }
    return stage.commit();
}

// Changes the first row with the old value and stops, whatever its resource type, and returns 0
// even when nothing matched. cl_update_resource_values changes all matching rows and counts them.
int updateGroupXResourceTableValue(const char *old, const char *new_value) {
    for (int i = 0; i < groupxresourceTable.rows; ++i) {
        GroupXResourceType &r = rows_of<GroupXResourceType>(groupxresourceTable)[i];
        if (!same(r.resourceinstance, old)) continue;
        if (char *copy = copy_text(new_value)) {
            std::free(r.resourceinstance);
            r.resourceinstance = copy;
        }
        break;
    }
    return 0;
}

int cl_update_resource_values(const char *old, const char *new_value) {
    int renamed = 0;
    for (int i = 0; i < groupxresourceTable.rows; ++i) {
        GroupXResourceType &r = rows_of<GroupXResourceType>(groupxresourceTable)[i];
        if (!same(r.resourceinstance, old)) continue;
        char *copy = copy_text(new_value);
        // Rows changed before the failure keep their new value, so -1 does not mean that the table
        // is unchanged.
        if (copy == nullptr) return -1;
        std::free(r.resourceinstance);
        r.resourceinstance = copy;
        ++renamed;
    }
    return renamed;
}

// Renames the node in every group that lists it. Returns 0 when at least one row matched and -1
// when none did.
int updateGroupXNodeTable(const char *old, const char *new_value) {
    int result = -1;
    for (int i = 0; i < groupxnodeTable.rows; ++i) {
        GroupXNodeType &n = rows_of<GroupXNodeType>(groupxnodeTable)[i];
        if (!same(n.node, old)) continue;
        // The buffer is cleared over its full width, so a shorter new name leaves nothing of the
        // old one behind and is always terminated.
        std::memset(n.node, 0, kNodeWidth);
        std::strncpy(n.node, new_value != nullptr ? new_value : "", kNodeWidth - 1);
        result = 0;
    }
    return result;
}

int validateResourceData_chk_nodes(CDnode *cdlist, char ** /*ppc_nets*/) {
    int removed = 0;
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < groupxnodeTable.rows; ++i) {
            // A copy, not a reference: erase_row shifts or frees the array, while the strings are
            // still needed for the messages and are freed last.
            GroupXNodeType row = rows_of<GroupXNodeType>(groupxnodeTable)[i];
            bool known = false;
            for (int n = 0; cdlist != nullptr && n < cdlist->cd_nnodes && !known; ++n)
                known = same(cdlist->cd_md[n].md_name, row.node);
            if (known) continue;
            clmsg::print(stderr, "utilities.cat", 1, 380, "Node %1$s has been removed, removing it from resource group %2$s.\n",
                         row.node, row.group);
            erase_row<GroupXNodeType>(groupxnodeTable, i);
            // Looked up after the erase, so the warning appears once, when the last node of the
            // group goes. The group itself stays.
            bool left = false;
            for (int k = 0; k < groupxnodeTable.rows && !left; ++k)
                left = same(rows_of<GroupXNodeType>(groupxnodeTable)[k].group, row.group);
            if (!left)
                clmsg::print(stderr, "utilities.cat", 1, 383, "Warning: Resource group %1$s does not have any more nodes in it.\n",
                             row.group);
            free_node_row(row);
            removed = 1;
            // One row is removed per pass and the scan starts over, since the indexes have
            // shifted. The loop ends with a pass that finds nothing to remove.
            again = true;
            break;
        }
    }
    return removed;
}

// Drops the resources of groups that no longer exist and blanks service labels that are no longer
// in the definition. Returns 1 when anything changed, else 0.
int validateResourceData_chk_serviceLabels(CDnode *cdlist, char ** /*ppc_nets*/) {
    int changed = 0;
    for (int i = 0; i < groupxresourceTable.rows;) {
        GroupXResourceType &row = rows_of<GroupXResourceType>(groupxresourceTable)[i];
        bool group_known = false;
        for (int g = 0; g < groupTable.rows && !group_known; ++g)
            group_known = same(rows_of<GroupType>(groupTable)[g].group, row.group);
        if (!group_known) {
            clmsg::print(stderr,
                         "utilities.cat", 1, 384, "Resource Group %1$s has been removed, removing resource %2$s from configuration.\n",
                         row.group, row.resourceinstance);
            // The last row fills the gap, so row order is not kept. With 5 rows and i = 1, row 4
            // is copied to place 1 and the table shrinks to 4. The copy in gone keeps the strings
            // reachable, as row is overwritten and may be stale after the resize.
            GroupXResourceType gone = row;
            int last = groupxresourceTable.rows - 1;
            if (i != last) row = rows_of<GroupXResourceType>(groupxresourceTable)[last];
            resize_Table(&groupxresourceTable, last, TableType_Resource);
            free_resource_row(gone);
            changed = 1;
            continue;  // the row that took its place is examined next
        }
        if (same(row.resourcetype, kServiceLabel) && cdlist != nullptr &&
            !label_in_definition(cdlist, row.resourceinstance) && row.resourceinstance[0] != '\0') {
            clmsg::print(stderr, "utilities.cat", 1, 381, "Service IP label %1$s has been removed, removing it from resource group %2$s.\n",
                         row.resourceinstance, row.group);
            // The row is blanked instead of removed. writeResGroupConfigData then deletes the
            // stored label and skips the blank row, and the test for an empty value above keeps
            // the message from being repeated by a later check.
            row.resourceinstance[0] = '\0';
            changed = 1;
        }
        ++i;
    }
    return changed;
}

int ValidateResourceData(CDnode *cdlist, char **ppc_nets) {
    // A failed load leaves the tables empty, so both checks have nothing to do, and
    // writeResGroupConfigData refuses to write. The result is 0 in that case too.
    readResGroupData();
    validateResourceData_chk_nodes(cdlist, ppc_nets);
    validateResourceData_chk_serviceLabels(cdlist, ppc_nets);
    return 0;
}

// Looks only at the first service label of each network on each node. All missing networks are
// reported before -1 is returned, so the user sees them in one run.
int checkNodeBoundService(CDnode *cdlist, char ** /*ppc_nets*/) {
    if (cdlist == nullptr || cdlist->cd_nnodes == 0) return 0;
    int result = 0;
    for (int j = 0; j < cdlist->cd_md[0].md_nnets; ++j)
        for (int n = 0; n < cdlist->cd_nnodes; ++n) {
            const MDnode &node = cdlist->cd_md[n];
            // The outer loop counts the first node's networks, and another node may have fewer.
            if (j >= node.md_nnets) continue;
            const IFSnode *r = node.md_svc_ifs[j];
            if (r == nullptr || !(r->ifs_attr & IFS_ATTR_NODEBOUND)) continue;
            if (network_named(cdlist, r->ifs_netname) != nullptr) continue;
            logtext::fprint_shown(stderr, "ERROR: Network '%s' does not exist.  Please select an existing network.\n",
                         r->ifs_netname);
            result = -1;
        }
    return result;
}

int cl_validate_topology(CDnode *cdlist, char **ppc_nets) {
    // owner_of reads the group tables, so they must be loaded before any label is handed to its
    // home node.
    readResGroupData();
    if (checkNodeBoundService(cdlist, ppc_nets) < 0) return CL_VALIDATE_CONFIG_ERROR;
    int nnim = 0;
    auto *nims = static_cast<ORVEXnim *>(get_objects(&ORVEXnim_CLASS, nullptr, &nnim));
    if (nims == nullptr) return -1;
    // Frees the ORVEXnim array on every way out of the function, including the error returns
    // inside the loops.
    struct Freer {
        void *p;
        ~Freer() { std::free(p); }
    } freer{nims};

    for (int n = 0; cdlist != nullptr && n < cdlist->cd_nnodes; ++n) {
        MDnode &node = cdlist->cd_md[n];
        for (int j = 0; j < node.md_nnets; ++j) {
            const char *name = net_name(ppc_nets, j);
            const HA_Network *net = network_named(cdlist, name);
            bool aliased = false, hb_over_alias = false;
            uint32_t mask = 0;
            if (net != nullptr) {
                if (net->addrtype != 0) continue;
                // An aliased network is not sorted by subnet, so its netmask is not needed and may
                // be missing or invalid.
                if (same(net->alias, "1")) {
                    aliased = true;
                } else if (!parse_mask(net->netmask, &mask)) {
                    logtext::fprint_shown(stderr, "Enter a valid netmask for network %s.\n", net->name);
                    return CL_VALIDATE_CONFIG_ERROR;
                }
                hb_over_alias = same(net->monitor_method, kHbOverAlias);
            } else {
                // A network that is not in the list yet has no settings of its own. They are
                // worked out from its first interface record on any node and from the ORVEXnim
                // entry for that record's type.
                const IFSnode *first = getIFSnodeForNetwork(j, cdlist);
                if (first == nullptr || first->ifs_addrtype != 0) continue;
                const ORVEXnim *nim = nullptr;
                for (int k = 0; k < nnim && nim == nullptr; ++k)
                    if (same(nims[k].name, first->ifs_type)) nim = &nims[k];
                if (nim == nullptr) {
                    dbprintf(0, gmsg(99999, "Error: unknown network type: '%s'\n"), first->ifs_type);
                    return CL_VALIDATE_CONFIG_ERROR;
                }
                const IFSnode *svc = getServiceForNetwork(j, cdlist);
                // A new network counts as aliased when its type has gratarp set, unless its first
                // service label is bound to a node. In that case it needs a netmask and is sorted
                // by subnet.
                if (nim->gratarp != 0 && (svc == nullptr || !(svc->ifs_attr & IFS_ATTR_NODEBOUND))) {
                    aliased = true;
                } else if (!parse_mask(first->ifs_netmask, &mask)) {
                    logtext::fprint_shown(stderr, "Unable to determine netmask for new network %s.\n", name != nullptr ? name : "");
                    return CL_VALIDATE_CONFIG_ERROR;
                }
            }
            if (aliased) {
                // The labels are shared now, so the hand-over to home nodes at the end of the loop
                // is skipped as well.
                resort_aliased(node, j);
                continue;
            }
            uint32_t subnet = 0;
            // The label may sit on another node: the first one found serves as the reference, so
            // interfaces of nodes without a label of their own are sorted too.
            if (IFSnode *svc = getServiceForNetwork(j, cdlist)) {
                uint32_t addr = address_of(svc);
                // A label without a usable address yet is looked up, and the result is stored in
                // its record. It has to happen before the subnet is computed from it.
                if (addr == 0 || addr == INADDR_NONE) {
                    if (resolve_label_address(svc) != 0) return CL_VALIDATE_CONFIG_ERROR;
                    addr = address_of(svc);
                }
                subnet = addr & mask;
            } else {
                // Without a service label there is no subnet to compare with. A zero mask makes
                // every address equal to subnet 0, so resort_by_subnet turns all interfaces into
                // boot interfaces.
                mask = 0;
            }
            if (hb_over_alias) {
                if (int rc = resort_hb_over_alias(node, j)) return rc;
            } else {
                resort_by_subnet(node, j, mask, subnet);
            }
            // Comes last because the subnet was taken from a service label, and this step can move
            // that label to another node or free it.
            hand_labels_to_owners(cdlist, node, j);
        }
    }
    return 0;
}

int ValidateTopologyData(CDnode *cdlist, char **ppc_nets) {
    int rc = cl_validate_topology(cdlist, ppc_nets);
    // A configuration error ends the process here. Callers that must clean up first, or keep
    // running, have to use cl_validate_topology.
    if (rc == CL_VALIDATE_CONFIG_ERROR) std::exit(1);
    return rc;
}

// Prefers a boot record, then standby, then service on each node before it goes on to the next
// node. A netID outside a node's range skips that node.
IFSnode *getIFSnodeForNetwork(int netID, CDnode *cdlist) {
    for (int n = 0; cdlist != nullptr && n < cdlist->cd_nnodes; ++n) {
        const MDnode &node = cdlist->cd_md[n];
        if (netID < 0 || netID >= node.md_nnets) continue;
        for (IFSnode **heads : {node.md_boot_ifs, node.md_stby_ifs, node.md_svc_ifs})
            if (heads[netID] != nullptr) return heads[netID];
    }
    return nullptr;
}

IFSnode *getServiceForNetwork(int netID, CDnode *cdlist) {
    for (int n = 0; cdlist != nullptr && n < cdlist->cd_nnodes; ++n) {
        const MDnode &node = cdlist->cd_md[n];
        if (netID >= 0 && netID < node.md_nnets && node.md_svc_ifs[netID] != nullptr) return node.md_svc_ifs[netID];
    }
    return nullptr;
}

// Takes over a record that the caller has already unlinked and uncounted: it is either linked to
// the node named nodename or released. The caller must not touch it afterwards unless it knows
// which happened.
void moveLabelToOwner(CDnode *cdlist, IFSnode *svc_ifsp, const char *nodename, int netid) {
    if (svc_ifsp == nullptr) return;
    MDnode *owner = nullptr;
    for (int n = 0; cdlist != nullptr && n < cdlist->cd_nnodes && owner == nullptr; ++n)
        if (same(cdlist->cd_md[n].md_name, nodename)) owner = &cdlist->cd_md[n];
    if (owner == nullptr || netid < 0 || netid >= owner->md_nnets) {
        clmsg::print(stderr,
                     "general.cat", 1, 99999, "Internal Processing Error: cannot find data for node %s\nInterface %s has been "
                                 "removed from the configuration.\n",
                     nodename != nullptr ? nodename : "", svc_ifsp->ifs_name);
        release_record(cdlist, svc_ifsp);
        return;
    }
    // The same label can be listed on several nodes. If the home node already has it, the extra
    // record is dropped, so that after all nodes are processed only the home node's record
    // remains.
    for (const IFSnode *r = owner->md_svc_ifs[netid]; r != nullptr; r = r->ifs_next)
        if (same(r->ifs_name, svc_ifsp->ifs_name)) {
            release_record(cdlist, svc_ifsp);
            return;
        }
    push_front(&owner->md_svc_ifs[netid], svc_ifsp);
    // The label now belongs to one node, so it loses the shared bit, and ifs_orig and the count
    // follow the node that holds it.
    svc_ifsp->ifs_attr &= static_cast<uint8_t>(~IFS_ATTR_SHARED);
    svc_ifsp->ifs_orig = owner;
    ++owner->md_nsvc;
}

}  // extern "C"
