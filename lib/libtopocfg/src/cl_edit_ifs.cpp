// Interface editing of a loaded definition: finding, filling, linking and
// unlinking interface records.  Also the bookkeeping of what editing
// allocates for a definition.
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cl_msgcat.h"
#include "cl_procutil.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "cl_edit_internal.h"
#include "clreadcf_internal.h"
#include "dbprint.h"

namespace {

using cldef::gmsg;
using cldef::ObjList;
using cldef::put;
using cldef::text;
using cledit::append_id;
using std::string_view;

// Allocations that editing added to each definition; the definition block
// itself is never among them.
std::map<const CDnode *, std::unordered_set<void *>> &owned() {
    // Keyed by the address of the definition. An entry has to be erased when its definition is
    // released, or a later definition allocated at the same address would inherit pointers that
    // are already freed; cl_release_edits does this.
    static std::map<const CDnode *, std::unordered_set<void *>> table;
    return table;
}

// Network-name lists with room reserved by cl_reserve_network_names:
// entries the array holds, the terminating NULL included.
std::map<char **, std::size_t> &reserved() {
    // Keyed by the address of the array, so an entry holds only while the array stays where it is:
    // cl_reserve_network_names replaces the key after a realloc, and cl_release_edits removes it.
    // modifs consults it before appending a name.
    static std::map<char **, std::size_t> table;
    return table;
}

// While set, getifs does not announce a missing name.
int getifs_quiet = 0;

// An empty string counts as blank too, because the search then finds no other character either.
bool blank(string_view s) { return s.find_first_not_of(" \t") == string_view::npos; }

// The result points into nims, so it is valid only while that list lives and is not read again.
// The comparison is exact, case included.
const ORVEXnim *find_nim(const ObjList<ORVEXnim> &nims, string_view name) {
    for (const ORVEXnim &m : nims)
        if (text(m.name) == name) return &m;
    return nullptr;
}

HA_Network *find_network(CDnode *cd, string_view name) {
    for (HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next)
        if (text(n->name) == name) return n;
    return nullptr;
}

// Copies value into field when it fits; else a message naming what.
template <std::size_t N>
bool put_whole(char (&field)[N], string_view value, const char *what) {
    // N counts the terminating NUL, hence N - 1 in the message: a 33-byte field is reported as
    // holding 32 characters. The value is printed with an explicit length because a string_view
    // need not end in a NUL.
    if (clfield::put_whole(field, value)) return true;
    dbprintf(0, "Error: %s %.*s is longer than %zu characters.\n", what, static_cast<int>(value.size()),
             value.data(), N - 1);
    return false;
}

// Changes the text in place. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF, which bytes above 127 would give where char is signed.
void lower(char *s) {
    for (; *s != '\0'; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// Searches node n, or every node when n is -1, index by index, and at each index the service,
// standby, boot and persistent lists in that order. The first match wins. The result is a copy, so
// changing it leaves the definition alone, and it is not entered in owned(), so cl_release_edits
// does not free it.
IFSnode *find_copy(int n, const char *name, CDnode *cd) {
    if (cd == nullptr || name == nullptr) return nullptr;
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        if (n != -1 && k != n) continue;
        MDnode &md = cd->cd_md[k];
        for (int ni = 0; ni < md.md_nnets; ++ni)
            for (IFSnode *head : {md.md_svc_ifs[ni], md.md_stby_ifs[ni], md.md_boot_ifs[ni], md.md_persistent_ifs[ni]})
                for (IFSnode *r = head; r != nullptr; r = r->ifs_next)
                    if (text(r->ifs_name) == name) {
                        IFSnode *copy = IFSnew();
                        if (copy == nullptr) return nullptr;
                        *copy = *r;
                        // The copied link still points into the definition's own list; without
                        // this cut, walking or freeing the copy as a list would run into live
                        // records.
                        copy->ifs_next = nullptr;
                        return copy;
                    }
    }
    if (!getifs_quiet) dbprintf(1, gmsg(21, "%s: Communication Interface/Service IP Label not found.\n"), name);
    return nullptr;
}

// Shared labels of list copied to the head of *dest, skipping names that
// *dest already holds.  False when memory is short.
bool copy_shared_into(const CDnode *cd, const IFSnode *list, IFSnode **dest, MDnode *owner) {
    // Each copy goes in at the head, so the order is reversed: labels A, B copied before an
    // existing X give B, A, X. The presence test also sees the copies just made, so a name
    // repeated in list is taken once. On failure the copies already linked stay linked and belong
    // to the definition.
    for (const IFSnode *r = list; r != nullptr; r = r->ifs_next) {
        if (!(r->ifs_attr & IFS_ATTR_SHARED)) continue;
        bool present = false;
        for (const IFSnode *d = *dest; d != nullptr && !present; d = d->ifs_next)
            present = text(d->ifs_name) == text(r->ifs_name);
        if (present) continue;
        IFSnode *copy = cledit::owned_copy(cd, *r);
        if (copy == nullptr) return false;
        // The copy must name the node whose list it joins, not the one it was copied from.
        copy->ifs_orig = owner;
        copy->ifs_next = *dest;
        *dest = copy;
    }
    return true;
}

// Gives every node list-head arrays with one more index, empty at j;
// the records of moved lists follow their index.  False when memory is
// short (nothing changed then).
bool insert_index(CDnode *cd, int j) {
    // Works in three passes: allocate a block for each node, register the blocks with the
    // definition, then switch the nodes over. Both steps that can fail come before the first
    // change to a node, so the nodes never end up with differing index counts.
    std::vector<IFSnode **> blocks;
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        // One block holds all four arrays of a node, each with n heads, in the order boot,
        // service, standby, persistent. With 3 networks before, n is 4 and the block has 16 heads:
        // service starts at 4, standby at 8, persistent at 12. calloc makes the heads empty.
        std::size_t n = static_cast<std::size_t>(cd->cd_md[k].md_nnets) + 1;
        auto block = static_cast<IFSnode **>(std::calloc(4 * n, sizeof(IFSnode *)));
        if (block == nullptr) {
            for (IFSnode **b : blocks) std::free(b);
            dbperror(0, "malloc");
            return false;
        }
        blocks.push_back(block);
    }
    for (std::size_t b = 0; b < blocks.size(); ++b)
        if (!cledit::adopt(cd, blocks[b])) {
            // Those adopted already go with the definition.
            for (std::size_t r = b; r < blocks.size(); ++r) std::free(blocks[r]);
            dbperror(0, "malloc");
            return false;
        }
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        MDnode &md = cd->cd_md[k];
        const int old = md.md_nnets, n = old + 1;
        IFSnode ***arrays[4] = {&md.md_boot_ifs, &md.md_svc_ifs, &md.md_stby_ifs, &md.md_persistent_ifs};
        for (int a = 0; a < 4; ++a) {
            IFSnode **fresh = blocks[static_cast<std::size_t>(k)] + a * n;
            IFSnode **prev = *arrays[a];
            // A node with fewer than j indexes gets the empty one at its own end. With old = 3 and
            // j = 1, head 0 stays, head 1 is left empty, and heads 1 and 2 move to 2 and 3, each
            // record there having its ifs_network raised by one to match.
            int at = std::min(j, old);
            for (int i = 0; i < at; ++i) fresh[i] = prev[i];
            for (int i = at; i < old; ++i) {
                fresh[i + 1] = prev[i];
                for (IFSnode *r = prev[i]; r != nullptr; r = r->ifs_next) ++r->ifs_network;
            }
            *arrays[a] = fresh;
        }
        // Raised only after all four arrays are replaced, since the count is the bound for each of
        // them. The previous arrays are not freed here: they lie inside the definition block or in
        // an adopted block, and go when that is released.
        md.md_nnets = n;
    }
    return true;
}

