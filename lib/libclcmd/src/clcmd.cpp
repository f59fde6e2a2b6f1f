// The command skeleton; see clcmd.h.
#include "clcmd.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <clocale>
#include <cstdlib>

#include "cl_usage.h"
#include "cl_objects.h"
#include "orvex_classes.h"
#include "clwritecf.h"
#include "dbprint.h"
#include "log_text.h"

namespace clcmd {

// An unset message gives "" and never reaches the catalogue, so a caller can put the result in a
// %s without testing for NULL.
const char *Msg::str() const { return text != nullptr ? label(catalogue, set, number, text) : ""; }

// catgets hands back its last argument when the message cannot be read, so the caller's default
// text is also the fallback and must not be NULL.
const char *label(const char *catalogue, int set, int number, const char *text) {
    return catgets(get_catd(catalogue), set, number, text);
}

void catputs(FILE *stream, const char *catalogue, int set, int number, const char *text) {
    std::fputs(label(catalogue, set, number, text), stream);
}

void uputs(FILE *stream, int set, int number, const char *text) {
    catputs(stream, CL_UTILITIES_CAT, set, number, text);
}

void rputs(FILE *stream, int number, const char *text) { catputs(stream, CL_CLRESOURCE_CAT, 1, number, text); }

namespace {
// Formats the whole message first and hands dbputs only the finished text. The caller starts and
// ends ap.
void vdbsay(int level, const clmsg::Id &id, va_list ap) {
    const std::string text = clmsg::vformat(id, ap);
    dbputs(level, text.c_str());
}
}  // namespace

void dbsay(int level, const char *catalogue, int set, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    vdbsay(level, {catalogue, set, number, text}, ap);
    va_end(ap);
}

void udbsay(int level, int set, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    vdbsay(level, {CL_UTILITIES_CAT, set, number, text}, ap);
    va_end(ap);
}

void say(FILE *stream, const char *catalogue, int set, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    clmsg::vprint(stream, {catalogue, set, number, text}, ap);
    va_end(ap);
}

void usay(FILE *stream, int set, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    clmsg::vprint(stream, {CL_UTILITIES_CAT, set, number, text}, ap);
    va_end(ap);
}

void rsay(FILE *stream, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    clmsg::vprint(stream, {CL_CLRESOURCE_CAT, 1, number, text}, ap);
    va_end(ap);
}

// va_start must name the last fixed parameter, and that one may not be a reference, so stream
// stands after message. No format attribute guards this overload: the values passed have to match
// the row's text by hand. The skeleton passes the program name for usage and init_error, and the
// program name and then the directory for path_error.
void say(const Msg &message, FILE *stream, ...) {
    va_list ap;
    va_start(ap, stream);
    clmsg::vprint(stream, {message.catalogue, message.set, message.number, message.text}, ap);
    va_end(ap);
}

// The operands "A=1", "2", "B=x=y" give two entries: A with the values "1" and "2", and B with the
// value "x=y", since the split is at the first '=' alone.
std::vector<Assignment> parse_assignments(const std::vector<std::string> &operands) {
    std::vector<Assignment> out;
    for (const std::string &op : operands) {
        size_t eq = op.find('=');
        if (eq != std::string::npos) {
            out.push_back({op.substr(0, eq), {op.substr(eq + 1)}});
        } else {
            // back() needs an entry to exist; the nameless one made here also collects the
            // following operands until one with '=' starts a new entry.
            if (out.empty()) out.push_back({std::string(), {}});
            out.back().values.push_back(op);
        }
    }
    return out;
}

void seed_random_generator() {
    unsigned short seed[3] = {};
    // A short read counts as a failure too, and the fallback then replaces all three words, so the
    // seed is never a mixture of both sources.
    if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        seed[0] = static_cast<unsigned short>(tv.tv_usec);
        seed[1] = static_cast<unsigned short>(tv.tv_sec);
        seed[2] = static_cast<unsigned short>(getpid());
    }
    // seed48 takes the generator's full 48 bits as three 16-bit words, where srand48 would set
    // only 32 of them from its argument.
    seed48(seed);
}

