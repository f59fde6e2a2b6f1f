// The command skeleton: what every one-shot configuration command shares.
//
// A command is one source file that says only what it does.  It defines
// one row of the program table with CLCMD_PROGRAM, and one run function per
// name it is started under:
//
//     #include "clcmd.h"
//
//     namespace {
//     int show(clcmd::Command &cmd) {
//         for (const clcmd::Option &o : cmd.options())
//             if (o.letter != 'x') return cmd.usage();
//         ...
//         return clcmd::kOk;
//     }
//     }  // namespace
//
//     CLCMD_PROGRAM({
//         .names = {{"thing_show", show}},
//         .purpose = "Lists the things.",
//         .options = "x",
//         .repository = clcmd::kRepoEnvDefault,
//         .usage = {CL_UTILITIES_CAT, 1, 99, "Usage: %s [-x]\n"},
//         .usage_status = 1,
//     })
//
// The skeleton's main() then, in this order:
//   1. sets the locale and the program name (the base name of argv[0],
//      setprogname) and picks the run function by that name (the table of
//      names of a multi-call program; the other names are installed as
//      links, see cl_command() in CMakeLists.txt);
//   2. starts the levelled output when the row asks for it;
//   3. parses the options with the row's option string, in POSIX mode (it
//      stops at the first operand) unless the row says `permute`; getopt's
//      own messages are off: an unknown letter or a missing argument comes
//      to the command as the letter '?';
//   4. selects the repository by the row's rule (RepoRule below) with
//      vyr_set_path, and finishes a write that a killed command left
//      (cl_complete_pending_write);
//   5. calls the run function and exits with what it returns.
//
// Exit statuses: the run function returns the status; the helpers below
// map the outcomes every command shares (usage, a database failure) to the
// row's status, so no command and no library code calls exit().
//
// Writing: a change that is more than one database call runs inside a write
// scope (clstage::Stage, cl_stage.h, which states its rules); it aborts by
// itself when the run function returns without commit().
//
// Criteria built from values: only with vyr::crit_equal / vyr::crit_quote
// (vyr_crit.h).  Other programs: clrun::run (cl_run.h), from argument
// vectors.
#ifndef CLCMD_H
#define CLCMD_H

#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cl_field.h"
#include "cl_msgcat.h"
#include "cl_run.h"
#include "cl_stage.h"
#include "cluster_paths.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace clcmd {

// ---- Exit statuses -------------------------------------------------------
inline constexpr int kOk = 0;
inline constexpr int kInvalid = 1;    // usage and most validation errors
inline constexpr int kFailed = 255;   // the object database failed (exit value -1)

// ---- Catalogue messages --------------------------------------------------
// A message: catalogue, set, number and the default text, which is the text
// printed (cl_msgcat.h).  Word for word as the command's description gives it.
struct Msg {
    const char *catalogue = nullptr;
    int set = 0;
    int number = 0;
    const char *text = nullptr;

    // The text alone (catgets of the catalogue entry), for a printer that
    // escapes what it puts in (say below).
    const char *str() const;
};

// Numbered messages are printed only through the catalogue's printer
// (clmsg::print, cl_msgcat.h), which escapes every value it puts in:
// say() for any catalogue, usay() and rsay() for the two of the commands.
void say(FILE *stream, const char *catalogue, int set, int number, const char *text, ...)
    __attribute__((format(printf, 5, 6)));
void usay(FILE *stream, int set, int number, const char *text, ...) __attribute__((format(printf, 4, 5)));
void rsay(FILE *stream, int number, const char *text, ...) __attribute__((format(printf, 3, 4)));
// A message of a table row (usage, path_error, ...), through the same printer.
void say(const Msg &message, FILE *stream, ...);

// A message that takes no value (a usage line, a heading, a refusal in
// words alone): its text printed as it is, a '%' included, as fputs prints.
void catputs(FILE *stream, const char *catalogue, int set, int number, const char *text);
void uputs(FILE *stream, int set, int number, const char *text);
void rputs(FILE *stream, int number, const char *text);
// A numbered message through the levelled output (dbprint.h) instead of a
// stream, its values escaped the same way.
void dbsay(int level, const char *catalogue, int set, int number, const char *text, ...)
    __attribute__((format(printf, 5, 6)));
void udbsay(int level, int set, int number, const char *text, ...) __attribute__((format(printf, 4, 5)));

