// userext_create, userext_edit, userext_show, userext_delete: the custom
// objects (ORVEXcustom), among them the pre- and post-event commands that
// events name.  The name run under chooses the operation:
//   userext_create -t type -n name [-I description] [-v value] [-d vyrdir]
//                  [-r relation] [-s status]
//   userext_edit   -t type -n name [-N new_name] [...the same]
//   userext_show   [-t type] [-n name] [-d vyrdir] -c
//   userext_delete [-t type] [-n name] [-d vyrdir]
// Under any other name it does nothing.  Every check comes before any
// change; the changes of a run (removal, addition, handle reset) are one
// write scope, so a refusal after the removal leaves the object as stored.
// Statuses: 0; 1 a refused value or a database failure of the operation
// (its message); 2 usage; 255 a directory the database refuses.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

// One run function serves adding, editing, listing and removing records of a single database
// class, and picks the operation from the program's name. It collects the options, checks them,
// then either prints a sorted listing or opens a write scope. An edit is a removal followed by an
// addition, so it passes through the helpers of both. A helper that refuses prints its text
// through messages() and returns that status, which run hands on unchanged. The enumerators double
// as indexes into the name and usage tables, so all three orders must agree.
enum Operation { kAdd, kChange, kList, kRemove, kNone };

constexpr int kUsageStatus = 2;
// One byte is kept for the terminator, so 32 bytes fit and 33 are refused. The type is measured
// against this limit too.
constexpr size_t kNameMax = sizeof(ORVEXcustom::name) - 1;         // 32
constexpr size_t kTextMax = sizeof(ORVEXcustom::description) - 1;  // 1024

// run fills both variables before its first check, because messages() takes the program name and
// the directory from here.
const char *progname = "";
std::string vyrdir;

Operation operation_of(const char *name) {
    static const char *const names[] = {"userext_create", "userext_edit", "userext_show", "userext_delete"};
    // The index becomes the enumerator: "userext_show" matches at i = 2, which is kList. A further
    // name needs a higher bound and an enumerator before kNone.
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, names[i]) == 0) return static_cast<Operation>(i);
    return kNone;
}

void print_usage(const char *prog) {
    static const char *const texts[] = {
        "Usage : %s -t type -n name [-I description] [-v value] [-d vyrdir] [-r relation] [-s status]\n",
        "Usage : %s -t type -n name [-N new_name] [-I description] [-v value] [-d vyrdir] [-r relation] [-s "
        "status]\n",
        "Usage : %s [-t type] [-n name] [-d vyrdir] -c\n",
        "Usage : %s [-t type] [-n name] [-d vyrdir]\n",
    };
    Operation op = operation_of(prog);
    // kNone is 4, one past the last text, so it has to leave before the lookup. For kRemove the
    // text is texts[3] and the message number 4.
    if (op == kNone) return;
    clcmd::usay(stderr, 3, op + 1, texts[op], prog);
}

// Prints message `number` of set 3 and gives its status.
int messages(int number) {
    static const char *const texts[] = {
        "%s : Name cannot be longer than %i bytes.\n",
        "%s : Type cannot be longer than %i bytes.\n",
        "%s : Description cannot be longer than %i bytes.\n",
        "%s : Value cannot be longer than %i bytes.\n",
        "%s : Relation cannot be longer than %i bytes.\n",
        "%s : White space or control characters detected in field.\n",
        "%s : Object of this name and type already exists.\n",
        "%s : Error writing object to %s/%s VYR class.\n",
        "%s : No objects of this type found.\n",
        "%s: Error removing object from %s/%s VYR class.\n",
        "%s : Name field cannot be null.\n",
        "%s : Type field cannot be null.\n",
        "%s : Do not include path information with the name of the event.\n",
    };
    // Numbers 1 to 4 of this set are the usage lines, so the table starts at 5: message 13 reads
    // texts[8]. A number outside 5 to 17 prints the usage instead of indexing past the table.
    if (number < 5 || number > 17) {
        print_usage(progname);
        return kUsageStatus;
    }
    const char *text = texts[number - 5];
    // The groups follow the placeholders of the texts: a byte limit, a directory with the class
    // name, or the program name alone. A new text must join the group that supplies its arguments.
    switch (number) {
        case 5:
        case 6: clcmd::usay(stderr, 3, number, text, progname, static_cast<int>(kNameMax)); break;
        case 7:
        case 8:
        case 9: clcmd::usay(stderr, 3, number, text, progname, static_cast<int>(kTextMax)); break;
        case 12:
        case 14: clcmd::usay(stderr, 3, number, text, progname, vyrdir.c_str(), "ORVEXcustom"); break;
        default: clcmd::usay(stderr, 3, number, text, progname); break;
    }
    return clcmd::kInvalid;
}