// A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word opened again: it's becomes 'it'\''s'. Empty text becomes '', which is still
// one word.
std::string shell_quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shell_value(const std::string &text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // main_of has set the user's locale, in which isalnum may accept bytes above 0x7f; the
        // range test keeps the plain set to ASCII.
        bool safe = (u < 0x80 && std::isalnum(u)) || std::strchr("_.,:/+@%-", c) != nullptr;
        // strchr also finds the terminating NUL of its set, so a NUL byte inside the text would
        // pass as plain without the second test.
        if (!safe || c == '\0') return shell_quote(text);
    }
    return text;
}

std::string dquote_inner(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash goes before the character it protects: a$b becomes a\$b. The result has no
        // quotes of its own, so the caller supplies the double quotes around it.
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

bool is_shell_name(const std::string &text) {
    // An empty text is refused first, which also makes text[0] valid to test for a leading digit.
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(u < 0x80 && (std::isalnum(u) || c == '_'))) return false;
    }
    return true;
}

const char *db_text() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text != nullptr ? text : "";
}

bool select_repository(const std::string &dir) {
    char *previous = vyr_set_path(dir.c_str());
    // vyr_set_path reports failure as the pointer value -1, which must not reach free; any other
    // result is the previous path, which is released here.
    if (previous == reinterpret_cast<char *>(-1)) return false;
    std::free(previous);
    return true;
}

std::vector<Class *> present_classes(const std::string &dir, const std::vector<Class *> &classes) {
    std::vector<Class *> present;
    for (Class *cls : classes)
        if (::access((dir + "/" + cls->classname).c_str(), F_OK) == 0) present.push_back(cls);
    return present;
}

bool fits(const char *progname, const char *value, int width) {
    // The width counts the terminating NUL: with a width of 32, a text of 31 characters passes and
    // one of 32 is refused.
    if (std::strlen(value) < static_cast<size_t>(width)) return true;
    rsay(stderr, 0, "%s: The string \"%s\" is too long. Maximum lenth is %d\n", progname, value, width);
    return false;
}

// The reset comes before the commit, so a failed reset returns with the scope still uncommitted.
// reset_handle prints the command's own text and reset_failed the reason after it.
int commit_change(const Command &cmd, clstage::Stage &scope, const char *reset_failure) {
    if (!reset_handle(reset_failure)) return cmd.reset_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return kOk;
}

// The length is checked once, before the first row is changed, so -2 means nothing was written. A
// -1 from the loop can come after some rows were changed; the caller's write scope is what drops
// those.
int rename_resource_values(const Command &cmd, const char *kind, const char *old, const char *renamed) {
    std::vector<ORVEXresource> rows;
    const std::string crit = vyr::crit_equal("name", kind) + " AND " + vyr::crit_equal("value", old);
    if (read_objects(&ORVEXresource_CLASS, crit.c_str(), rows) != 0) return -1;
    if (!rows.empty() && !fits(cmd.progname(), renamed, sizeof rows[0].value)) return -2;
    for (ORVEXresource &r : rows) {
        put(r.value, renamed);
        if (vyr_change_obj(&ORVEXresource_CLASS, &r) != 0) return -1;
    }
    return static_cast<int>(rows.size());
}

// A repeated -n keeps the last name. The name points at the option's argument and is not copied,
// and out may be partly filled when the result is false.
bool list_options(const Command &cmd, ListOptions &out) {
    for (const Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': out.name = o.arg; break;
            case 'c': out.colon = true; break;
            case 'h': out.header = true; break;
            default: return false;
        }
    }
    return cmd.operands().empty();
}

bool reset_handle(const char *failure) {
    if (clresetClusterHandle() == 0) return true;
    // The text is printed as given, with no line end added, and must not be NULL.
    std::fputs(failure, stderr);
    return false;
}

std::string reset_failure_reason() {
    // The read below may set vyrerrno itself, so the reset's error is kept and put back before its
    // text is looked up.
    const int err = vyrerrno;
    std::vector<ORVEXcluster> clusters;
    if (read_objects(&ORVEXcluster_CLASS, "", clusters) == 0 && clusters.empty())
        return "The configuration holds no cluster object: define the cluster first.";
    vyrerrno = err;
    return db_text();
}

