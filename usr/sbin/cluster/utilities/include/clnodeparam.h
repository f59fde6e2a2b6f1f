// What the per-node parameter commands share (hostopt_edit, hostopt_show,
// appliance_edit, appliance_show): a node's ORVEXnode attribute rows, and
// the editor that replaces some of them.  Messages go to standard error.
#ifndef CLNODEPARAM_H
#define CLNODEPARAM_H

#include <cstring>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace clnodeparam {

inline constexpr size_t kMaxValue = sizeof(ORVEXnode::value) - 1;  // 63

// The node of -n, the only option the commands share; NULL when absent.
inline const char *node_option(const clcmd::Command &cmd, const char *letters_ok, bool &bad) {
    const char *node = nullptr;
    bad = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'n') node = o.arg;
        else if (o.letter == '?' || std::strchr(letters_ok, o.letter) == nullptr) bad = true;
    }
    return node;
}

// The node's rows in stored order.  0; -1 when the class cannot be read.
inline int rows_of(const std::string &node, std::vector<ORVEXnode> &rows) {
    return clcmd::read_objects(&ORVEXnode_CLASS, vyr::crit_equal("name", node).c_str(), rows);
}

inline std::string value_of(const ORVEXnode &row) { return clcmd::text_of(row.value); }
inline bool is(const ORVEXnode &row, const char *object) { return clcmd::text_of(row.object) == object; }

// One attribute of the command line with its values, in order.
struct Setting {
    std::string attribute;
    std::vector<std::string> words;   // one row each
    std::vector<std::string> texts;   // the value texts as given
};

// What an editor may set and how.
struct Editor {
    std::vector<const char *> attributes;  // accepted, in the order their rows are removed
    bool remove_all = false;               // remove every accepted attribute, given or not
    const char *last_row = nullptr;        // one more row with an empty value at the end
    const char *one_value = nullptr;       // an attribute that must get exactly one value
    const char *no_blanks = nullptr;       // an attribute whose values are warned about white space
};

// NAME=VALUE operands: an operand with '=' names the attribute (the text
// before the first '=') and gives the text after it up to a further '=';
// one without gives its whole text to the attribute before it (the first
// row's at the start).  Every value is split at blanks.
inline std::vector<Setting> settings_of(const std::vector<std::string> &operands, const std::string &first) {
    std::vector<Setting> out;
    std::string attribute = first;
    for (const std::string &op : operands) {
        std::string text = op;
        size_t eq = op.find('=');
        if (eq != std::string::npos) {
            attribute = op.substr(0, eq);
            text = op.substr(eq + 1);
            text = text.substr(0, text.find('='));
        }
        Setting s{attribute, {}, {text}};
        size_t at = 0;
        while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
            size_t end = text.find_first_of(" \t", at);
            s.words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
        out.push_back(s);
    }
    return out;
}

inline int does_not_exist(const clcmd::Command &cmd, const char *node) {
    clcmd::rsay(stderr, 0, "%1$s: Node Name %2$s does not exist.\n", cmd.progname(), node);
    return clcmd::kInvalid;
}

// Replaces the node's rows of the attributes the editor sets by the rows of
// the command line, in one write scope: a refusal or a failure stores
// nothing.  The new rows copy the node's first row's id, handle and version.
inline int edit(const clcmd::Command &cmd, const char *node, const Editor &ed) {
    const char *prog = cmd.progname();
    std::vector<ORVEXnode> rows;
    if (rows_of(node, rows) != 0) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return does_not_exist(cmd, node);
    }
    if (rows.empty()) return does_not_exist(cmd, node);
    const ORVEXnode first = rows.front();

    std::vector<Setting> settings = settings_of(cmd.operands(), clcmd::text_of(first.object));
    size_t one_value_words = 0;
    bool one_value_given = false;
    for (const Setting &s : settings) {
        bool accepted = false;
        for (const char *a : ed.attributes) accepted = accepted || s.attribute == a;
        if (!accepted) {
            clcmd::fprintf_shown(stderr, "%s: %s is not an attribute that %s sets.\n", prog, s.attribute.c_str(), prog);
            return clcmd::kInvalid;
        }
        for (const std::string &w : s.words)
            if (w.size() > kMaxValue) {
                clcmd::fprintf_shown(stderr, "%s: The value %s of %s is too long (%d characters at most).\n", prog, w.c_str(),
                             s.attribute.c_str(), static_cast<int>(kMaxValue));
                return clcmd::kInvalid;
            }
        if (ed.one_value != nullptr && s.attribute == ed.one_value) {
            one_value_given = true;
            one_value_words += s.words.size();
        }
    }
    // That row is the node's entry in the node list: without it, or with
    // two, the node would drop out of the cluster or be listed twice.
    if (one_value_given && one_value_words != 1) {
        clcmd::fprintf_shown(stderr, "%s: %s takes exactly one value: it is node %s's entry in the node list.\n", prog,
                     ed.one_value, node);
        return clcmd::kInvalid;
    }
    for (const Setting &s : settings)
        if (ed.no_blanks != nullptr && s.attribute == ed.no_blanks)
            for (const std::string &t : s.texts)
                if (t.find_first_of(" \t") != std::string::npos)
                    clcmd::rsay(stderr, 0, "ERROR: Managed system name '%1$s' cannot contain any spaces.\n",
                                 t.c_str());

    clstage::Stage scope;
    if (scope.begin({&ORVEXnode_CLASS}) != 0) return cmd.db_failed();
    for (const char *a : ed.attributes) {
        bool given = ed.remove_all;
        for (const Setting &s : settings) given = given || s.attribute == a;
        if (!given) continue;
        std::string crit = vyr::crit_equal("name", node) + " AND " + vyr::crit_equal("object", a);
        if (endpoint_delete(crit.c_str()) != 0) return cmd.db_failed();
    }
    auto add = [&](const std::string &attribute, const std::string &value) {
        ORVEXnode row = first;
        row._id = 0;
        clcmd::put(row.object, attribute);
        clcmd::put(row.value, value);
        return endpoint_create(&row) == 0;
    };
    for (const Setting &s : settings)
        for (const std::string &w : s.words)
            if (!add(s.attribute, w)) return cmd.db_failed();
    if (ed.last_row != nullptr && !add(ed.last_row, "")) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace clnodeparam

#endif
