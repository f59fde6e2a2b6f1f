// The event harness; see event_harness.h.
#include "event_harness.h"
#include "run_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

// Records what event commands do and compares it with table rows. Recording programs put at the
// commands' paths append one tab-separated line per run to a shared transcript, parse() turns the
// lines into Records, and check() compares their brief() texts with a Case. SetUp() must come
// first, since it builds the empty repository that load() copies for each row. The shell text and
// the parser have to agree on the line format, so a change to one needs the same change in the
// other.
extern char **environ;

namespace fs = std::filesystem;

namespace evharness {

const char *recorder_program() { return EVHARNESS_RECORDER; }
const char *trigger_fire_program() { return EVHARNESS_TRIGGER_FIRE; }
const char *vyradd_program() { return EVHARNESS_VYRADD; }
const char *mkclasses_program() { return EVHARNESS_MKCLASSES; }

// A line holds the file name, argument 0, the argument count, the arguments and the sorted
// variables, in the order parse() relies on. Statuses are used up from the front: with "3 0" in
// the status file the first run writes back "0" and exits with 3, the second leaves a blank line
// and exits with 0, and later runs read an empty s, which ${s:-0} turns into 0.
std::string script_text() {
    // The variables are listed through env so that a variable set to the
    // empty text shows as such and an absent one not at all.
    return "#!/bin/sh\n"
           "# A recording event command of the test harness.\n"
           "d=" CL_STANDIN_EVENT_DIR "\n"
           "n=${0##*/}\n"
           "t=$(printf '\\t')\n"
           "l=\"$n$t$0$t$#\"\n"
           "for a do l=\"$l$t$a\"; done\n"
           "IFS='\n'\n"
           "for v in $(env | grep -E '^(EVENT_[A-Za-z0-9_]*|VYRDIR)=' | LC_ALL=C sort); do l=\"$l$t$v\"; done\n"
           "printf '%s\\n' \"$l\" >> " CL_STANDIN_EVENT_TRANSCRIPT "\n"
           "s=0\n"
           "f=\"$d/$n.status\"\n"
           "if [ -s \"$f\" ]; then\n"
           "  IFS=' ' read -r s rest < \"$f\"\n"
           "  printf '%s\\n' \"$rest\" > \"$f\"\n"
           "fi\n"
           "exit \"${s:-0}\"\n";
}

std::optional<std::string> Record::var(const std::string &name) const {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

// A journal record stays in the foreground even at stage "notify". So does a record without the
// variable, as an empty optional never equals a text.
bool Record::is_background() const { return !is_journal() && var(CL_ENV_EVENT_STAGE) == "notify"; }

std::string Record::brief() const {
    std::string s = who;
    for (const std::string &a : args) s += " " + a;
    auto stage = var(CL_ENV_EVENT_STAGE);
    return s + " [" + (stage ? *stage : "-") + "]";
}

std::vector<Record> parse(const std::string &text) {
    std::vector<Record> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        size_t start = 0;
        // Empty fields are kept, so an empty argument still holds its place and the count stays
        // right.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        Record r;
        size_t n = 0;
        // The count must be all digits before it reaches stoul, which throws on text that does not
        // start with a number.
        bool ok = f.size() >= 3 && !f[2].empty() && f[2].find_first_not_of("0123456789") == std::string::npos;
        if (ok) n = std::stoul(f[2]);
        if (!ok || f.size() < 3 + n) {
            r.who = "?";
            r.arg0 = line;
            out.push_back(r);
            continue;
        }
        r.who = f[0];
        r.arg0 = f[1];
        r.args.assign(f.begin() + 3, f.begin() + 3 + static_cast<long>(n));
        // The variables start where the counted arguments end. With the fields n1, /srv/ev/n1, 1,
        // a=b, EVENT_STAGE=notify the count 1 puts a=b into args and starts here at index 4, so an
        // argument holding '=' is not taken for a variable.
        for (size_t i = 3 + n; i < f.size(); ++i) {
            size_t eq = f[i].find('=');
            if (eq != std::string::npos) r.env[f[i].substr(0, eq)] = f[i].substr(eq + 1);
        }
        out.push_back(r);
    }
    return out;
}

namespace {

// A file that cannot be opened reads as empty text, so a missing transcript gives no records.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    {
        // The inner block closes the stream before chmod, so the text is written out and the file
        // is no longer open for writing when it is run as a program.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) return "cannot write " + path;
    }
    // Sets the exact mode, whatever the umask or the mode of a file that was already there.
    if (chmod(path.c_str(), mode) != 0) return "cannot chmod " + path;
    return {};
}

}  // namespace

