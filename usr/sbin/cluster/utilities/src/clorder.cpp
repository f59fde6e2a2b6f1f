// The processing-order line; see clorder.h.
#include "clorder.h"

#include <algorithm>

#include "clcmd.h"
#include "clgroup.h"

namespace clorder {

// Splits the line at colons and needs exactly four fields, which may be empty. "a b : c : : d"
// gives serial acquisition a, b, parallel acquisition c, no serial release and parallel release d.
// On false, order is unchanged.
bool parse(const std::string &line, Order &order) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t colon = line.find(':', at);
        fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (fields.size() != 4) return false;
    // words() splits at blanks alone, so these characters would end up inside a group name. A line
    // that still has its newline is therefore refused.
    for (std::string &f : fields)
        if (f.find_first_of("\t\n\r") != std::string::npos) return false;
    order.serial_acquisition = clgroup::words(fields[0]);
    order.parallel_acquisition = clgroup::words(fields[1]);
    order.serial_release = clgroup::words(fields[2]);
    order.parallel_release = clgroup::words(fields[3]);
    return true;
}

std::string join(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// The fields are in the order parse reads them, and parse drops the blanks around the colons, so
// names without blanks or colons survive a round trip.
std::string format(const Order &order) {
    return join(order.serial_acquisition) + " : " + join(order.parallel_acquisition) + " : " +
           join(order.serial_release) + " : " + join(order.parallel_release);
}

namespace {

// Comparing instead of subtracting avoids overflow and wrap-around for unsigned fields.
int sign(long long a, long long b) { return a < b ? -1 : a > b ? 1 : 0; }

// Sorts with a -1/0/1 comparator, keeping equal entries in their order.
template <typename T, typename Cmp>
void stable_by(std::vector<T> &v, Cmp cmp) {
    std::stable_sort(v.begin(), v.end(), [cmp](const T &a, const T &b) { return cmp(a, b) < 0; });
}

}  // namespace

// Places each group twice, once for acquisition and once for release; position 0 means parallel.
// With A at 2/0, B at 1/1 and C at 0/0 (acquisition/release), the lists are B A, C, B and A C.
// Serial lists follow the positions, parallel ones the group names.
Order lists_of(const std::vector<Positions> &groups) {
    std::vector<const Positions *> acq, rel, par_acq, par_rel;
    for (const Positions &g : groups) {
        (g.acq_order != 0 ? acq : par_acq).push_back(&g);
        (g.rel_order != 0 ? rel : par_rel).push_back(&g);
    }
    using P = const Positions *;
    stable_by(acq, [](P a, P b) { return sign(a->acq_order, b->acq_order); });
    stable_by(rel, [](P a, P b) { return sign(a->rel_order, b->rel_order); });
    auto by_name = [](P a, P b) { return a->group.compare(b->group) < 0 ? -1 : a->group == b->group ? 0 : 1; };
    stable_by(par_acq, by_name);
    stable_by(par_rel, by_name);
    auto names = [](const std::vector<P> &v) {
        std::vector<std::string> out;
        for (P p : v) out.push_back(p->group);
        return out;
    };
    // The values are matched by position and share one type, so swapping two would compile and mix
    // up the lists.
    return {names(acq), names(par_acq), names(rel), names(par_rel)};
}

int cmpInputString(const internal_group_struct &a, const internal_group_struct &b) {
    return sign(a.order_in_input, b.order_in_input);
}
int cmpSerial_acq(const internal_group_struct &a, const internal_group_struct &b) {
    return sign(a.acq_order, b.acq_order);
}
int cmpSerial_rel(const internal_group_struct &a, const internal_group_struct &b) {
    return sign(a.rel_order, b.rel_order);
}
int cmpSerialFirst(const internal_group_struct &a, const internal_group_struct &b) {
    return sign(a.parallel, b.parallel);
}
int cmpParallelFirst(const internal_group_struct &a, const internal_group_struct &b) {
    // The swapped arguments put parallel records, whose flag is 1, ahead of serial ones.
    return sign(b.parallel, a.parallel);
}

std::vector<Positions> positions_of(const std::vector<ORVEXgroup> &groups) {
    std::vector<Positions> out;
    for (const ORVEXgroup &g : groups) out.push_back({clcmd::text_of(g.group), g.acq_order, g.rel_order});
    return out;
}

// Numbers the groups by their place in the two lists, starting at 1 because 0 stands for parallel.
// Acquisition "B A" stores B as 1 and A as 2. A listed name without a group is passed over. The
// first failing write ends the work, and rows already written are not put back here.
Stored store(std::vector<ORVEXgroup> &groups, const std::vector<std::string> &acquisition,
             const std::vector<std::string> &release) {
    // Clearing everything first makes groups missing from a list end up parallel instead of
    // keeping an old position.
    for (ORVEXgroup &g : groups) {
        g.acq_order = 0;
        g.rel_order = 0;
        if (vyr_change_obj(&ORVEXgroup_CLASS, &g) != 0) return Stored::clear_failed;
    }
    for (bool acq : {true, false}) {
        const std::vector<std::string> &names = acq ? acquisition : release;
        for (size_t i = 0; i < names.size(); ++i)
            for (ORVEXgroup &g : groups) {
                if (clcmd::text_of(g.group) != names[i]) continue;
                (acq ? g.acq_order : g.rel_order) = static_cast<short>(i + 1);
                if (vyr_change_obj(&ORVEXgroup_CLASS, &g) != 0) return Stored::place_failed;
            }
    }
    return Stored::done;
}

// Orders the listed groups for one event: acquisition puts serial groups first, release puts them
// last. With list "C A B" and positions A 2, B 1, C 0, acquisition gives B A C and release gives C
// B A.
std::vector<std::string> for_event(const std::vector<Positions> &groups, const std::string &list, bool acquisition) {
    const std::vector<std::string> names = clgroup::words(list);
    std::vector<internal_group_struct> records;
    for (const Positions &g : groups) {
        internal_group_struct r;
        // Borrows the string from groups, which outlives the records; the names are copied into
        // out before returning.
        r.group = g.group.c_str();
        r.acq_order = g.acq_order;
        r.rel_order = g.rel_order;
        r.parallel = (acquisition ? g.acq_order : g.rel_order) == 0;
        auto at = std::find(names.begin(), names.end(), g.group);
        r.order_in_input = at == names.end() ? -1 : static_cast<int32_t>(at - names.begin());
        // Groups that are not in the list are dropped here.
        if (r.order_in_input >= 0) records.push_back(r);
    }
    // The listed groups in list order; then the serial ones before or after
    // the parallel ones, which keep that order.
    stable_by(records, cmpInputString);
    stable_by(records, acquisition ? cmpSerialFirst : cmpParallelFirst);
    // Finds the border between the two blocks, which exists only after the sort above: the first
    // parallel record for acquisition, the first serial one for release.
    auto serial = std::find_if(records.begin(), records.end(), [&](const internal_group_struct &r) {
        return r.parallel == (acquisition ? 1u : 0u);
    });
    auto begin = acquisition ? records.begin() : serial, end = acquisition ? serial : records.end();
    // Sorts the serial block alone by position; being stable, it leaves groups with equal
    // positions in list order.
    std::stable_sort(begin, end, [acquisition](const internal_group_struct &a, const internal_group_struct &b) {
        return (acquisition ? cmpSerial_acq(a, b) : cmpSerial_rel(a, b)) < 0;
    });
    std::vector<std::string> out;
    for (const internal_group_struct &r : records) out.push_back(r.group);
    return out;
}

}  // namespace clorder