// Drops index k from every node; the records of moved lists follow their
// index.
void drop_index(CDnode *cd, int k) {
    // Index k has to be empty on every node beforehand, as rmifs_removenetworkoption checks: its
    // heads are overwritten, so records still there would drop out of the definition. With 4
    // indexes and k = 1, heads 2 and 3 move to 1 and 2. The arrays keep their size; only the count
    // falls.
    for (int m = 0; m < cd->cd_nnodes; ++m) {
        MDnode &md = cd->cd_md[m];
        if (k >= md.md_nnets) continue;
        for (IFSnode **heads : {md.md_boot_ifs, md.md_svc_ifs, md.md_stby_ifs, md.md_persistent_ifs}) {
            for (int i = k; i + 1 < md.md_nnets; ++i) {
                heads[i] = heads[i + 1];
                for (IFSnode *r = heads[i]; r != nullptr; r = r->ifs_next) --r->ifs_network;
            }
            // After the shift the last slot still heads the same list as the one before it.
            // Clearing it keeps a list from being reachable through two indexes; when k is the
            // last index the loop did nothing and this is the whole removal.
            heads[md.md_nnets - 1] = nullptr;
        }
        --md.md_nnets;
    }
}

// Does not check ni; callers make sure it is below md_nnets of this node.
bool slot_empty(const MDnode &md, int ni) {
    return md.md_boot_ifs[ni] == nullptr && md.md_svc_ifs[ni] == nullptr && md.md_stby_ifs[ni] == nullptr &&
           md.md_persistent_ifs[ni] == nullptr;
}

}  // namespace