// A numbered word or heading that takes no value, for a listing to put in
// as a value of its own (a column title, "True", a month's name) or for a
// helper that prints it as it is (commit_change's failure text).  Never a
// printf format: a message with values goes through say/usay/rsay.
const char *label(const char *catalogue, int set, int number, const char *text);
// Catalogue "utilities.cat" (the topology commands).
inline const char *ulabel(int set, int number, const char *text) { return label(CL_UTILITIES_CAT, set, number, text); }
// Catalogue "clresource.cat", set 1 (the resource commands).
inline const char *rlabel(int number, const char *text) { return label(CL_CLRESOURCE_CAT, 1, number, text); }

// ---- Repository selection --------------------------------------------------
// One rule per program: the directory comes from its option letter when
// given, else from VYRDIR (when `env`), else `fallback`.  With no fallback
// and nothing given the skeleton selects nothing (the database's own choice,
// which is VYRDIR, else "/etc/kw/objrepos").
struct RepoRule {
    char option = 0;              // 'd', 'o', 'O', or 0 for none
    bool env = false;             // consult VYRDIR
    const char *fallback = nullptr;
    // VYRDIR empty or naming the operating system's class directory
    // ("/etc/objrepos") counts as unset.
    bool env_not_os = false;
};

// The rules of the Parts, named once.
inline constexpr RepoRule kRepoEnvDefault{0, true, CL_DEFAULT_VYRDIR};     // VYRDIR, else default
inline constexpr RepoRule kRepoOptD{'d', true, CL_DEFAULT_VYRDIR};         // -d, VYRDIR, default
inline constexpr RepoRule kRepoOptO{'o', true, CL_DEFAULT_VYRDIR};         // -o, VYRDIR, default
inline constexpr RepoRule kRepoOptCapitalO{'O', true, CL_DEFAULT_VYRDIR};  // -O, VYRDIR, default
inline constexpr RepoRule kRepoOptCapitalD{'D', true, CL_DEFAULT_VYRDIR};  // -D, VYRDIR, default
inline constexpr RepoRule kRepoFixedDefault{0, false, CL_DEFAULT_VYRDIR};  // always the default
inline constexpr RepoRule kRepoSelected{0, false, nullptr};                // the database's choice
inline constexpr RepoRule kRepoEnvOs{0, true, CL_OS_VYRDIR};               // VYRDIR, else /etc/objrepos
inline constexpr RepoRule kRepoOptOOs{'o', true, CL_OS_VYRDIR};            // -o, VYRDIR, /etc/objrepos
inline constexpr RepoRule kRepoOptOActive{'o', true, CL_ACTIVE_VYRDIR};    // -o, VYRDIR, active
inline constexpr RepoRule kRepoFixedTmp{0, false, CL_TMP_VYRDIR};          // always /tmp/orvex_objrepos
inline constexpr RepoRule kRepoOptDNotOs{'d', true, CL_DEFAULT_VYRDIR, true};  // -d, VYRDIR unless empty or
                                                                            // /etc/objrepos, default
inline constexpr RepoRule kRepoOptDFixed{'d', false, CL_DEFAULT_VYRDIR};   // -d, else the default
inline constexpr RepoRule kRepoOptONoEnv{'o', false, CL_DEFAULT_VYRDIR};   // -o, else default (no VYRDIR)
inline constexpr RepoRule kRepoOptOSelected{'o', false, nullptr};          // -o, else the database's choice

class Command;
using RunFn = int (*)(Command &);

// A name the program runs under, and what it does under it.  A row with a
// NULL name catches every name not in the table; without one, an unknown
// name runs the first row.
struct Name {
    const char *name = nullptr;
    RunFn run = nullptr;
    const char *options = nullptr;  // this name's option string (NULL: the row's)
};

inline constexpr int kMaxNames = 8;

// The program table row of a command.
struct Program {
    Name names[kMaxNames] = {};
    // One line: what the program is for (the command reference,
    // docs/commands.md, is written from the rows by scripts/commands_doc.pl).
    const char *purpose = nullptr;
    const char *options = "";    // getopt option string, without '+' or ':'
    bool permute = false;        // options may follow operands (glibc's order)
    RepoRule repository = kRepoSelected;
    Msg usage = {};              // printed with the program name by usage()
    int usage_status = kInvalid;
    // Printed instead of `usage` when set (usage texts of several messages).
    void (*print_usage)(const char *progname) = nullptr;
    // When vyr_set_path refuses the directory: this message with the program
    // name and the directory (NULL: the database's text), then this status.
    Msg path_error = {};
    int path_status = kFailed;
    // The directory must exist when it is selected (the database checks it
    // only when a class is used): a missing one is refused as above, with
    // the database's "directory missing" text when there is no path_error.
    bool path_must_exist = false;
    // Prints the refusal instead of path_error (a text that names where the
    // directory came from: Command::repository_source()).
    void (*path_report)(const Command &) = nullptr;
    // Printed (the program name for a %s) when the object database cannot
    // be initialised (NULL: the database's text); then init_status.
    Msg init_error = {};
    int init_status = kFailed;
    // path_error and init_error go to standard output instead of standard
    // error (commands whose callers read the reason from their output).
    bool setup_errors_on_stdout = false;
    // Levelled output on standard error, errors and warnings shown
    // (dbprint_init(4, 0, ...), then dbprint_set_levels(1, 0, 0)).
    bool levelled = false;
    // Called once the options are parsed, before the repository is
    // selected: options that act at once, before anything is read (a help
    // text, a fixed line), so that they work whatever the directory.  A
    // status ends the command; -1 goes on.
    int (*early)(Command &) = nullptr;
    // Option letters whose argument is a word list: the argument and every
    // following word that does not begin with '-', joined with single
    // blanks (POSIX order only).
    const char *word_lists = nullptr;
};