bool whole_number(const char *text, int32_t &value) {
    // strtoll skips leading white space, so " 5" has to be refused here.
    if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // For "2x", end stops at the 'x'; for a lone "-", it stays at the sign. 2147483648 fits a long
    // long and is caught only by the range test. value is left alone whenever the result is false.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// The list pointer has three outcomes: -1 is a failure, NULL means no object matched (a success
// with count 0), and anything else is an array of info.num records. It is copied before it is
// freed: 3 records of 40 bytes give 120 bytes. The template overload copies these bytes over an
// array of T, so sizeof(T) must equal the class's structsize.
int read_objects(Class *cls, const char *criteria, std::vector<char> &out, int &count) {
    out.clear();
    count = 0;
    listinfo info{};
    void *list = vyr_get_list(cls, criteria, &info, 256, 1);
    if (list == reinterpret_cast<void *>(-1)) return -1;
    if (list == nullptr) return 0;
    count = info.num;
    const char *bytes = static_cast<const char *>(list);
    out.assign(bytes, bytes + static_cast<size_t>(info.num) * static_cast<size_t>(cls->structsize));
    vyr_free_list(list, &info);
    return 0;
}

// Only the names are set here; options, operands and repository stay empty until prepare runs. The
// row is held by reference and must outlive the command.
Command::Command(const Program &program, int argc, char **argv) : program_(program), argc_(argc) {
    setprogname(argc, argv, &progname_);
    if (argc > 0 && argv[0] != nullptr) invoked_ = argv[0];
}

int Command::usage() const {
    if (program_.print_usage != nullptr)
        program_.print_usage(progname_);
    else
        say(program_.usage, stderr, progname_);
    return program_.usage_status;
}

// Reads vyrerrno when called, so it belongs directly after the failed call, before another
// database call can change it.
int Command::db_failed() const {
    std::fprintf(stderr, "%s\n", db_text());
    return kFailed;
}

int Command::reset_failed() const {
    std::fprintf(stderr, "%s\n", reset_failure_reason().c_str());
    return kFailed;
}

int Command::prepare(int argc, char **argv) {
    // POSIX order unless the row asks for glibc's; ':' first so that a
    // missing argument is told apart and getopt prints nothing.
    std::string optstring = program_.permute ? ":" : "+:";
    // Options "xn:" become "+:xn:", or ":xn:" with permute. The repository letter has to be in
    // this string with its ':' as well, or getopt refuses it before the test below sees it.
    optstring += name_options_ != nullptr ? name_options_ : program_.options;
    opterr = 0;
    optind = 1;
    const char repo_letter = program_.repository.option;
    int c;
    while ((c = getopt(argc, argv, optstring.c_str())) != -1) {
        if (repo_letter != 0 && c == repo_letter) {
            // A repeated repository option keeps the last directory.
            repo_option_ = optarg != nullptr ? optarg : "";
            repo_option_given_ = true;
            continue;
        }
        // For both error results getopt leaves the letter in optopt. With "n:", a final -n without
        // its argument is stored as letter '?', no argument, typed 'n'.
        int typed = c == '?' || c == ':' ? optopt : c;
        if (c == ':') c = '?';
        const char *arg = c == '?' ? nullptr : optarg;
        if (arg != nullptr && program_.word_lists != nullptr && std::strchr(program_.word_lists, c) != nullptr) {
            // A word list: the argument, then every following word that
            // does not begin with '-', joined with single blanks.
            std::string words = arg;
            // Moving optind makes getopt go on after the words taken: with 'm' a word list, -m a b
            // c -x gives "a b c", and then -x is parsed as an option.
            for (; optind < argc && argv[optind][0] != '-'; ++optind) words += std::string(" ") + argv[optind];
            // options_ keeps a pointer into this string. A deque does not move its elements on
            // push_back; a vector would, and the pointers to earlier lists would dangle.
            word_texts_.push_back(words);
            arg = word_texts_.back().c_str();
        }
        options_.push_back({c, arg, typed});
    }
    // With permute, getopt has by now moved the operands behind the options, so the words from
    // optind on are all of them in either mode.
    for (int i = optind; i < argc; ++i) operands_.emplace_back(argv[i]);
    // The hook sees the options, the operands and repository_option(), but repository() is still
    // empty. Status 0 also ends the command; only a negative value goes on.
    if (program_.early != nullptr) {
        int status = program_.early(*this);
        if (status >= 0) return status;
    }

    const RepoRule &rule = program_.repository;
    const char *env = rule.env ? std::getenv(CL_ENV_VYRDIR) : nullptr;
    // Clearing env here lets the choice below fall through to the fallback. Without env_not_os, a
    // VYRDIR that is set but empty still counts as given.
    if (env != nullptr && rule.env_not_os && (*env == '\0' || std::strcmp(env, CL_OS_VYRDIR) == 0)) env = nullptr;
    if (repo_option_given_) {
        repository_ = repo_option_;
        repo_source_ = Source::option;
    } else if (env != nullptr) {
        repository_ = env;
        repo_source_ = Source::environment;
    } else if (rule.fallback != nullptr) {
        repository_ = rule.fallback;
        repo_source_ = Source::fallback;
    }
    if (repo_option_given_ || env != nullptr || rule.fallback != nullptr) {
        bool refused = !select_repository(repository_);
        if (!refused && program_.path_must_exist) {
            struct stat st {};
            refused = stat(repository_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
            // stat does not set vyrerrno, so it is set here for db_text to have the right error to
            // describe.
            if (refused) vyrerrno = VYR_E_NOREPO;
        }
        if (refused) {
            if (program_.path_report != nullptr)
                program_.path_report(*this);
            else if (program_.path_error.text != nullptr)
                say(program_.path_error, program_.setup_errors_on_stdout ? stdout : stderr, progname_,
                    repository_.c_str());
            else
                std::fprintf(stderr, "%s\n", db_text());
            // The status must not be negative: main_of would take it as leave to run the command
            // despite the refusal.
            return program_.path_status;
        }
    } else {
        // Nothing was chosen, so the database's current directory is read back. repository() then
        // names it while repository_source() stays none, and the pending write can still be
        // finished there.
        char *current = vyr_set_path(nullptr);
        if (current != nullptr && current != reinterpret_cast<char *>(-1)) {
            repository_ = current;
            std::free(current);
        }
    }
    // A command killed inside its write scope after the commit point left a
    // journal: finish it before anything reads the classes.  Failing that,
    // the classes are as the interrupted write found them or already moved,
    // and the next writer tries again.
    if (!repository_.empty()) cl_complete_pending_write(repository_.c_str());
    return -1;
}

int main_of(const Program &program, int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    Command cmd(program, argc, argv);
    // The first name that matches wins. An entry without a name replaces the first row as the
    // fallback, wherever it stands in the table.
    RunFn run = nullptr, other = program.names[0].run;
    for (const Name &n : program.names) {
        // The table has a fixed size, and its unused slots have no run function.
        if (n.run == nullptr) continue;
        if (n.name == nullptr)
            other = n.run;
        else if (run == nullptr && std::strcmp(n.name, cmd.progname()) == 0) {
            run = n.run;
            cmd.name_options_ = n.options;
        }
    }
    if (run == nullptr) run = other;
    if (program.levelled) {
        dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);
        dbprint_set_levels(1, 0, 0);
    }
    // Initialisation comes before prepare, which already makes database calls. On failure, the
    // command returns before any option is parsed, so even the early hook does not run.
    if (vyr_initialize() != 0) {
        if (program.init_error.text == nullptr) return cmd.db_failed();
        say(program.init_error, program.setup_errors_on_stdout ? stdout : stderr, cmd.progname());
        return program.init_status;
    }
    int status = cmd.prepare(argc, argv);
    if (status < 0) status = run(cmd);
    // Reached after a refusal or an early end in prepare as well as after the run function, so a
    // run function should return its status and not exit.
    vyr_terminate();
    return status;
}

std::string shown(const char *text) { return logtext::shown(text); }

// printf_shown and fprintf_shown both end here. ap is used up by the call; the caller may only end
// it afterwards.
void vfprintf_shown(FILE *stream, const char *format, va_list ap) { logtext::print_shown(stream, format, ap); }

std::string format_shown(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = logtext::format_shown(format, ap);
    va_end(ap);
    return text;
}

void printf_shown(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf_shown(stdout, format, ap);
    va_end(ap);
}

void fprintf_shown(FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf_shown(stream, format, ap);
    va_end(ap);
}

}  // namespace clcmd