namespace cledit {

// p must come from malloc or calloc, since cl_release_edits passes it to free. On false the caller
// still owns p. Adopting the same pointer twice is harmless: the set holds it once, so it is freed
// once. The exception is stopped here because the callers include extern "C" functions that report
// failure by their return value.
bool adopt(const CDnode *cd, void *p) {
    try {
        owned()[cd].insert(p);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The copy belongs to the definition from the moment it is returned: the caller may link it or
// leave it, but must not free it.
IFSnode *owned_copy(const CDnode *cd, const IFSnode &rec) {
    auto copy = static_cast<IFSnode *>(std::malloc(sizeof(IFSnode)));
    // Covers both failures with one exit: free does nothing for NULL, and a record that could not
    // be registered has no other owner.
    if (copy == nullptr || !adopt(cd, copy)) {
        std::free(copy);
        dbperror(0, "malloc");
        return nullptr;
    }
    *copy = rec;
    copy->ifs_next = nullptr;
    return copy;
}

}  // namespace cledit

extern "C" {

// Frees by the table and not by walking lists, so a record that rmifs unlinked is released as
// well, and none twice. The definition block and the name list themselves are left to the caller.
// The reservation of net must go with it, or a new array at the same address would seem to have
// room it lacks.
void cl_release_edits(CDnode *cd, char **net) {
    if (cd != nullptr) {
        auto it = owned().find(cd);
        if (it != owned().end()) {
            for (void *p : it->second) std::free(p);
            owned().erase(it);
        }
    }
    if (net != nullptr) reserved().erase(net);
}

// Makes room for extra more names, so that modifs can append without moving an array its caller
// holds by value. Call it before modifs and use the address it leaves in *ppc_nets; any earlier
// copy of that address may be stale.
int cl_reserve_network_names(char ***ppc_nets, int extra) {
    if (ppc_nets == nullptr || extra < 0) return -1;
    std::size_t count = 0;
    if (*ppc_nets != nullptr)
        while ((*ppc_nets)[count] != nullptr) ++count;
    // The last 1 is for the terminating NULL. With 3 names and extra = 2, want is 6; a second call
    // after both names were appended finds 5 names, wants 8 and grows the array.
    std::size_t want = count + static_cast<std::size_t>(extra) + 1;
    // Looked up before the realloc, because the old address may no longer be used afterwards. The
    // iterator stays valid and serves to erase the old entry. A NULL list is also fine: realloc
    // then acts as malloc.
    auto it = *ppc_nets != nullptr ? reserved().find(*ppc_nets) : reserved().end();
    if (it != reserved().end() && it->second >= want) return 0;
    auto grown = static_cast<char **>(std::realloc(*ppc_nets, want * sizeof(char *)));
    if (grown == nullptr) {
        dbperror(0, "malloc");
        return -1;
    }
    // Fills every spare entry, so the list stays NULL-terminated after each append.
    for (std::size_t i = count; i < want; ++i) grown[i] = nullptr;
    if (it != reserved().end()) reserved().erase(it);
    // By now realloc has replaced the old array, so the caller must receive the new address even
    // when recording the reservation fails. The names are intact in that case; only the room is
    // unrecorded, and modifs will refuse to append.
    try {
        reserved()[grown] = want;
    } catch (const std::bad_alloc &) {
        *ppc_nets = grown;
        return -1;
    }
    *ppc_nets = grown;
    return 0;
}

IFSnode *getifs(int n, char *name, CDnode *cdlist) { return find_copy(n, name, cdlist); }

// The flag is process-wide, so the pair of assignments must enclose nothing but the search, and
// two threads must not look up names at once.
IFSnode *getifs_ignore_error(int n, char *name, CDnode *cdlist) {
    getifs_quiet = 1;
    IFSnode *r = find_copy(n, name, cdlist);
    getifs_quiet = 0;
    return r;
}

unsigned long atoinet(char *addr) {
    if (addr == nullptr) return static_cast<in_addr_t>(INADDR_NONE);
    return inet_addr(addr);
}

int edit_haddr(char *in_str, char *ifs_type, char *out_str) {
    if (out_str != nullptr) out_str[0] = '\0';
    if (in_str == nullptr || out_str == nullptr) return -1;
    std::string s(in_str, strnlen(in_str, 255));
    // Only a lower-case prefix is removed; with "0X" the X stays and fails the digit test below.
    if (s.compare(0, 2, "0x") == 0) s.erase(0, 2);
    if (s.find('.') != std::string::npos) {
        std::string joined;
        std::size_t pos = 0;
        // The bound includes s.size() so that a trailing dot yields one last, empty piece. Empty
        // pieces add nothing, which leaves it to the length test at the end to judge the number of
        // digits.
        while (pos <= s.size()) {
            std::size_t end = s.find('.', pos);
            if (end == std::string::npos) end = s.size();
            std::string piece = s.substr(pos, end - pos);
            if (piece.size() > 2) return -1;
            if (piece.size() == 1) piece.insert(0, "0");
            joined += piece;
            pos = end + 1;
        }
        s = joined;
    }
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // strchr also matches the terminating NUL of its first argument, so a zero byte has to be
        // excluded separately.
        if (std::strchr("abcdef0123456789", c) == nullptr || c == '\0') return -1;
    }
    s.insert(0, "0x");
    // Lengths include the "0x": 14 is six bytes, 16 is the seven bytes expected for type "atm".
    std::size_t want = ifs_type != nullptr && string_view(ifs_type) == "atm" ? 16 : 14;
    if (s.size() != want) return -1;
    std::memcpy(out_str, s.c_str(), s.size() + 1);
    return 0;
}

// Returns the copies in reverse order, outside any definition: the caller frees each one. NULL
// means either that the list has no shared label or that memory ran out; only the second sets
// errno to ENOMEM, so clear errno before the call to tell them apart.
IFSnode *dup_shared_svc_list(IFSnode *svc_ifs) {
    IFSnode *list = nullptr;
    for (IFSnode *r = svc_ifs; r != nullptr; r = r->ifs_next) {
        if (!(r->ifs_attr & IFS_ATTR_SHARED)) continue;
        auto copy = static_cast<IFSnode *>(std::malloc(sizeof(IFSnode)));
        if (copy == nullptr) {
            std::fputs("\nMalloc Error in dup_shared_svc_list\n", stderr);
            while (list != nullptr) {
                IFSnode *next = list->ifs_next;
                std::free(list);
                list = next;
            }
            // Set last, because the output and the frees before it may change errno.
            errno = ENOMEM;
            return nullptr;
        }
        *copy = *r;
        copy->ifs_next = list;
        list = copy;
    }
    return list;
}

// Fills ifsp from a colon-separated stanza whose fields have fixed positions, 0 to 9. The stanza
// is altered in place, so it must be writable and cannot be parsed again. A result of -1 may leave
// ifsp partly filled, and a network name already appended to ppc_nets stays there.
int modifs(char *stanza, char **ppc_nets, IFSnode *ifsp, CDnode *cdlist) {
    if (stanza == nullptr || ifsp == nullptr || cdlist == nullptr) return -1;
    ObjList<ORVEXnim> nims;
    if (!nims.read(&ORVEXnim_CLASS)) return -1;
    ifsp->ifs_addr[0] = '\0';
    ifsp->ifs_haddr[0] = '\0';
    ifsp->ifs_sitename[0] = '\0';

    // Empty fields between colons are kept, since the position gives the meaning, while an empty
    // text after the last colon is dropped: "a::b:" gives "a", "" and "b".
    std::vector<char *> fields;
    for (char *p = stanza;;) {
        char *colon = std::strchr(p, ':');
        if (colon == nullptr) {
            if (*p != '\0') fields.push_back(p);
            break;
        }
        *colon = '\0';
        fields.push_back(p);
        p = colon + 1;
    }

    // These carry the outcome of field 1 to later fields: module decides the default alias in
    // field 2, and no_type affects fields 3 and 5. The fields therefore have to be handled in
    // order.
    bool no_type = false;
    const ORVEXnim *module = nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        char *f = fields[i];
        // An empty field leaves the record's value alone, except in two places where it has a
        // meaning: field 1 empty marks a device without a stated type, and field 3 empty takes the
        // attribute of the network.
        if (*f == '\0' && i != 1 && i != 3) continue;
        // Comes after the test for empty fields, so surplus colons at the end are tolerated and
        // only a non-empty eleventh field is refused.
        if (i >= 10) {
            dbputs(1, gmsg(40, "Too many colon arguments\n"));
            return -1;
        }
        switch (i) {
        case 0: {
            if (cl_isname_invalid_relaxed(f) != 0) return -1;
            put(ifsp->ifs_name, string_view(f).substr(0, CL_MAX_NAME_LEN));
            // A dotted address is turned into its host name, so the record carries a label and not
            // a number.
            if (atoinet(f) != static_cast<in_addr_t>(INADDR_NONE)) {
                in_addr_t addr = inet_addr(f);
                // The resolver sets h_errno only on failure, so a value left by an earlier look-up
                // would otherwise look like an error of this one.
                h_errno = 0;
                struct hostent *h = gethostbyaddr(&addr, sizeof addr, AF_INET);
                if (h == nullptr || h_errno != 0 || h->h_name == nullptr) {
                    dbprintf(0, gmsg(273, "Error: Address not found for %s.\n"), f);
                    return -1;
                }
                if (!put_whole(ifsp->ifs_name, h->h_name, "Host name")) return -1;
            }
            // Cuts a host name to its first part, "host1.example.com" to "host1". The test keeps a
            // name that is itself a dotted address from being cut to its first number.
            if (atoinet(ifsp->ifs_name) == static_cast<in_addr_t>(INADDR_NONE))
                if (char *dot = std::strchr(ifsp->ifs_name, '.')) *dot = '\0';
            break;
        }
        case 1:
            ifsp->ifs_haddr[0] = '\0';
            if (blank(f)) {
                // Without a type the record is treated as a device (non-zero address type); field
                // 5 then derives the type from the device path.
                no_type = true;
                ifsp->ifs_addrtype = 1;
            } else {
                module = find_nim(nims, f);
                if (module == nullptr) {
                    dbprintf(0, gmsg(241, "Error: Interface/Label's network type %s is not known.\n"), f);
                    return -1;
                }
                put(ifsp->ifs_type, f);
                ifsp->ifs_addrtype = module->addrtype;
            }
            break;
        case 2: {
            if (cl_isname_invalid_relaxed(f) != 0) return -1;
            if (!put_whole(ifsp->ifs_netname, f, "Network name")) return -1;
            const char *module_alias = module == nullptr || module->gratarp == 0 ? "2" : "1";
            // The position in the name list is the network index, so j is at once the search
            // result and the value for ifs_network. When nothing matches, j ends on the
            // terminating NULL, which is where a new name goes.
            int j = 0;
            while (ppc_nets != nullptr && ppc_nets[j] != nullptr && string_view(ppc_nets[j]) != f) ++j;
            if (ppc_nets != nullptr && ppc_nets[j] != nullptr) {
                HA_Network *net = find_network(cdlist, f);
                put(ifsp->ifs_alias, net != nullptr ? text(net->alias) : string_view(module_alias));
            } else {
                // Appending needs room reserved by the caller; the array
                // cannot move from here.
                auto it = ppc_nets != nullptr ? reserved().find(ppc_nets) : reserved().end();
                // Needs entries 0 to j + 1, the new name and a new NULL. With 3 names j is 3, so
                // at least 5 entries must be reserved. A list without a reservation is refused
                // outright.
                if (it == reserved().end() || static_cast<std::size_t>(j) + 2 > it->second) {
                    dbprintf(0, "Error: No room in the network name list for network %s.\n", f);
                    return -1;
                }
                char *copy = strdup(f);
                if (copy == nullptr) {
                    dbperror(0, "malloc");
                    return -1;
                }
                if (cdlist->cd_nnodes > 0) {
                    // The raised count is backed by list heads: a walk over
                    // the first node never reads past its arrays.
                    MDnode &first = cdlist->cd_md[0];
                    // Same layout as in insert_index: four arrays of n heads in one block, here
                    // with the empty index always at the end.
                    std::size_t n = static_cast<std::size_t>(first.md_nnets) + 1;
                    auto block = static_cast<IFSnode **>(std::calloc(4 * n, sizeof(IFSnode *)));
                    if (block == nullptr || !cledit::adopt(cdlist, block)) {
                        std::free(block);
                        std::free(copy);
                        dbperror(0, "malloc");
                        return -1;
                    }
                    IFSnode ***arrays[4] = {&first.md_boot_ifs, &first.md_svc_ifs, &first.md_stby_ifs,
                                            &first.md_persistent_ifs};
                    for (int a = 0; a < 4; ++a) {
                        std::copy(*arrays[a], *arrays[a] + first.md_nnets, block + a * n);
                        *arrays[a] = block + a * n;
                    }
                    ++first.md_nnets;
                }
                // Stored only after the last allocation that can fail, so a failure leaves the
                // name list unchanged.
                ppc_nets[j] = copy;
                ppc_nets[j + 1] = nullptr;
                put(ifsp->ifs_alias, module_alias);
            }
            ifsp->ifs_network = j;
            break;
        }
        case 3: {
            lower(f);
            string_view attr = f;
            if (attr.empty()) {
                HA_Network *net = find_network(cdlist, text(ifsp->ifs_netname));
                // A network without a record in the definition leaves the type bits as the caller
                // set them.
                if (net == nullptr) break;
                attr = text(net->attr);
            }
            uint8_t bit = cldef::nettype_bits(attr);
            if (bit == 0) {
                dbprintf(1, gmsg(37, "%s: Invalid network attribute\n"), f);
                return -1;
            }
            // Swaps only the network-type bits; the role bits share the byte and must survive.
            ifsp->ifs_attr = static_cast<uint8_t>((ifsp->ifs_attr & ~IFS_ATTR_NETTYPE) | bit);
            // A record without a type can only be a device, so a private network is refused for
            // it.
            if (no_type && bit == IFS_ATTR_PRIVATE) {
                dbprintf(0, gmsg(241, "Error: Adapter's network type %s is not known.\n"), fields[1]);
                return -1;
            }
            break;
        }
        case 4: {
            lower(f);
            string_view fn = f;
            constexpr uint8_t kRoles = IFS_ATTR_SERVICE | IFS_ATTR_STANDBY | IFS_ATTR_BOOT;
            // Persistent has no role bit of its own: the three role bits are cleared and
            // ifs_persistent is set instead. Any other role resets ifs_persistent, so exactly one
            // kind holds afterwards.
            uint8_t role = fn == "service" ? IFS_ATTR_SERVICE
                           : fn == "standby" ? IFS_ATTR_STANDBY
                           : fn == "boot"    ? IFS_ATTR_BOOT
                                             : 0;
            if (role == 0 && fn != "persistent") {
                dbprintf(1, gmsg(36, "%s: Invalid interface/label type\n"), f);
                return -1;
            }
            ifsp->ifs_attr = static_cast<uint8_t>((ifsp->ifs_attr & ~kRoles) | role);
            ifsp->ifs_persistent = role == 0 ? 1 : 0;
            break;
        }
        case 5:
            // For a device the field is its path and is stored as given. For an IP interface the
            // text of the field is not used: its presence only triggers a look-up of ifs_name, so
            // the stored address is the one the label resolves to.
            if (ifsp->ifs_addrtype != 0) {
                if (no_type) {
                    string_view path = f;
                    // The path prefix settles the type that field 1 left open, so "/dev/tty3"
                    // gives "rs232". Other paths are refused.
                    const char *type = path.starts_with("/dev/tty")      ? "rs232"
                                       : path.starts_with("/dev/tmssa")  ? "tmssa"
                                       : path.starts_with("/dev/tmscsi") ? "tmscsi"
                                                                         : nullptr;
                    if (type == nullptr) {
                        dbprintf(0, gmsg(241, "Error: Adapter's network type %s is not known.\n"), fields[1]);
                        return -1;
                    }
                    put(ifsp->ifs_type, type);
                }
                if (!put_whole(ifsp->ifs_addr, f, "Device")) return -1;
            } else {
                struct hostent *h = cl_gethostbyname(ifsp->ifs_name);
                char dotted[INET6_ADDRSTRLEN] = "";
                if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr ||
                    inet_ntop(h->h_addrtype, h->h_addr_list[0], dotted, sizeof dotted) == nullptr) {
                    dbprintf(0, gmsg(273, "Error: Address not found for %s.\n"), ifsp->ifs_name);
                    return -1;
                }
                if (!put_whole(ifsp->ifs_addr, dotted, "Address")) return -1;
            }
            break;
        case 6: {
            char haddr[sizeof ifsp->ifs_haddr];
            // The accepted length depends on ifs_type, which field 1 has already set by now.
            if (edit_haddr(f, ifsp->ifs_type, haddr) != 0) {
                dbprintf(0, gmsg(48, "Invalid HW address:[%s] \n"), f);
                return -1;
            }
            put(ifsp->ifs_haddr, haddr);
            break;
        }
        case 7:
            if (!put_whole(ifsp->ifs_netmask, f, "Netmask")) return -1;
            break;
        case 8:
            if (!put_whole(ifsp->ifs_interfacename, f, "Interface name")) return -1;
            break;
        case 9:
            if (!put_whole(ifsp->ifs_sitename, f, "Site name")) return -1;
            break;
        }
    }