std::string reset(const std::string &root) {
    const std::string dir = root + CL_STANDIN_EVENT_DIR;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot make " + dir + ": " + ec.message();
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".status") fs::remove(e.path(), ec);
    return write_file(root + CL_STANDIN_EVENT_TRANSCRIPT, "");
}

std::string install(const std::vector<std::string> &scripts, const std::string &root) {
    // root only decides where the files are put. The script text keeps its paths without root,
    // because a script on a simulated node sees that node's root as "/".
    const std::string journal = root + CL_TRIGGER_JOURNAL_PROG;
    if (auto err = write_file(journal, read_file(recorder_program()), 0755); !err.empty()) return err;
    for (const std::string &path : scripts)
        if (auto err = write_file(root + path, script_text(), 0755); !err.empty()) return err;
    // Also creates the directory the scripts append their lines to.
    return reset(root);
}

std::string set_statuses(const std::string &name, const std::vector<int> &statuses, const std::string &root) {
    std::string line;
    // {3, 0} becomes "3 0"; an empty list leaves a blank line, which the script reads as status 0.
    for (int s : statuses) line += (line.empty() ? "" : " ") + std::to_string(s);
    return write_file(root + CL_STANDIN_EVENT_DIR + "/" + name + ".status", line + "\n");
}

std::vector<Record> transcript(const std::string &root) {
    return parse(read_file(root + CL_STANDIN_EVENT_TRANSCRIPT));
}

std::string install_sh(const std::vector<std::string> &scripts) {
    std::string s = "set -e\nmkdir -p " CL_EVENTS_CMD_DIR " " CL_STANDIN_EVENT_DIR "\n";
    s += std::string("cp '") + recorder_program() + "' " CL_TRIGGER_JOURNAL_PROG "\n";
    for (const std::string &path : scripts) {
        s += "mkdir -p '" + path.substr(0, path.rfind('/')) + "'\n";
        // The quoted delimiter keeps the shell from expanding the $ signs in the script text. The
        // text must end with a newline, or the closing delimiter would not stand on a line of its
        // own.
        s += "cat > '" + path + "' <<'EVHARNESS_EOF'\n" + script_text() + "EVHARNESS_EOF\n";
        s += "chmod 755 '" + path + "'\n";
    }
    return s + "rm -f " CL_STANDIN_EVENT_DIR "/*.status\n: > " CL_STANDIN_EVENT_TRANSCRIPT "\n";
}

std::string set_statuses_sh(const std::string &name, const std::vector<int> &statuses) {
    std::string line;
    for (int s : statuses) line += (line.empty() ? "" : " ") + std::to_string(s);
    return "echo '" + line + "' > '" CL_STANDIN_EVENT_DIR "/" + name + ".status'\n";
}

std::string transcript_sh() { return "cat " CL_STANDIN_EVENT_TRANSCRIPT; }

Outcome run_shell(const std::string &command, const std::vector<std::string> &env) {
    runcap::Options o;
    // "-NAME" removes NAME from the environment.
    for (const std::string &e : env) o.env.push_back(!e.empty() && e[0] == '-' ? e.substr(1) : e);
    // Generous: an event's own time-outs end a stuck script long before.
    o.timeout_ms = 600000;
    runcap::Result r = runcap::run({"/bin/sh", "-c", command}, o);
    return {r.status, r.out, r.err};
}

std::vector<std::string> EventSandbox::scripts() const {
    return {"/srv/ev/script", "/srv/ev/recover", "/srv/ev/n1",    "/srv/ev/n2",
            "/srv/ev/pre1",   "/srv/ev/post1",   "/srv/ev/other", "/srv/ev/ctl1"};
}

