// The command-line parser (cmdline.h).  The report texts are read by
// administrators and by the programs' own tests: keep them word for word.
#include "cmdline.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "progerr.h"

namespace {

// The line around each flag of the dump.
constexpr std::string_view dump_rule = "---------------------------------------------------------";
static_assert(dump_rule.size() == 57);

void invoked_from(std::ostream &out, const char *which_file, int which_line) {
    out << "    Invoked from " << which_file << "::" << which_line << "\n";
}

// The value at the start of text as "%d" of formatted input reads it:
// leading white space and a sign, then digits; what follows is ignored.
bool read_int(const char *text, int &out) {
    if (text == nullptr) return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Text without digits leaves end at text. A number that fits a long but not an int, such as
    // 3000000000 where long has 64 bits, is caught by the two INT limits. On failure out keeps its
    // old value.
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

std::ostream &operator<<(std::ostream &out, arg_types::xtype type) {
    switch (type) {
    case arg_types::xundefined:
        return out << "undefined";
    case arg_types::xint:
        return out << "int";
    case arg_types::xbool:
        return out << "bool";
    case arg_types::xstring:
        return out << "string";
    }
    return out << "???? (" << static_cast<int>(type) << ")";
}

// arginfo_member

arginfo_member::arginfo_member() : ty(arg_types::xundefined), req(0) {}

// NULL gives the same undefined, not required member as the default constructor; a real text stops
// the program.
arginfo_member::arginfo_member(const char *val) : arginfo_member() {
    if (val != nullptr) utilclass_stop("arginfo_member made from a text");
}

arginfo_member::arginfo_member(const char *arg_flag, arg_types::xtype arg_type, const char *arg_default,
                               const char *arg_help)
    : arginfo_member(arg_flag, arg_type, arg_default, arg_help, 0) {}

// The value starts as a copy of the default, so a flag that is absent from the command line reads
// back as its default.
arginfo_member::arginfo_member(const char *arg_flag, arg_types::xtype arg_type, const char *arg_default,
                               const char *arg_help, int arg_req)
    : ty(arg_type), help(arg_help), value(arg_default), default_val(arg_default), flag(arg_flag), req(arg_req) {}

arginfo_member::arginfo_member(const arginfo_member &x) : arginfo_member() { icopy(x); }

arginfo_member &arginfo_member::operator=(const arginfo_member &x) {
    if (this != &x) icopy(x);
    return *this;
}

// The copy constructor and the assignment both depend on this for every field; a field added to
// the class but not here would not be carried over.
void arginfo_member::icopy(const arginfo_member &x) {
    ty = x.ty;
    default_val = x.default_val;
    help = x.help;
    flag = x.flag;
    value = x.value;
    req = x.req;
}

xstring arginfo_member::get_help() const { return help; }
xstring arginfo_member::get_value() const { return value; }
xstring arginfo_member::get_default() const { return default_val; }
xstring arginfo_member::get_flag() const { return flag; }
int arginfo_member::get_req() const { return req; }
arg_types::xtype arginfo_member::get_type() const { return ty; }
void arginfo_member::set_value(const char *v) { value = v; }

void arginfo_member::print_flag(std::ostream &out) const { out << "Flag       : " << flag << "\n"; }
void arginfo_member::print_help(std::ostream &out) const { out << "Use        : " << help << "\n"; }
void arginfo_member::print_type(std::ostream &out) const { out << "Type       : " << ty << "\n"; }
void arginfo_member::print_default(std::ostream &out) const { out << "Default    : " << default_val << "\n"; }
void arginfo_member::print_value(std::ostream &out) const { out << "Value      : " << value << "\n"; }
void arginfo_member::print_req(std::ostream &out) const {
    out << "Required   : " << (req != 0 ? "TRUE" : "FALSE") << "\n";
}

// arginfo_set

arginfo_set::arginfo_set() : data(arginfo_member()) {}

void arginfo_set::addArg(const char *key, arginfo_member item) { data[key] = item; }

// The result is a copy: a caller that changes it must store it again with addArg, as parse_cmdline
// does. The dereference after the check relies on utilclass_stop not returning.
arginfo_member arginfo_set::retrieveArg(const char *key) {
    const association<xstring, arginfo_member> *found = data.associatedWith(key);
    if (found == nullptr) utilclass_stop("arginfo_set::retrieveArg of a flag that was not declared");
    return found->valueField;
}

int arginfo_set::flagExists(const char *flag) { return data.includesKey(flag); }

void arginfo_set::deleteAll() { data.deleteAll(); }

// Returns how many required flags still lack a value, so 0 means that none is missing. A null and
// an empty value both have length 0 and count as missing, while a non-empty default satisfies a
// required flag.
int arginfo_set::req_args_set() {
    int missing = 0;
    for (dictionaryIterator<xstring, arginfo_member> it(data); it.more(); it.next()) {
        const arginfo_member &m = it()->valueField;
        if (m.get_req() != 0 && m.get_value().length() == 0) ++missing;
    }
    return missing;
}

void arginfo_set::FlagsDump(std::ostream &out) {
    if (data.isEmpty()) {
        out << "*** No command line flags are defined\n";
        return;
    }
    out << "Dump of all command line flags\n";
    for (dictionaryIterator<xstring, arginfo_member> it(data); it.more(); it.next()) {
        const arginfo_member &m = it()->valueField;
        out << dump_rule << "\n";
        m.print_flag(out);
        m.print_help(out);
        m.print_type(out);
        m.print_default(out);
        m.print_value(out);
        m.print_req(out);
        out << dump_rule << "\n";
    }
}

void arginfo_set::duplicate_entry(const char *which_file, int which_line, const char *msg) {
    std::cerr << "    FILE: < " << which_file << " >::Line (" << which_line << ")\n";
    std::cerr << "   In arginfo_set::duplicate_entry()\n";
    const size_t len = msg == nullptr ? 0 : std::strlen(msg);
    std::cerr << "   " << (msg == nullptr ? "" : msg);
    // The length is tested first so that an empty message does not lead to reading msg[-1].
    if (len == 0 || msg[len - 1] != '\n') std::cerr << "\n";
    utilclass_stop("a command line flag was declared twice");
}

// cmdline

cmdline::cmdline() : usage("") {}

void cmdline::add_arg(xstring arg_flag, arg_types::xtype arg_type, xstring arg_default, xstring arg_help) {
    add_arg(arg_flag, arg_type, arg_default, arg_help, 0);
}

// Declares a flag; parse_cmdline and get_value treat a name as unknown until this has run for it.
// A second declaration of the same name is a programming error that stops the process.
void cmdline::add_arg(xstring arg_flag, arg_types::xtype arg_type, xstring arg_default, xstring arg_help,
                      int arg_req) {
    arginfo_member member(arg_flag, arg_type, arg_default, arg_help, arg_req);
    if (args.flagExists(arg_flag)) {
        xstring msg("In cmdline::add_arg() -- Duplicate argument flag >>> ", arg_flag, "\n");
        args.duplicate_entry(__FILE_NAME__, __LINE__, msg);
    }
    args.addArg(arg_flag, member);
    // Flag n with default 5 adds "[ -n xxxx ( 5 ) ]" after six blanks. A null default adds nothing
    // between the parentheses, because xstring skips NULL parts.
    usage += xstring("      [ -", arg_flag, " xxxx ( ", arg_default, " ) ]\n");
}

void cmdline::end_with_status_1() {
    std::cerr.flush();
    std::exit(1);
}

// Walks the words from index 0, so argv[0] is looked at too and skipped unless it starts with a
// dash. A declared flag takes the next word as its value. For undeclared flags, allow_other_flags
// 0 reports and exits, 1 reports and goes on, 2 skips silently. With "-n 5 -x 7", only n declared
// and mode 2, n becomes 5, x is passed over and 7 is ignored because it has no dash.
void cmdline::parse_cmdline(int argc, const char *const *argv, int allow_other_flags) {
    if (allow_other_flags < 0 || allow_other_flags > 2)
        utilclass_stop("cmdline::parse_cmdline: allow_other_flags must be 0, 1 or 2");
    for (int i = 0; i < argc; ++i) {
        if (!is_flagArg(argv[i])) continue;
        const char *name = argv[i] + 1;
        if (!args.flagExists(name)) {
            if (allow_other_flags == 2) continue;
            std::cerr << "==> Possible error in cmdline::parse_cmdline()\n"
                      << "    Flag < " << name << " > was not set through cmdline::add_arg (may be illegal)\n";
            args.FlagsDump(std::cerr);
            if (allow_other_flags == 0) end_with_status_1();
            continue;  // the next word is a word of its own
        }
        if (i + 1 >= argc) {
            std::cerr << "==> ERROR in cmdline::parse_cmdline()\n"
                      << "    Flag < " << name << " > is not followed by a value\n";
            args.FlagsDump(std::cerr);
            end_with_status_1();
        }
        // Advancing i consumes the value, so it is not tested as a flag itself: "-n -5" gives n
        // the text "-5".
        const char *value = argv[++i];
        arginfo_member member = args.retrieveArg(name);
        member.set_value(value);
        // The member is a copy, so it has to be stored back. A repeated flag overwrites the
        // earlier value, yet values collects both: "-n 1 -n 2" leaves n at "2" and values at "1 2
        // ".
        args.addArg(name, member);
        values += xstring(value, " ");
    }
}

xstring cmdline::get_value(const char *arg, const char *which_file, int which_line) {
    if (!args.flagExists(arg)) {
        std::cerr << "==> ERROR in cmdline::get_value()\n";
        invoked_from(std::cerr, which_file, which_line);
        std::cerr << "    Arguement flag < " << arg << " > not found\n";
        args.FlagsDump(std::cerr);
        utilclass_stop("cmdline::get_value of a flag that was not declared");
    }
    return args.retrieveArg(arg).get_value();
}

xstring cmdline::get_value(const char *arg, arg_types::xtype arg_type, const char *which_file, int which_line) {
    // The untyped lookup goes first so that an undeclared flag is reported with the caller's file
    // and line; retrieveArg alone would stop without them.
    xstring value = get_value(arg, which_file, which_line);
    const arg_types::xtype declared = args.retrieveArg(arg).get_type();
    if (declared != arg_type) {
        std::cerr << "==> ERROR in cmdline::get_value()\n";
        invoked_from(std::cerr, which_file, which_line);
        std::cerr << "    Type of arguement flag < " << declared << " > not equal\n"
                  << "    to that specified in the get_value() invocation < " << arg_type << " >\n";
        args.FlagsDump(std::cerr);
        utilclass_stop("cmdline::get_value of a flag of another type");
    }
    return value;
}

xstring cmdline::get_string(const char *arg, const char *which_file, int which_line) {
    return get_value(arg, arg_types::xstring, which_file, which_line);
}

int cmdline::get_int(const char *arg, const char *which_file, int which_line) {
    xstring value = get_value(arg, arg_types::xint, which_file, which_line);
    int n = 0;
    // A null or empty value fails here as well, so an int flag declared without a default ends the
    // program with status 1 when the user leaves it out.
    if (!read_int(value, n)) {
        std::cerr << "==> ERROR in cmdline::get_int()\n";
        invoked_from(std::cerr, which_file, which_line);
        std::cerr << "    int conversion of value string < " << value << " > failed\n";
        end_with_status_1();
    }
    return n;
}

int cmdline::get_bool(const char *arg, const char *which_file, int which_line) {
    xstring value = get_value(arg, arg_types::xbool, which_file, which_line);
    // The match is exact and case-sensitive: "true", "1" or an empty value ends in the report
    // below and exit status 1.
    if (value == xstring("TRUE")) return 1;
    if (value == xstring("FALSE")) return 0;
    std::cerr << "==> ERROR in cmdline::get_bool()\n";
    invoked_from(std::cerr, which_file, which_line);
    std::cerr << "    bool conversion of value string < " << value << " > failed\n"
              << "    value can be either TRUE or FALSE\n";
    end_with_status_1();
}

// Belongs after parse_cmdline, since before it the values are still the declared defaults. It
// returns only when no required flag is missing.
void cmdline::Check_Req_Args() {
    const int missing = args.req_args_set();
    if (missing == 0) return;
    std::cerr << "*** ERROR:  " << missing << " arguements not set\n";
    args.FlagsDump(std::cerr);
    end_with_status_1();
}

void cmdline::print_usage(std::ostream &out) const { out << usage; }

xstring cmdline::get_values() const { return values; }

// Looks at the first character alone, so "-" and "-5" count as flags; NULL does not.
int is_flagArg(const char *arg) { return arg != nullptr && arg[0] == '-'; }