    // The id and global name come from the stored class, not from the definition. For a network
    // that is not stored yet, both stay as the caller set them.
    ObjList<ORVEXnetwork> networks;
    if (!networks.read(&ORVEXnetwork_CLASS)) return -1;
    for (const ORVEXnetwork &n : networks)
        if (text(n.name) == text(ifsp->ifs_netname)) {
            ifsp->ifs_network_id = n.network_id;
            put(ifsp->ifs_globalname, text(n.globalname));
            break;
        }

    // The checks judge the finished record, so values the caller preset count as much as those
    // from the stanza. The first failing row supplies the message. A missing network name is
    // noticed only if ifs_network was -1 on entry.
    const bool service = ifsp->ifs_attr & IFS_ATTR_SERVICE;
    const bool persistent = ifsp->ifs_persistent != 0;
    struct Check {
        bool fails;
        int number;
        const char *text;
    } checks[] = {
        {ifsp->ifs_name[0] == '\0', 41, "Communication interface/service IP label name missing\n"},
        {ifsp->ifs_type[0] == '\0', 43, "Communication interface/service IP label network type missing.\n"},
        {ifsp->ifs_network == -1, 44, "Network name missing\n"},
        {!(ifsp->ifs_attr & (IFS_ATTR_SERVICE | IFS_ATTR_STANDBY | IFS_ATTR_BOOT)) && !persistent, 45,
         "Network attribute missing\n"},
        {!service && ifsp->ifs_haddr[0] != '\0', 46, "Communication interface cannot have a hardware address.\n"},
        {ifsp->ifs_addrtype != 0 && (ifsp->ifs_attr & (IFS_ATTR_PRIVATE | IFS_ATTR_PUBLIC)), 47,
         "Communication Device must have 'serial' attribute.\n"},
        {persistent && text(ifsp->ifs_type) == "atm", 51, "Persistent node IP label not allowed on ATM network.\n"},
        {persistent && text(ifsp->ifs_type) == "zln", 52, "Persistent node IP label not allowed on ZLN network.\n"},
    };
    for (const Check &c : checks)
        if (c.fails) {
            dbputs(1, gmsg(c.number, c.text));
            return -1;
        }
    return 0;
}

