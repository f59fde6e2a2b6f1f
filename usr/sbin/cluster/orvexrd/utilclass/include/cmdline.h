// The command-line parser of the helper programs: flag words ("-name")
// each followed by one value word.
//
// A program declares every flag once (add_arg), parses its whole argument
// vector once (parse_cmdline), checks the required flags (Check_Req_Args) and
// reads values (get_value, get_string, get_int, get_bool).  Every report goes
// to standard error, most followed by the flag dump.  Ends of the process:
//   exit status 1, after their report: a required flag not set
//     (Check_Req_Args), an undeclared flag when no other flags are allowed,
//     a declared flag without a following value, a value that get_int or
//     get_bool cannot convert;
//   stop (abort), after their report: programming errors: a duplicate
//     declaration, reading an undeclared flag or one of another type,
//     retrieveArg of an undeclared flag, allow_other_flags other than 0, 1, 2.
// Nothing here is meant for several threads.
#ifndef ORVEXRD_CMDLINE_H
#define ORVEXRD_CMDLINE_H

#include <ostream>

#include "slist.h"
#include "xstring.h"

struct arg_types {
    enum xtype { xundefined = 0, xint = 1, xbool = 2, xstring = 3 };
};

// "undefined", "int", "bool", "string"; any other n as "???? (n)".
std::ostream &operator<<(std::ostream &out, arg_types::xtype type);

// One declared flag.
class arginfo_member {
public:
    arginfo_member();  // all texts null, type xundefined, not required
    // Exists so that a dictionary can build its initial value from 0; any
    // val other than NULL is a programming error.
    explicit arginfo_member(const char *val);
    // NULL texts become null texts; value starts as a copy of the default.
    arginfo_member(const char *arg_flag, arg_types::xtype arg_type, const char *arg_default, const char *arg_help);
    arginfo_member(const char *arg_flag, arg_types::xtype arg_type, const char *arg_default, const char *arg_help,
                   int arg_req);
    arginfo_member(const arginfo_member &x);
    arginfo_member &operator=(const arginfo_member &x);
    void icopy(const arginfo_member &x);

    xstring get_help() const;
    xstring get_value() const;
    xstring get_default() const;
    xstring get_flag() const;
    int get_req() const;
    arg_types::xtype get_type() const;
    void set_value(const char *v);

    // One line each, as in the flag dump.
    void print_flag(std::ostream &out) const;
    void print_help(std::ostream &out) const;
    void print_type(std::ostream &out) const;
    void print_default(std::ostream &out) const;
    void print_value(std::ostream &out) const;
    void print_req(std::ostream &out) const;

private:
    arg_types::xtype ty;
    xstring help;
    xstring value;        // the default until the command line gives one
    xstring default_val;  // null when none
    xstring flag;         // the name, without '-'
    int req;              // not 0: required
};

// The declared flags, by name, newest first.
class arginfo_set {
public:
    arginfo_set();
    arginfo_set(const arginfo_set &) = delete;
    arginfo_set &operator=(const arginfo_set &) = delete;

    // Stores a copy of item under key, creating or replacing the entry.
    void addArg(const char *key, arginfo_member item);
    // A copy of the entry; an undeclared key is a programming error.
    arginfo_member retrieveArg(const char *key);
    int flagExists(const char *flag);
    void deleteAll();
    // The number of required flags whose value is null or empty.
    int req_args_set();
    // "*** No command line flags are defined", or every flag, newest first.
    void FlagsDump(std::ostream &out);
    // Reports a second declaration of a flag (msg ends with its newline) and
    // stops the process.
    [[noreturn]] void duplicate_entry(const char *which_file, int which_line, const char *msg);

private:
    dictionary<xstring, arginfo_member> data;
};

class cmdline {
public:
    cmdline();  // no flags, usage "" (empty, not null), values null
    cmdline(const cmdline &) = delete;
    cmdline &operator=(const cmdline &) = delete;

    // Declares a flag (not required in the first form) and appends its line
    // to the usage text; a second declaration of a name stops the process.
    void add_arg(xstring arg_flag, arg_types::xtype arg_type, xstring arg_default, xstring arg_help);
    void add_arg(xstring arg_flag, arg_types::xtype arg_type, xstring arg_default, xstring arg_help, int arg_req);

    // Reads every word from argv[0] on.  A word starting with '-' names a
    // flag (the program's own name too); a declared flag takes the next word
    // as its value, whatever it looks like.  An undeclared one: with
    // allow_other_flags 0 reported, then exit 1; with 1 reported and passed
    // over; with 2 passed over silently.
    void parse_cmdline(int argc, const char *const *argv, int allow_other_flags);

    // The flag's current value (null when neither given nor defaulted).
    // which_file and which_line, the caller's position, appear only in the
    // reports.
    xstring get_value(const char *arg, const char *which_file, int which_line);
    // The same after checking that the flag was declared with arg_type.
    xstring get_value(const char *arg, arg_types::xtype arg_type, const char *which_file, int which_line);
    xstring get_string(const char *arg, const char *which_file, int which_line);
    // The decimal number at the start of the value ("12abc" is 12); no number,
    // or one out of int's range: report and exit 1.
    int get_int(const char *arg, const char *which_file, int which_line);
    // "TRUE" 1, "FALSE" 0; anything else: report and exit 1.
    int get_bool(const char *arg, const char *which_file, int which_line);
    // Returns when every required flag is set; else reports and exits 1.
    void Check_Req_Args();

    // Writes the usage text, one line per declared flag.
    void print_usage(std::ostream &out) const;
    // Every value taken from the command line, in order, each followed by a
    // blank; null when none was taken.
    xstring get_values() const;

private:
    [[noreturn]] void end_with_status_1();

    arginfo_set args;
    xstring usage;
    xstring values;
};

// 1 when the word's first byte is '-'.
int is_flagArg(const char *arg);

#endif  // ORVEXRD_CMDLINE_H
