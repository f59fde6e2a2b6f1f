// The serial processing order of the resource groups.
//
// Each group has two positions, acquisition and release (1, 2, 3 ... or 0
// for a group processed in parallel with the others).  bundleseq_admin
// keeps them; with -s it prints them as a header line
// "#sel_acq:par_acq:ser_rel:par_rel", then one line of four blank-separated
// group lists joined by " : " (serial acquisition, parallel acquisition,
// serial release, parallel release), which the resource commands read back.
//
// Everything here but store() is a pure function over names and positions.
#ifndef CLORDER_H
#define CLORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "orvex_classes.h"

namespace clorder {

inline constexpr const char kHeader[] = "#sel_acq:par_acq:ser_rel:par_rel";

struct Order {
    std::vector<std::string> serial_acquisition, parallel_acquisition, serial_release, parallel_release;
};

// Parses the data line: exactly four ':'-separated fields, each a list of
// names.  False for any other line (an empty or cut output must never be
// taken for an order without serial groups).
bool parse(const std::string &line, Order &order);
// The data line of an order.
std::string format(const Order &order);
// The names joined by single blanks.
std::string join(const std::vector<std::string> &names);

// ---- Positions -------------------------------------------------------------
// A group's name and its two stored positions.
struct Positions {
    std::string group;
    int acq_order = 0;
    int rel_order = 0;
};

// The four lists of the stored positions: the serial ones by position
// (groups of equal position in stored order), the parallel ones by name in
// byte order.  No limit on their length.
Order lists_of(const std::vector<Positions> &groups);

// The positions of stored group objects.
std::vector<Positions> positions_of(const std::vector<ORVEXgroup> &groups);

// Clears both positions of every group of `groups`, then numbers the
// groups named in `acquisition` and in `release` 1, 2, ... in list order,
// changing each object in the repository in use and in `groups`.  Call it
// inside a write scope over ORVEXgroup.  done, or the step that failed.
enum class Stored { done, clear_failed, place_failed };
Stored store(std::vector<ORVEXgroup> &groups, const std::vector<std::string> &acquisition,
             const std::vector<std::string> &release);

// ---- Ordering for an event ---------------------------------------------------
// The direction of an event: a node joining (`joining`) is an acquisition
// when the event is about this node, a release when it is about another
// node; a node leaving the other way round.
inline bool is_acquisition(bool about_this_node, bool joining) { return about_this_node == joining; }

// One configured group while ordering for an event.
struct internal_group_struct {
    const char *group = nullptr;   // the group's name (owned by the caller)
    int32_t acq_order = 0;
    int32_t rel_order = 0;
    int32_t order_in_input = -1;   // place in the event's list (first 0), -1 when not listed
    unsigned parallel : 1 = 0;     // processed in parallel in this direction
};

// The comparators of the ordering: -1, 0 or 1, keys compared as signed
// numbers.
int cmpInputString(const internal_group_struct &a, const internal_group_struct &b);  // order_in_input
int cmpSerial_acq(const internal_group_struct &a, const internal_group_struct &b);   // acq_order
int cmpSerial_rel(const internal_group_struct &a, const internal_group_struct &b);   // rel_order
int cmpSerialFirst(const internal_group_struct &a, const internal_group_struct &b);  // parallel last
int cmpParallelFirst(const internal_group_struct &a, const internal_group_struct &b);

// The groups of `list` (blank-separated) that are configured, in the order
// the event processes them: for an acquisition the serial groups by
// acquisition position, then the parallel ones in list order; for a
// release the parallel ones in list order, then the serial ones by release
// position.  Names that are no configured group are left out; a group named
// twice counts at its first place.
std::vector<std::string> for_event(const std::vector<Positions> &groups, const std::string &list, bool acquisition);

}  // namespace clorder

#endif