// Links ifsp into node n, or into all eligible nodes when n is -1. Ownership depends on the kind:
// standby, boot, persistent, serial and node-bound service records are linked themselves and then
// belong to the definition, so they must come from malloc. For other service labels only copies
// are linked and ifsp stays with the caller.
int addifs(int n, IFSnode *ifsp, CDnode *cdlist) {
    if (ifsp == nullptr || cdlist == nullptr || n < -1 || n >= cdlist->cd_nnodes) return -1;
    ObjList<ORVEXnim> nims;
    if (!nims.read(&ORVEXnim_CLASS)) return -1;

    // A label given to one named node is not shared, so the bit is exchanged for a plain service
    // role.
    if ((ifsp->ifs_attr & IFS_ATTR_SHARED) && n != -1)
        ifsp->ifs_attr = static_cast<uint8_t>((ifsp->ifs_attr & ~IFS_ATTR_SHARED) | IFS_ATTR_SERVICE);

    const int first_nnets = cdlist->cd_nnodes > 0 ? cdlist->cd_md[0].md_nnets : 0;
    if (ifsp->ifs_network > first_nnets - 1) {
        // Network type as a number for addnetwork: 1 public, 2 private, 3 serial, 0 when no bit is
        // set. If several bits are set, the last test wins.
        int flag = 0;
        if (ifsp->ifs_attr & IFS_ATTR_PUBLIC) flag = 1;
        if (ifsp->ifs_attr & IFS_ATTR_PRIVATE) flag = 2;
        if (ifsp->ifs_attr & IFS_ATTR_SERIAL) flag = 3;
        // The alias stays "1" for an unknown module or an IP module with gratarp set; IP modules
        // without it and device modules get "2". Only an IP module passes on the netmask.
        char alias[8] = "1", netmask[33] = "", none[1] = "";
        if (const ORVEXnim *m = find_nim(nims, text(ifsp->ifs_type))) {
            if (m->addrtype == 0) {
                if (m->gratarp == 0) put(alias, "2");
                put(netmask, text(ifsp->ifs_netmask));
            } else {
                put(alias, "2");
            }
        }
        addnetwork(nullptr, cdlist, ifsp->ifs_netname, ifsp->ifs_type, flag, alias, none, none, none, netmask, -1);

        int j = first_nnets;
        for (int ni = 0; ni < first_nnets && j == first_nnets; ++ni)
            for (int k = 0; k < cdlist->cd_nnodes && j == first_nnets; ++k) {
                MDnode &md = cdlist->cd_md[k];
                if (ni >= md.md_nnets) continue;
                for (IFSnode *head : {md.md_boot_ifs[ni], md.md_svc_ifs[ni], md.md_stby_ifs[ni], md.md_persistent_ifs[ni]})
                    if (head != nullptr && text(head->ifs_netname) == text(ifsp->ifs_netname)) {
                        j = ni;
                        break;
                    }
            }
        if (!insert_index(cdlist, j)) return -1;
        if (j < first_nnets) ifsp->ifs_network = j;
    }

    const int ni = ifsp->ifs_network;
    bool record_linked = false, boot_seen = false;
    for (int i = 0; i < cdlist->cd_nnodes; ++i) {
        if (n != -1 && i != n) continue;
        MDnode &md = cdlist->cd_md[i];
        // Guards every array access below, since the nodes need not all have the same number of
        // indexes.
        if (ni < 0 || ni >= md.md_nnets) {
            dbprintf(0, "Error: Network index %d of %s is not in node %s.\n", ni, ifsp->ifs_name, md.md_name);
            return -1;
        }
        // Links the record itself the first time; later nodes get copies,
        // so that no record sits in two lists.
        auto take = [&]() -> IFSnode * {
            if (record_linked) return cledit::owned_copy(cdlist, *ifsp);
            // Registered before it is linked, so a record in a list always has an owner that will
            // release it.
            if (!cledit::adopt(cdlist, ifsp)) return nullptr;
            record_linked = true;
            return ifsp;
        };
        auto push = [&](IFSnode **head, IFSnode *r) {
            r->ifs_orig = &md;
            r->ifs_next = *head;
            *head = r;
        };
        const uint8_t attr = ifsp->ifs_attr;
        if (attr & IFS_ATTR_SERVICE) {
            IFSnode *h = md.md_svc_ifs[ni];
            // The bits of both records are combined, so it is enough that either the old or the
            // new one is node-bound; the serial test below works the same way. Such a record has
            // to be the only service entry of its index.
            if (h != nullptr && ((h->ifs_attr | attr) & IFS_ATTR_NODEBOUND)) {
                dbprintf(0, gmsg(25, "Service IP Label [%s] exists\n"), h->ifs_name);
                return -1;
            }
            if (h != nullptr && ((h->ifs_attr | attr) & IFS_ATTR_SERIAL)) {
                dbprintf(0,
                         gmsg(26, "Serial Communication Device [%s] already exists.\nSerial networks should have "
                                  "only one device per serial network per node.\nSerial networks are "
                                  "point-to-point; each connection between two nodes is a separate ORVEX "
                                  "network.\n"),
                         h->ifs_name);
                return -1;
            }
            const bool has_boot = md.md_boot_ifs[ni] != nullptr;
            if (n == -1) {
                if (!(ifsp->ifs_attr & IFS_ATTR_SERIAL)) ifsp->ifs_attr |= IFS_ATTR_SHARED;
                if (has_boot) boot_seen = true;
            }
            // A shared label is placed only on nodes that already have a boot interface on the
            // network, whereas a label for a named node is placed regardless.
            if (!(attr & (IFS_ATTR_SERIAL | IFS_ATTR_NODEBOUND))) {
                if (n != -1 || has_boot) {
                    IFSnode *copy = cledit::owned_copy(cdlist, *ifsp);
                    if (copy == nullptr) return -1;
                    push(&md.md_svc_ifs[ni], copy);
                }
            } else {
                IFSnode *r = take();
                if (r == nullptr) return -1;
                // The two checks above have already refused a non-empty service list for serial
                // and node-bound records, so clearing the head loses nothing.
                r->ifs_next = nullptr;
                md.md_svc_ifs[ni] = nullptr;
                push(&md.md_svc_ifs[ni], r);
            }
        } else if (attr & IFS_ATTR_STANDBY) {
            // Reached on the first node of the loop, so nothing has been linked when this fails.
            if (n == -1) {
                dbprintf(0, gmsg(27, "No node name for communication interface [%s].\n"), ifsp->ifs_name);
                return -1;
            }
            if (ifsp->ifs_haddr[0] != '\0') {
                dbprintf(0, gmsg(30, "Communication interface [%s] cannot have a hardware address.\n"),
                         ifsp->ifs_name);
                return -1;
            }
            IFSnode *r = take();
            if (r == nullptr) return -1;
            push(&md.md_stby_ifs[ni], r);
        } else if (attr & IFS_ATTR_BOOT) {
            if (n == -1) {
                dbprintf(0, gmsg(28, "No node name for communication interface [%s].\n"), ifsp->ifs_name);
                return -1;
            }
            if (ifsp->ifs_haddr[0] != '\0') {
                dbprintf(0, gmsg(31, "Communication interface [%s] cannot have a hardware address.\n"),
                         ifsp->ifs_name);
                return -1;
            }
            IFSnode *r = take();
            if (r == nullptr) return -1;
            push(&md.md_boot_ifs[ni], r);
            // A node that gets a boot interface on the network holds the
            // network's shared labels as well.
            for (int k = 0; k < cdlist->cd_nnodes; ++k) {
                MDnode &other = cdlist->cd_md[k];
                if (k == i || ni >= other.md_nnets) continue;
                // One node that has both a boot interface and service labels serves as the source,
                // and the search ends there. If node A has a boot interface and shared label S,
                // then giving node B its first boot interface also gives B a copy of S.
                if (other.md_boot_ifs[ni] != nullptr && other.md_svc_ifs[ni] != nullptr) {
                    if (!copy_shared_into(cdlist, other.md_svc_ifs[ni], &md.md_svc_ifs[ni], &md)) return -1;
                    break;
                }
            }
        } else if (ifsp->ifs_persistent == 1) {
            if (n == -1) {
                dbprintf(0, gmsg(29, "No node name for persistent node IP label [%s].\n"), ifsp->ifs_name);
                return -1;
            }
            if (ifsp->ifs_haddr[0] != '\0') {
                dbprintf(0, gmsg(32, "Persistent node IP label [%s] cannot have a hardware address.\n"),
                         ifsp->ifs_name);
                return -1;
            }
            // A node holds at most one persistent label per network.
            if (IFSnode *h = md.md_persistent_ifs[ni]) {
                dbprintf(0, gmsg(33, "Persistent node IP label [%s] already exists.\n"), h->ifs_name);
                return -1;
            }
            IFSnode *r = take();
            if (r == nullptr) return -1;
            push(&md.md_persistent_ifs[ni], r);
        }
    }
    // For a shared label this means no copy was linked anywhere, as copies go only to nodes with a
    // boot interface. It can be decided only after all nodes have been seen.
    if (n == -1 && !boot_seen) {
        dbprintf(0,
                 gmsg(252, "Error: Prior to adding a shared service IP label to network %s, all communication "
                           "interfaces on the service subnet must exist.\n"),
                 ifsp->ifs_netname);
        return -1;
    }
    return 0;
}

