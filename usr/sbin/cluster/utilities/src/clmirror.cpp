// The replicated-resource assignments; see clmirror.h.
#include "clmirror.h"

#include <algorithm>

#include "clcmd.h"

namespace clmirror {

namespace {

bool in(const std::vector<std::string> &list, const std::string &name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The index of a row's kind in kKinds, or -1.
int kind_of(const ORVEXresource &row) {
    // The match is on the exact row name; resource_assignments skips rows whose name is not in
    // kKinds.
    const std::string name = clcmd::text_of(row.name);
    for (size_t k = 0; k < std::size(kKinds); ++k)
        if (name == kKinds[k]) return static_cast<int>(k);
    return -1;
}

}  // namespace

// Keeps the site's nodes that participate and are in none of the three other lists, in site_nodes
// order. With site nodes a, b, c, d, participating a, b, c, sibling a and releasing b, the result
// is c.
std::vector<std::string> nonowner_nodes(const std::vector<std::string> &site_nodes,
                                        const std::vector<std::string> &participating,
                                        const std::vector<std::string> &siblings,
                                        const std::vector<std::string> &acquiring,
                                        const std::vector<std::string> &releasing) {
    std::vector<std::string> out;
    for (const std::string &n : site_nodes)
        if (in(participating, n) && !in(siblings, n) && !in(acquiring, n) && !in(releasing, n)) out.push_back(n);
    return out;
}

// Nodes n1 and n2 give NAME="n1 n2" and a newline; an empty list gives NAME="" with the quotes
// kept.
std::string node_assignment(const char *name, const std::vector<std::string> &nodes) {
    std::string out = std::string(name) + "=\"";
    for (size_t i = 0; i < nodes.size(); ++i) out += (i ? " " : "") + clcmd::dquote_inner(nodes[i]);
    return out + "\"\n";
}

// Differs from node_assignment in two ways: an empty list is written without quotes, and a blank
// follows every name, including the last.
std::string nonowner_assignment(const std::vector<std::string> &nodes) {
    if (nodes.empty()) return "SIBLING_NONOWNER_NODES=\n";
    std::string out = "SIBLING_NONOWNER_NODES=\"";
    for (const std::string &n : nodes) out += clcmd::dquote_inner(n) + " ";
    return out + "\"\n";
}

// Writes one line per run of neighbouring rows of the same kind, so rows should arrive grouped by
// kind; a kind split over two runs gets two lines.
std::string resource_assignments(const std::vector<ORVEXresource> &rows) {
    std::string out;
    bool printed[std::size(kKinds)] = {};
    for (size_t i = 0; i < rows.size();) {
        int kind = kind_of(rows[i]);
        if (kind < 0) {
            ++i;
            continue;
        }
        printed[kind] = true;
        std::string line = std::string(kKinds[kind]) + "=\"";
        // This loop advances the outer index too. Its first pass always succeeds, since kind came
        // from this same row, so the outer loop cannot stall.
        for (size_t first = i; i < rows.size() && kind_of(rows[i]) == kind; ++i) {
            const std::string value = clcmd::text_of(rows[i].value);
            // An empty value adds no separator: "a", "", "b" gives "a b".
            if (i != first && !value.empty()) line += ' ';
            line += clcmd::dquote_inner(value);
        }
        out += line + "\"\n";
    }
    // Kinds that had no row still get an empty assignment, after the others and in kKinds order.
    for (size_t k = 0; k < std::size(kKinds); ++k)
        if (!printed[k]) out += std::string(kKinds[k]) + "=\n";
    return out;
}

}  // namespace clmirror
