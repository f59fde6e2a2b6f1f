// The host table ("/etc/hosts") as the corrective actions change it, and
// qnametabedit, the program that changes it on Linux.
//
// hosttable_edit is pure: it takes the file's text and returns the new text,
// so a test or a fuzzer drives it without files.  The program around it
// (src/qnametabedit.cpp) does the file handling: a dated backup, a new file
// renamed over the old one, no link followed.
#ifndef CL_HOSTTABLE_H
#define CL_HOSTTABLE_H

#include <string>

enum class HostEdit {
    // "-a": the address gets a line "<address> <name>" unless a line of
    // that address already gives it the name.
    Add,
    // "-c": the first line of the address gets the names given that it
    // lacks, after the names it has; no name is removed and its comment is
    // kept.  Without such a line one is added.
    Change,
};

enum class HostEditResult {
    Changed,    // *out holds the new text
    Unchanged,  // the table is already as asked; *out is untouched
    Refused,    // an address or name that cannot stand in the table; *why says which
};

// An IPv4 or IPv6 address in text form.
bool hosttable_is_address(const std::string &s);

// A host name as the table holds it: letters, digits, '.', '-' and '_',
// not starting with '-' or '.'.
bool hosttable_is_name(const std::string &s);

// Applies one edit to the table text `in`.  `names` is one name for Add,
// one or more names separated by blanks for Change.  Every line the edit
// does not concern is kept byte for byte.
HostEditResult hosttable_edit(const std::string &in, HostEdit op, const std::string &address,
                              const std::string &names, std::string *out, std::string *why);

#endif