int rmifs(int nid, char *name, char **ppc_nets, CDnode *cdlist) {
    return rmifs_removenetworkoption(nid, name, ppc_nets, cdlist, 1);
}

// Unlinks every record called name from node nid, or from all nodes for -1. With
// RemoveNetworkIfEmpty 1 it also drops a network left without records and notes the freed network
// ids; with 0 it stops after unlinking. A -1 from the last step comes after the records are
// already gone from their lists.
int rmifs_removenetworkoption(int nid, char *name, char **ppc_nets, CDnode *cdlist, int RemoveNetworkIfEmpty) {
    if (name == nullptr || cdlist == nullptr || nid < -1 || nid >= cdlist->cd_nnodes) return -1;
    std::vector<int> ids;
    int candidate = -1;
    for (int k = 0; k < cdlist->cd_nnodes; ++k) {
        if (nid != -1 && k != nid) continue;
        MDnode &md = cdlist->cd_md[k];
        for (int ni = 0; ni < md.md_nnets; ++ni) {
            bool unlinked_here = false;
            for (IFSnode **head : {&md.md_boot_ifs[ni], &md.md_svc_ifs[ni], &md.md_stby_ifs[ni],
                                   &md.md_persistent_ifs[ni]})
                for (IFSnode **link = head; *link != nullptr;) {
                    // link addresses the pointer that leads to r, so the head and the middle of a
                    // list are handled alike. After an unlink it stays put and already leads to
                    // the next record.
                    IFSnode *r = *link;
                    if (text(r->ifs_name) != name) {
                        link = &r->ifs_next;
                        continue;
                    }
                    *link = r->ifs_next;  // stays allocated: released with the definition
                    r->ifs_next = nullptr;
                    ids.push_back(r->ifs_network_id);
                    unlinked_here = true;
                }
            // Only the first index that becomes empty on its node is remembered, so one call
            // removes at most one network.
            if (unlinked_here && candidate == -1 && slot_empty(md, ni)) candidate = ni;
        }
    }
    if (ids.empty()) {
        if (nid == -1) dbprintf(1, gmsg(24, "%s: Invalid interface name\n"), name);
        return -1;
    }

    if (candidate != -1 && RemoveNetworkIfEmpty == 1) {
        // Empty on one node is not enough: another node, perhaps outside nid, may still have
        // records at that index.
        bool unused = true;
        for (int k = 0; k < cdlist->cd_nnodes && unused; ++k)
            if (candidate < cdlist->cd_md[k].md_nnets && !slot_empty(cdlist->cd_md[k], candidate)) unused = false;
        if (unused) {
            // The heads and the name list must shift together, because a name's position is its
            // network index.
            drop_index(cdlist, candidate);
            int count = 0;
            while (ppc_nets != nullptr && ppc_nets[count] != nullptr) ++count;
            if (candidate < count) {
                char *gone = ppc_nets[candidate];
                removenetwork(ppc_nets, cdlist, gone, 0);
                // Runs up to count - 1 and so moves the terminating NULL as well: for a, b, c with
                // candidate 1 the list becomes a, c, NULL. The name is freed only afterwards,
                // since removenetwork still needs it.
                for (int i = candidate; i < count; ++i) ppc_nets[i] = ppc_nets[i + 1];
                std::free(gone);
            }
        }
    }
    if (RemoveNetworkIfEmpty == 0) return 0;

    // One entry per unlinked record: a label on three nodes releases its
    // network id three times.
    for (int id : ids) {
        bool in_use = false;
        // Looks at the definition after the unlinking, so the removed records no longer count. An
        // id still found at the head of some list is not noted as freed.
        for (int k = 0; k < cdlist->cd_nnodes && !in_use; ++k) {
            MDnode &md = cdlist->cd_md[k];
            for (int ni = 0; ni < md.md_nnets && !in_use; ++ni)
                for (IFSnode *head : {md.md_boot_ifs[ni], md.md_svc_ifs[ni], md.md_stby_ifs[ni], md.md_persistent_ifs[ni]})
                    if (head != nullptr && head->ifs_network_id == id) in_use = true;
        }
        if (in_use) continue;
        if (!append_id(cdlist->cd_last_network_ids, id, "network")) return -1;
    }
    return 0;
}

}  // extern "C"