// No white space and no control character (the empty text passes).
bool validate(const char *text) {
    // The bytes are read as unsigned because isspace and iscntrl are undefined for negative
    // values, which a plain char may give for bytes above 127.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p)
        if (std::isspace(*p) || std::iscntrl(*p)) return false;
    return true;
}

bool val_no_path(const char *text) { return std::strchr(text, '/') == nullptr; }

// Objects by name and type, each optional: 0 with out filled, -1 when the
// read failed.
std::string criteria(const char *name, const char *type) {
    std::string crit;
    if (name != nullptr) crit = vyr::crit_equal("name", name);
    // The joining word appears only after a name condition, so a type alone still forms a valid
    // criterion. With both null the result is empty.
    if (type != nullptr) crit += (crit.empty() ? "" : " and ") + vyr::crit_equal("type", type);
    return crit;
}

int cl_get_custom(const char *name, const char *type, std::vector<ORVEXcustom> &out) {
    return clcmd::read_objects(&ORVEXcustom_CLASS, criteria(name, type).c_str(), out);
}

// qsort does not keep equal elements in order, so the id settles equal names: ids 7 and 3 give 1 -
// 0 = 1, and 3 comes first. Comparing instead of subtracting avoids overflow.
int compare_custom(const void *a, const void *b) {
    const auto *x = static_cast<const ORVEXcustom *>(a);
    const auto *y = static_cast<const ORVEXcustom *>(b);
    int by_name = std::strcoll(x->name, y->name);
    return by_name != 0 ? by_name : (x->_id > y->_id) - (x->_id < y->_id);
}

// _id is left out because the object built from the options has 0 there, and comparing it would
// hide an otherwise equal stored object.
bool customComp(const ORVEXcustom &a, const ORVEXcustom &b) {
    return std::strcmp(a.name, b.name) == 0 && std::strcmp(a.type, b.type) == 0 &&
           std::strcmp(a.description, b.description) == 0 && std::strcmp(a.value, b.value) == 0 &&
           std::strcmp(a.relation, b.relation) == 0 && a.status == b.status;
}

// Resets the cluster object's handle when there is one: 0, or -1.
int reset_handle() {
    int count = 0;
    // Only the count is wanted, so the returned list is freed at once.
    std::free(clgetcluster(nullptr, &count));
    return count > 0 ? clresetClusterHandle() : 0;
}

// 0, or the status of its message.
int cl_rm_custom(const char *name, const char *type) {
    std::vector<ORVEXcustom> found;
    if (cl_get_custom(name, type, found) != 0 || found.empty()) return messages(13);
    if (vyr_rm_obj(&ORVEXcustom_CLASS, criteria(name, type).c_str()) == -1) return messages(14);
    return 0;
}

int cl_add_custom(const ORVEXcustom &object) {
    std::vector<ORVEXcustom> found;
    // In an edit this read follows cl_rm_custom in the same scope and must see that removal, or
    // the old record would count as a duplicate.
    if (cl_get_custom(object.name, object.type, found) != 0 || !found.empty()) return messages(11);
    ORVEXcustom copy = object;
    if (vyr_add_obj(&ORVEXcustom_CLASS, &copy) == -1) return messages(12);
    return 0;
}

int cl_ls_custom(const char *name, const char *type, bool colon) {
    // The header is printed before the read, so it appears even when nothing matches.
    if (colon)
        std::printf("#%s:%s:%s:%s:%s:%s:\n", "NAME", "TYPE", "DESCRIPTION", "VALUE", "RELATION", "STATUS");
    std::vector<ORVEXcustom> found;
    if (cl_get_custom(name, type, found) != 0) return 0;
    std::qsort(found.data(), found.size(), sizeof(ORVEXcustom), compare_custom);
    for (const ORVEXcustom &c : found) {
        if (colon)
            clcmd::printf_shown("%s:%s:%s:%s:%s:%i:\n", c.name, c.type, c.description, c.value, c.relation, c.status);
        else
            clcmd::printf_shown("%s\n", c.name);
    }
    return 0;
}