void EventSandbox::SetUp() {
    // Every class, empty, once; each row starts from a copy.
    empty_repo_ = "/root/evharness.empty";
    std::error_code ec;
    fs::remove_all(empty_repo_, ec);
    Outcome m = run_shell(std::string("'") + mkclasses_program() + "' " + empty_repo_ + " >/dev/null");
    ASSERT_EQ(m.status, 0) << m.err;
    ASSERT_EQ(write_file(CL_TRIGGER_FIRE_PROG, read_file(trigger_fire_program()), 0755), "");
    // scripts() is virtual, so a derived fixture's own list is what gets installed.
    ASSERT_EQ(install(scripts()), "");
    // The command runs as the recovery-command runner starts it: the event
    // environment and the directory come from the event library alone.
    unsetenv(CL_ENV_VYRDIR);
    for (const char *v : {CL_ENV_EVENT_NAME, CL_ENV_EVENT_NUM_ARGS, CL_ENV_EVENT_FAILED, CL_ENV_EVENT_STAGE})
        unsetenv(v);
}

std::map<std::string, std::string> EventSandbox::snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // Directories get a marker entry, so one that is added or removed shows up even when it is
    // empty.
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        files[e.path().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<dir>";
    return files;
}

void EventSandbox::load(const std::string &stanzas) {
    std::error_code ec;
    fs::remove_all(CL_DEFAULT_VYRDIR, ec);
    fs::create_directories(fs::path(CL_DEFAULT_VYRDIR).parent_path(), ec);
    fs::copy(empty_repo_, CL_DEFAULT_VYRDIR, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    if (stanzas.empty()) return;
    ASSERT_EQ(write_file("/root/evharness.stanza", stanzas), "");
    // VYRDIR is given to vyradd alone; it stays unset in the test process, and so for the command
    // under test.
    Outcome r = run_shell(std::string("'") + vyradd_program() + "' /root/evharness.stanza",
                          {std::string(CL_ENV_VYRDIR) + "=" + CL_DEFAULT_VYRDIR});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
}

std::vector<Record> EventSandbox::check(const Case &row) {
    SCOPED_TRACE(row.what);
    load(row.stanzas);
    // A failed ASSERT in load() only returns from load(), so the row has to be stopped here. An
    // earlier fatal failure in the same test stops it too.
    if (::testing::Test::HasFatalFailure()) return {};
    EXPECT_EQ(reset(), "");
    for (const auto &[name, list] : row.statuses) EXPECT_EQ(set_statuses(name, list), "");
    // Taken after the stanzas are loaded, so only changes made during the command count.
    const auto before = snapshot();

    Outcome r = run_shell(row.command, row.env);
    // run_shell returns once background commands have closed the output too, so the notify records
    // are already in the transcript.
    const std::vector<Record> records = transcript();

    std::vector<std::string> fg;
    // Background runs may finish in any order, but a multiset still counts them: a notify command
    // run twice must be listed twice in the row.
    std::multiset<std::string> bg;
    for (const Record &rec : records) {
        if (rec.is_background())
            bg.insert(rec.brief());
        else
            fg.push_back(rec.brief());
    }
    std::string all;
    for (const Record &rec : records) all += rec.brief() + "\n";
    EXPECT_EQ(r.status, row.status) << r.err << all;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(fg, row.foreground) << all;
    EXPECT_EQ(bg, std::multiset<std::string>(row.background.begin(), row.background.end())) << all;
    for (const Record &rec : records)
        for (const std::string &v : row.every_record) {
            // The text is split at its first '=', so "A=b=c" asks for A to be "b=c". An absent
            // variable is compared as "<unset>", which tells it apart from an empty one.
            if (!v.empty() && v[0] == '!')
                EXPECT_FALSE(rec.var(v.substr(1))) << v << " in " << rec.brief();
            else
                EXPECT_EQ(rec.var(v.substr(0, v.find('='))).value_or("<unset>"), v.substr(v.find('=') + 1))
                    << v << " in " << rec.brief();
        }
    // Comparing inside EXPECT_TRUE keeps the bytes of the repository's files out of the failure
    // message.
    EXPECT_TRUE(snapshot() == before) << "the repository changed";
    return records;
}

}  // namespace evharness