// ---- Options and operands ------------------------------------------------
struct Option {
    int letter;            // the option letter; '?' for an unknown letter or a missing argument
    const char *arg;       // its argument, or NULL
    int typed = 0;         // the letter as typed (for '?': the letter refused, getopt's optopt)
};

// NAME=VALUE operands: "NAME=VALUE" starts an entry (the name is the text
// before the first '='; the value everything after it); an operand without
// '=' adds its whole text as one more value of the entry before it (with no
// entry before it, of an entry with an empty name, which callers refuse).
struct Assignment {
    std::string name;
    std::vector<std::string> values;  // raw texts, one per operand
};
std::vector<Assignment> parse_assignments(const std::vector<std::string> &operands);

// ---- Shell quoting -------------------------------------------------------
// The text as one word for a POSIX shell that evaluates it: in single
// quotes, each inner single quote written as '\''.
std::string shell_quote(const std::string &text);
// The value of a shell assignment: the text as it is when every character
// is a letter, a digit or one of "_.,:/+@%-" (nothing a shell expands or
// splits), else shell_quote(text).
std::string shell_value(const std::string &text);
// The text for the inside of a double-quoted shell word: '\\', '"', '$' and
// '`' each get a backslash before them, so that a POSIX shell (sh, ksh)
// evaluating "<result>" reads the text itself and expands nothing; every
// other character, a newline included, stands as it is.
std::string dquote_inner(const std::string &text);
// True when text can stand as the name of a shell assignment: a letter or
// '_', then letters, digits and '_'.
bool is_shell_name(const std::string &text);

// ---- The running command -----------------------------------------------
class Command {
public:
    Command(const Program &program, int argc, char **argv);

    const char *progname() const { return progname_; }
    // The command path exactly as it was started (argv[0]), "" without one.
    const char *invoked() const { return invoked_; }
    const Program &program() const { return program_; }
    // The options in command-line order, the repository option left out.
    const std::vector<Option> &options() const { return options_; }
    // The operands after the options.
    const std::vector<std::string> &operands() const { return operands_; }
    // The number of command-line words, the program name included.
    int arg_count() const { return argc_; }
    // The directory the rule selected ("" when it selected none).
    const std::string &repository() const { return repository_; }
    // The repository option's text as given, or NULL when it was not given
    // (for a command that checks the text before the directory is selected).
    const char *repository_option() const { return repo_option_given_ ? repo_option_.c_str() : nullptr; }
    // Where the directory came from.
    enum class Source { none, option, environment, fallback };
    Source repository_source() const { return repo_source_; }

    // Prints the usage text (standard error) and returns the usage status.
    int usage() const;
    // Prints the database's text of vyrerrno and "\n" on standard error and
    // returns kFailed (the report of vyr_err, without ending the process).
    int db_failed() const;
    // After a failed cluster handle reset (clresetClusterHandle): prints
    // reset_failure_reason() and "\n" on standard error and returns kFailed.
    int reset_failed() const;

private:
    friend int main_of(const Program &, int, char **);
    const char *name_options_ = nullptr;  // the chosen name's own option string
    int prepare(int argc, char **argv);  // steps 3 and 4; a status, or -1 to go on

    const Program &program_;
    char *progname_ = nullptr;
    const char *invoked_ = "";
    std::vector<Option> options_;
    std::deque<std::string> word_texts_;  // the joined word lists (stable addresses)
    std::vector<std::string> operands_;
    std::string repository_;
    std::string repo_option_;
    bool repo_option_given_ = false;
    Source repo_source_ = Source::none;
    int argc_ = 0;
};