int run(clcmd::Command &cmd) {
    progname = cmd.progname();
    vyrdir = cmd.repository();
    const Operation op = operation_of(progname);
    const char *name = nullptr, *type = nullptr, *new_name = nullptr;
    const char *desc = nullptr, *value = nullptr, *relation = nullptr, *status = nullptr;
    bool colon = false;
    for (const clcmd::Option &o : cmd.options()) {
        const bool writes = op == kAdd || op == kChange;
        switch (o.letter) {
            case 'n': name = o.arg; break;
            case 't': type = o.arg; break;
            case 'I': if (!writes) return cmd.usage(); desc = o.arg; break;
            case 'v': if (!writes) return cmd.usage(); value = o.arg; break;
            case 'r': if (!writes) return cmd.usage(); relation = o.arg; break;
            case 's': if (!writes) return cmd.usage(); status = o.arg; break;
            case 'N': if (op != kChange) return cmd.usage(); new_name = o.arg; break;
            case 'c': if (op != kList) return cmd.usage(); colon = true; break;
            default: return cmd.usage();
        }
    }
    if (op == kNone) return clcmd::kOk;
    if (!cmd.operands().empty()) return cmd.usage();
    const bool writes = op == kAdd || op == kChange;

    if (name != nullptr) {
        if (std::strlen(name) > kNameMax) return messages(5);
        if (!validate(name)) return messages(10);
    } else if (writes) {
        return messages(15);
    }
    if (new_name != nullptr) {
        if (std::strlen(new_name) > kNameMax) return messages(5);
        if (!validate(new_name)) return messages(10);
        std::vector<ORVEXcustom> found;
        // The object's own name counts as well: -N repeating the current name for the same type is
        // refused.
        if (cl_get_custom(new_name, type, found) != 0 || !found.empty()) return messages(11);
    }
    if (type != nullptr) {
        if (std::strlen(type) > kNameMax) return messages(6);
        if (!validate(type)) return messages(10);
    } else if (writes) {
        return messages(16);
    }
    if (desc != nullptr && std::strlen(desc) > kTextMax) return messages(7);
    if (value != nullptr && std::strlen(value) > kTextMax) return messages(8);
    if (relation != nullptr && std::strlen(relation) > kTextMax) return messages(9);

    if (op == kList) return cl_ls_custom(name, type, colon);

    ORVEXcustom object{};
    if (writes) {
        clcmd::put(object.name, new_name != nullptr ? new_name : name);
        clcmd::put(object.type, type);
        // An edit does not merge with the stored record: a left-out option becomes empty text, or
        // 0 for the status. A stored status of 5 turns into 0 when -s is missing.
        clcmd::put(object.description, desc != nullptr ? desc : "");
        clcmd::put(object.value, value != nullptr ? value : "");
        clcmd::put(object.relation, relation != nullptr ? relation : "");
        object.status = status != nullptr ? std::atoi(status) : 0;
    }
    // Without a rename, an edit that would store exactly what is there already is refused before
    // anything is removed.
    if (op == kChange && new_name == nullptr) {
        std::vector<ORVEXcustom> found;
        if (cl_get_custom(name, type, found) == 0)
            for (const ORVEXcustom &c : found)
                if (customComp(c, object)) return messages(11);
    }
    if (op == kChange && !val_no_path(object.name)) return messages(17);

    clstage::Stage scope;
    // The message names the first write the operation would make: a removal for delete and edit,
    // an addition for create.
    if (scope.begin({&ORVEXcustom_CLASS, &ORVEXcluster_CLASS}) != 0)
        return messages(op == kRemove || op == kChange ? 14 : 12);
    if (op == kChange || op == kRemove) {
        // The removal goes by the old name, while object already carries the new one.
        if (int rc = cl_rm_custom(name, type); rc != 0) return rc;
        if (op == kRemove) {
            // The reset comes before the commit so that both are stored together; if it fails, the
            // commit is not attempted.
            if (reset_handle() == -1 || scope.commit() != 0) return messages(14);
            return clcmd::kOk;
        }
    }
    // This is the path check for create, made before its first write; an edit has already passed
    // the same test.
    if (!val_no_path(object.name)) return messages(17);
    if (int rc = cl_add_custom(object); rc != 0) return rc;
    if (reset_handle() == -1 || scope.commit() != 0) return messages(12);
    return clcmd::kOk;
}

}  // namespace

// The four names must match those in operation_of. One added only here would give kNone, and run
// would end with kOk without touching an object.
CLCMD_PROGRAM({
    .names = {{"userext_create", run}, {"userext_edit", run}, {"userext_show", run}, {"userext_delete", run},
              {nullptr, run}},
    .purpose = "Adds, changes, lists and removes custom objects, such as pre- and post-event commands.",
    .options = "n:t:I:v:N:d:r:s:c",
    .repository = clcmd::kRepoOptD,
    .usage = {},
    .usage_status = kUsageStatus,
    .print_usage = print_usage,
})