// The cluster handle reset (clresetClusterHandle) that ends a change: true,
// or false after `failure` (the command's "handle reset was not
// successful" text) on standard error.
bool reset_handle(const char *failure);

// Why clresetClusterHandle failed: the database's text, or, when the
// configuration holds no cluster object (the reset's one refusal that
// sets no database error), a line that says so.
std::string reset_failure_reason();

// The resource commands' length check: true when value holds fewer than
// `width` characters (the field's width, its NUL included), else false after
// "%s: The string \"%s\" is too long. Maximum lenth is %d\n" (clresource.cat)
// with the program name, the value and the width on standard error.
bool fits(const char *progname, const char *value, int width);

// The end of a change in a write scope: the cluster handle reset, then the
// commit.  kOk, or kFailed after `reset_failure` and the reset's reason
// (reset_failure_reason) when the reset failed, or after the database's
// text when the commit failed; the scope then drops every write.
int commit_change(const Command &cmd, clstage::Stage &scope, const char *reset_failure);

// A rename carried into the groups: every ORVEXresource row of the kind
// (its `name`) whose value is `old` gets the value `renamed`.  The number
// of rows changed; -1 when the database failed; -2 when such rows exist and
// `renamed` does not fit their value (after fits()'s text).
int rename_resource_values(const Command &cmd, const char *kind, const char *old, const char *renamed);

// The options of the listings "[-c] [-h] [-n name]" (and the repository
// option the skeleton takes): false for any other option or an operand.
struct ListOptions {
    const char *name = nullptr;
    bool colon = false, header = false;
};
bool list_options(const Command &cmd, ListOptions &out);

// Selects dir as the repository (vyr_set_path); false when refused.
bool select_repository(const std::string &dir);

// The classes of `classes` whose file dir holds.  A write scope names only
// those: it would make a missing class empty in its copies, where a call
// that needs the class must fail on it as it does in the directory itself.
std::vector<Class *> present_classes(const std::string &dir, const std::vector<Class *> &classes);

// The database's text of vyrerrno.
const char *db_text();

// Reads every object of cls matching criteria (NULL or "": all) into out.
// 0, or -1 on a database failure (vyrerrno set, out empty).
int read_objects(Class *cls, const char *criteria, std::vector<char> &out, int &count);

template <typename T>
int read_objects(Class *cls, const char *criteria, std::vector<T> &out) {
    std::vector<char> bytes;
    int count = 0;
    out.clear();
    if (read_objects(cls, criteria, bytes, count) != 0) return -1;
    out.resize(static_cast<size_t>(count));
    if (count > 0) std::memcpy(static_cast<void *>(out.data()), bytes.data(), bytes.size());
    return 0;
}

// A whole decimal number (an optional sign, then digits, nothing else) that
// fits 32 bits: true with *value set; false for anything else ("", "abc",
// "2x", out of range), where atoi would have read 0 or a part.
bool whole_number(const char *text, int32_t &value);

// Fixed text fields of the records (cl_field.h).
using clfield::put;
using clfield::text_of;

// ---- Stored texts on the screen ------------------------------------------
// A listing prints what other commands, other nodes and peers stored: a
// description, a number, a command line.  Their control characters are
// shown escaped as the logs escape them ("\x1b", "\n", the C1 controls
// too), so that a value cannot clear the screen or show lines of its own;
// a tab, which moves the terminal only along its line, and other text,
// UTF-8 included, are printed as they are stored (logtext::shown).
// The text (NULL: empty), escaped.
std::string shown(const char *text);
inline std::string shown(const std::string &text) { return shown(text.c_str()); }
// printf to standard output with the texts of %s and %c escaped, whole
// (no value is cut, however long); the format's own text (its line ends)
// is printed as it is.  Every listing and every message that names a
// stored or peer value prints through these two.
void printf_shown(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same to a stream (a message on standard error).
void fprintf_shown(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vfprintf_shown(FILE *stream, const char *format, va_list ap);
// The same into a string (a line told later).
std::string format_shown(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Seeds the process's 48-bit generator (lrand48) from the system's random
// source (the time and process id when that fails), so that the values it
// draws cannot be foreseen.
void seed_random_generator();

// The skeleton's main: steps 1 to 5 above.
int main_of(const Program &program, int argc, char **argv);

}  // namespace clcmd

// Defines the program's table row and its main().
#define CLCMD_PROGRAM(...)                                                   \
    namespace {                                                              \
    const clcmd::Program kClcmdProgram = __VA_ARGS__;                        \
    }                                                                        \
    int main(int argc, char **argv) { return clcmd::main_of(kClcmdProgram, argc, argv); }

#endif
