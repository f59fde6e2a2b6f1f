// Golden command tests: every file tests/golden/<command>/<case>.case is one
// test that runs built commands against a fresh scratch repository and
// compares their standard output, standard error, exit status and the
// stored objects with the file.  Format: tests/README.md.  With
// CLDEF_UPDATE_GOLDEN set, the expected parts are rewritten from what the
// commands did, for review in the diff.
//
// Built twice: the `command` runner takes the cases without "@node"; the
// `node` runner (CLCMD_GOLDEN_NODE) takes only those, each in a fresh test
// sandbox, where the system's fixed directories are empty and private.
// Both are built once more for the soak campaign (CLCMD_GOLDEN_KILL): the
// same cases, each writing step killed at random moments instead of
// compared with the file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "scratch_dir.h"

#ifndef CLCMD_GOLDEN_NODE
#define CLCMD_GOLDEN_NODE 0
#endif
#ifndef CLCMD_GOLDEN_KILL
#define CLCMD_GOLDEN_KILL 0
#endif

#if CLCMD_GOLDEN_KILL
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "clwritecf.h"
#include "vyr.h"
#endif

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
    if (from.empty()) return;
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// One expected text: its lines, and whether the last one ends with "\n".
struct Text {
    bool present = false;
    std::string body;
};

struct Step {
    std::vector<std::string> args;
    int status = 0;
    Text out, err;
    std::vector<std::string> classes;  // "@objects" classes
    std::string objects;
    bool unchanged = false;
};

struct Case {
    std::string name;  // <command>/<case>
    fs::path file;
    std::vector<std::string> header;  // lines before the first @cmd, kept as written
    bool node = false;
    std::vector<std::string> fixtures;
    std::string stanza;
    std::string setup;
    std::vector<std::string> env;
    std::vector<std::string> masks;
    std::vector<Step> steps;
};

// What ctest shows of a case: its file.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// A directive line: "@word rest"; a content line starting with '@' is
// written "@@...".
bool directive(const std::string &line, std::string &word, std::string &rest) {
    if (line.size() < 2 || line[0] != '@' || line[1] == '@') return false;
    size_t sp = line.find(' ');
    word = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    return true;
}

std::vector<std::string> words(const std::string &s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

Case parse_case(const fs::path &file, const std::string &name) {
    Case c;
    c.name = name;
    c.file = file;
    std::istringstream in(slurp(file));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::string *body = nullptr;          // section collecting content lines
    std::vector<std::string> *list = nullptr;
    Text *text = nullptr;
    bool noeol = false;
    auto close_text = [&]() {
        if (text != nullptr && noeol && !text->body.empty() && text->body.back() == '\n') text->body.pop_back();
        text = nullptr;
        noeol = false;
    };
    for (const std::string &line : lines) {
        std::string word, rest;
        // Everything before the first step is kept as written.
        if (c.steps.empty() && line != "@cmd") c.header.push_back(line);
        if (directive(line, word, rest)) {
            close_text();
            body = nullptr;
            list = nullptr;
            if (word == "cmd") {
                c.steps.emplace_back();
                list = &c.steps.back().args;
                continue;
            }
            if (c.steps.empty()) {
                if (word == "node") c.node = true;
                else if (word == "fixture") for (auto &w : words(rest)) c.fixtures.push_back(w);
                else if (word == "stanza") body = &c.stanza;
                else if (word == "setup") body = &c.setup;
                else if (word == "env") c.env.push_back(rest);
                else if (word == "mask") for (auto &w : words(rest)) c.masks.push_back(w);
                else ADD_FAILURE() << file << ": unknown directive " << line;
                continue;
            }
            Step &s = c.steps.back();
            if (word == "status") s.status = std::atoi(rest.c_str());
            else if (word == "stdout" || word == "stderr") {
                text = word == "stdout" ? &s.out : &s.err;
                text->present = true;
                noeol = rest == "noeol";
                body = &text->body;
            } else if (word == "objects") {
                s.classes = words(rest);
                body = &s.objects;
            } else if (word == "unchanged") s.unchanged = true;
            else ADD_FAILURE() << file << ": unknown directive " << line;
            continue;
        }
        std::string content = line.rfind("@@", 0) == 0 ? line.substr(1) : line;
        if (list != nullptr) list->push_back(content);
        else if (body != nullptr) *body += content + "\n";
    }
    close_text();
    return c;
}

// Content lines of a text section, '@' at a line start doubled.
std::string escape(const std::string &text) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out += (l.rfind('@', 0) == 0 ? "@" : "") + l + "\n";
    return out;
}

[[maybe_unused]] void put_text(std::ostringstream &o, const char *word, const std::string &text) {
    if (text.empty()) return;
    bool eol = text.back() == '\n';
    o << '@' << word << (eol ? "" : " noeol") << '\n' << escape(text);
}

std::vector<Case> all_cases() {
    std::vector<Case> out;
    fs::path root = CLCMD_GOLDEN_DIR;
    std::vector<fs::path> files;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".case") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files) {
        std::string name = fs::relative(f, root).replace_extension().string();
        Case c = parse_case(f, name);
        if (c.node == (CLCMD_GOLDEN_NODE != 0)) out.push_back(std::move(c));
    }
    return out;
}

// Every file of the repository with its bytes.
[[maybe_unused]] std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    return files;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Starts argv with the environment env, standard output and error into
// the files out and err; -1 when it cannot fork.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &out,
            const std::string &err) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open(CL_DEV_NULL, O_RDONLY);
        if (o < 0 || e < 0 || n < 0) _exit(126);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        clearenv();
        for (const std::string &v : env) putenv(const_cast<char *>(v.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        std::string prog = argv[0];
        if (argv[0].find('/') == std::string::npos) {
            // The configuration commands, else the event commands.
            prog = std::string(CLCMD_BIN_DIR) + "/" + argv[0];
            if (access(prog.c_str(), X_OK) != 0) prog = std::string(CLCMD_EVENTS_BIN_DIR) + "/" + argv[0];
        }
        execv(prog.c_str(), args.data());
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);  // whichever of the two runs first
    return pid;
}

// Runs argv with the environment env; standard output and error through
// files, so that neither can fill a pipe.
Ran run(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &scratch) {
    Ran r;
    std::string out = scratch + "/.out", err = scratch + "/.err";
    pid_t pid = spawn(argv, env, out, err);
    if (pid < 0) return r;
    // A command that hangs ends the test, not the run.
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 5) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (waited_ms > 60000) kill(pid, SIGKILL);
        usleep(waited_ms < 100 ? 1000 : 5000);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

class GoldenCase : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        scratch_ = scratch::make_dir("clcmd");
        ASSERT_NE(scratch_, "");
        repo_ = scratch_ + "/repo";
        // The environment every command of the case starts with: the
        // machine's, less anything that steers the database, and VYRDIR.
        for (char **e = environ; *e != nullptr; ++e) {
            std::string v = *e;
            if (v.rfind(CL_ENV_VYRDIR "=", 0) == 0 || v.rfind(VYR_ENV_INJECT_FAIL "=", 0) == 0 ||
                v.rfind(CL_ENV_WRITE_CRASH_AT "=", 0) == 0)
                continue;
            env_.push_back(v);
        }
        env_.push_back(std::string(CL_ENV_VYRDIR) + "=" + repo_);
        env_.push_back("REPO=" + repo_);
        env_.push_back("SCRATCH=" + scratch_);
        env_.push_back(std::string("VYRGET=") + CLCMD_VYRGET);
        env_.push_back(std::string("VYRADD=") + CLCMD_VYRADD);
        env_.push_back(std::string("MKCLASSES=") + CLCMD_MKCLASSES);
        env_.push_back(std::string("FIXTURES=") + CLCMD_FIXTURES);
        env_.push_back(std::string("COMMANDS=") + CLCMD_BIN_DIR);
        env_.push_back(std::string("CLDEF_SHOW=") + CLCMD_CLDEF_SHOW);
    }
    void TearDown() override {
        std::error_code ec;
        if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    }

    std::string expand(std::string s) const {
        replace_all(s, "$REPO", repo_);
        replace_all(s, "$SCRATCH", scratch_);
        replace_all(s, "$VYRGET", CLCMD_VYRGET);
        replace_all(s, "$VYRADD", CLCMD_VYRADD);
        replace_all(s, "$MKCLASSES", CLCMD_MKCLASSES);
        replace_all(s, "$FIXTURES", CLCMD_FIXTURES);
        replace_all(s, "$COMMANDS", CLCMD_BIN_DIR);
        replace_all(s, "$CLDEF_SHOW", CLCMD_CLDEF_SHOW);
        return s;
    }
    std::string neutral(std::string s) const {
        replace_all(s, repo_, "$REPO");
        replace_all(s, scratch_, "$SCRATCH");
        return s;
    }

    void build_repository(const Case &c) {
        Ran r = run({CLCMD_MKCLASSES, repo_}, env_, scratch_);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string stanzas;
        for (const std::string &f : c.fixtures) {
            fs::path p = fs::path(CLCMD_FIXTURES) / f;
            ASSERT_TRUE(fs::exists(p)) << "missing fixture " << p;
            stanzas += slurp(p);
        }
        stanzas += c.stanza;
        if (stanzas.empty()) return;
        std::string file = scratch_ + "/fixture.stanza";
        std::ofstream(file) << stanzas;
        r = run({CLCMD_VYRADD, file}, env_, scratch_);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    void prepare(const Case &c, std::vector<std::string> &env);

    std::string scratch_, repo_;
    std::vector<std::string> env_;
};

// Masked elements: each distinct stored value becomes <1>, <2>, ... in the
// order first seen in the case, so a test shows which values are equal
// without their varying digits.  Only whole decimal numbers are masked: a
// negative or odd value stays visible and fails the comparison.
std::string masked(const std::string &text, const std::vector<std::string> &masks,
                   std::map<std::string, std::string> &seen) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        for (const std::string &m : masks) {
            std::string prefix = "\t" + m + " = ";
            if (l.rfind(prefix, 0) != 0) continue;
            std::string v = l.substr(prefix.size());
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) continue;
            auto it = seen.find(v);
            if (it == seen.end()) it = seen.emplace(v, "<" + std::to_string(seen.size() + 1) + ">").first;
            l = prefix + it->second;
        }
        out += l + "\n";
    }
    return out;
}

// The case's repository and its setup; the commands' environment in env.
void GoldenCase::prepare(const Case &c, std::vector<std::string> &env) {
    ASSERT_FALSE(c.steps.empty()) << c.file << ": no @cmd";
    build_repository(c);
    if (HasFatalFailure()) return;
    env = env_;
    for (const std::string &e : c.env) {
        std::string v = expand(e);
        if (!v.empty() && v[0] == '-') {
            std::string name = v.substr(1) + "=";
            env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string &x) { return x.rfind(name, 0) == 0; }),
                      env.end());
        } else {
            std::string name = v.substr(0, v.find('=') + 1);
            env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string &x) { return x.rfind(name, 0) == 0; }),
                      env.end());
            env.push_back(v);
        }
    }
    if (!c.setup.empty()) {
        Ran r = run({CL_SHELL_PROG, "-ec", c.setup}, env, scratch_);
        ASSERT_EQ(r.status, 0) << "setup: " << r.out << r.err;
    }
}

#if !CLCMD_GOLDEN_KILL
TEST_P(GoldenCase, Matches) {
    const Case &c = GetParam();
    std::vector<std::string> env;
    prepare(c, env);
    if (HasFatalFailure()) return;
    const auto before = snapshot(repo_);
    const bool update = std::getenv("CLDEF_UPDATE_GOLDEN") != nullptr;
    std::map<std::string, std::string> seen;
    std::ostringstream rewritten;
    for (const std::string &h : c.header) rewritten << h << '\n';

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        std::vector<std::string> argv;
        for (const std::string &a : s.args) argv.push_back(expand(a));
        SCOPED_TRACE(c.file.string() + ": step " + std::to_string(i + 1) + " (" + (argv.empty() ? "" : argv[0]) + ")");
        Ran r = run(argv, env, scratch_);
        std::string out = neutral(r.out), err = neutral(r.err);
        std::string objects;
        if (!s.classes.empty()) {
            std::vector<std::string> get = {CLCMD_VYRGET};
            get.insert(get.end(), s.classes.begin(), s.classes.end());
            Ran g = run(get, env, scratch_);
            EXPECT_EQ(g.status, 0) << g.err;
            objects = masked(neutral(g.out), c.masks, seen);
        }
        if (!update) {
            EXPECT_EQ(r.status, s.status);
            EXPECT_EQ(out, s.out.body);
            EXPECT_EQ(err, s.err.body);
            if (!s.classes.empty()) {
                EXPECT_EQ(objects, s.objects);
            }
        }
        if (s.unchanged) {
            EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
        }

        rewritten << "@cmd\n";
        for (const std::string &a : s.args) rewritten << (a.rfind('@', 0) == 0 ? "@" : "") << a << '\n';
        rewritten << "@status " << r.status << '\n';
        put_text(rewritten, "stdout", out);
        put_text(rewritten, "stderr", err);
        if (!s.classes.empty()) {
            rewritten << "@objects";
            for (const std::string &k : s.classes) rewritten << ' ' << k;
            rewritten << '\n' << escape(objects);
        }
        if (s.unchanged) rewritten << "@unchanged\n";
    }
    if (update) std::ofstream(c.file, std::ios::binary) << rewritten.str();
}
#endif  // !CLCMD_GOLDEN_KILL

#if CLCMD_GOLDEN_KILL
// Every step of a case that changes the repository, killed with SIGKILL at
// random moments of its run (CLSOAK_KILLS_PER_STEP times, default 4, each
// from the state before the step): after every kill the repository reads
// whole and holds exactly the state before the step or the state an
// undisturbed run leaves; after the last kill the step, run again, leaves
// that state.  The undisturbed run is made on a copy of the repository
// just before the kills, so the states compared are those of this run.

int kills_per_step() {
    const char *v = std::getenv("CLSOAK_KILLS_PER_STEP");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 4;
}

void copy_tree(const std::string &from, const std::string &to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::copy(from, to, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << from << " -> " << to << ": " << ec.message();
}

// env and argv aimed at folder `repo` instead of `was`.
std::vector<std::string> retarget(std::vector<std::string> v, const std::string &was, const std::string &repo) {
    for (std::string &x : v) replace_all(x, was, repo);
    return v;
}

// The daemon's configuration directory of a node case that makes it a link
// into the scratch folder ("" when it is none): its objects are part of the
// state a command leaves, copied and compared with the repository's.
std::string linked_config(const std::string &scratch) {
    std::error_code ec;
    if (!fs::is_symlink(CL_CONFIG_DIR, ec)) return "";
    std::string to = fs::read_symlink(CL_CONFIG_DIR, ec).string();
    return to.rfind(scratch + "/", 0) == 0 ? to : "";
}

// Every object of repo as vyrget prints it (paths of repo as "$REPO" and
// of the scratch folder as "$SCRATCH", the case's masked elements masked),
// after finishing what a killed command left there, as every command does
// first; then those of the linked configuration directory, each marked.
std::string dump(const Case &c, const std::string &repo, std::vector<std::string> env, const std::string &scratch) {
    // Cases that remove the repository or aim the commands elsewhere.
    if (!fs::is_directory(repo)) return "<no repository>\n";
    std::vector<std::string> objects;
    auto read = [&](const std::string &dir, const std::string &mark) {
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const std::string &x) { return x.rfind(CL_ENV_VYRDIR "=", 0) == 0; }),
                  env.end());
        env.push_back(std::string(CL_ENV_VYRDIR) + "=" + dir);
        EXPECT_EQ(cl_complete_pending_write(dir.c_str()), 0) << dir;
        vyr_terminate();
        std::vector<std::string> get = {CLCMD_VYRGET};
        std::vector<std::string> classes;
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            EXPECT_NE(n.rfind(CL_WRITE_STAGING_PREFIX, 0), 0u) << "left behind: " << dir << "/" << n;
            if (e.is_regular_file() && n.find('.') == std::string::npos && n.find('-') == std::string::npos)
                classes.push_back(n);
        }
        std::sort(classes.begin(), classes.end());
        get.insert(get.end(), classes.begin(), classes.end());
        Ran g = run(get, env, scratch);
        EXPECT_EQ(g.status, 0) << g.err;
        std::string out = g.out;
        replace_all(out, repo, "$REPO");
        replace_all(out, scratch, "$SCRATCH");
        std::map<std::string, std::string> seen;
        out = masked(out, c.masks, seen);
        // The objects as a sorted list: the order of rows is not compared
        // (the definition writer stores the topology classes in an order of
        // its own); what they hold is compared whole.
        for (size_t at = 0; at < out.size();) {
            at = out.find_first_not_of('\n', at);
            if (at == std::string::npos) break;
            size_t end = out.find("\n\n", at);
            if (end == std::string::npos) end = out.size();
            objects.push_back(mark + out.substr(at, end - at));
            at = end;
        }
    };
    read(repo, "");
    if (const std::string config = linked_config(scratch); !config.empty() && fs::is_directory(config))
        read(config, CL_CONFIG_DIR " ");
    std::sort(objects.begin(), objects.end());
    std::string sorted;
    for (const std::string &o : objects) sorted += o + "\n\n";
    return sorted;
}

// How `got` differs from `before` and from `after` (dumps as dump() makes
// them): each object whose count differs, with its counts, so that a mix
// shows which changes were made and which are missing.
std::multiset<std::string> objects(const std::string &dump) {
    std::multiset<std::string> l;
    for (size_t at = 0, end; at < dump.size(); at = end + 2) {
        end = dump.find("\n\n", at);
        if (end == std::string::npos) end = dump.size();
        l.insert(dump.substr(at, end - at));
    }
    return l;
}

std::string differences(const std::string &before, const std::string &after, const std::string &got) {
    const auto b = objects(before), a = objects(after), g = objects(got);
    std::set<std::string> all(b.begin(), b.end());
    all.insert(a.begin(), a.end());
    all.insert(g.begin(), g.end());
    std::string out;
    for (const std::string &x : all)
        if (b.count(x) != a.count(x) || g.count(x) != b.count(x))
            out += std::to_string(b.count(x)) + " before, " + std::to_string(a.count(x)) + " after, " +
                   std::to_string(g.count(x)) + " now:\n" + x + "\n";
    return out;
}

// A node case whose commands always work in the default directory makes
// it a link to its repository, one that compares the daemon's directory a
// link into its scratch folder; the undisturbed runs on the copy need them
// pointing into the copy.  Only such links, pointing into `from`, are moved.
void relink_default(const std::string &from, const std::string &to) {
    for (const char *fixed : {CL_DEFAULT_VYRDIR, CL_CONFIG_DIR}) {
        std::error_code ec;
        if (!fs::is_symlink(fixed, ec)) continue;
        const std::string at = fs::read_symlink(fixed, ec).string();
        if (at != from && at.rfind(from + "/", 0) != 0) continue;
        fs::remove(fixed, ec);
        fs::create_symlink(to + at.substr(from.size()), fixed, ec);
        ASSERT_FALSE(ec) << fixed << " -> " << to << ": " << ec.message();
    }
}

TEST_P(GoldenCase, SurvivesKills) {
    const Case &c = GetParam();
    std::vector<std::string> env;
    prepare(c, env);
    if (HasFatalFailure()) return;
    // The whole scratch folder (the case's other repositories and files
    // too) is kept before each writing step and copied for its undisturbed
    // run, beside the scratch folder, under the same layout.
    const std::string shadow = scratch_ + ".shadow", saved = scratch_ + ".saved";
    const std::string shadow_repo = shadow + repo_.substr(scratch_.size());
    struct Remove {
        std::vector<std::string> dirs;
        ~Remove() {
            std::error_code ec;
            for (const std::string &d : dirs) fs::remove_all(d, ec);
        }
    } remove{{shadow, saved}};
    const std::vector<std::string> shadow_env = retarget(env, scratch_, shadow);
    unsigned seed = std::random_device{}();
    if (const char *s = std::getenv("CLSOAK_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    std::mt19937 random(seed);
    int kills = 0, completed = 0, writers = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        std::vector<std::string> argv;
        for (const std::string &a : c.steps[i].args) argv.push_back(expand(a));
        SCOPED_TRACE(c.file.string() + ": step " + std::to_string(i + 1) + " (" + (argv.empty() ? "" : argv[0]) +
                     "), seed " + std::to_string(seed));
        const std::string old = dump(c, repo_, env, scratch_);
        copy_tree(scratch_, saved);
        copy_tree(scratch_, shadow);
        if (HasFatalFailure()) return;
        relink_default(scratch_, shadow);
        if (HasFatalFailure()) return;
        const auto t0 = std::chrono::steady_clock::now();
        const Ran ref = run(retarget(argv, scratch_, shadow), shadow_env, shadow);
        const auto took = std::chrono::steady_clock::now() - t0;
        const std::string done = dump(c, shadow_repo, shadow_env, shadow);
        if (done == old) {  // writes nothing: run it once as it is
            relink_default(shadow, scratch_);
            if (HasFatalFailure()) return;
            run(argv, env, scratch_);
            continue;
        }
        ++writers;
        // A second undisturbed run tells the objects a run makes anew each
        // time (a time stamp in a value): a state with the other objects of
        // the first run and as many objects in all counts as that run's.
        copy_tree(saved, shadow);
        if (HasFatalFailure()) return;
        run(retarget(argv, scratch_, shadow), shadow_env, shadow);
        const std::string again_done = dump(c, shadow_repo, shadow_env, shadow);
        relink_default(shadow, scratch_);
        if (HasFatalFailure()) return;
        auto is_done = [&](const std::string &got) {
            if (got == done) return true;
            if (done == again_done) return false;
            const auto g = objects(got), d = objects(done), d2 = objects(again_done);
            if (g.size() != d.size()) return false;
            for (const std::string &o : std::set<std::string>(d.begin(), d.end()))
                if (g.count(o) < std::min(d.count(o), d2.count(o))) return false;
            return true;
        };
        const long span = std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 3 / 2;
        std::uniform_int_distribution<long> moment(0, span);
        std::string got;
        for (int k = 0; k < kills_per_step(); ++k) {
            copy_tree(saved, scratch_);
            if (HasFatalFailure()) return;
            // The command's own group: a program it started dies with it.
            pid_t pid = spawn(argv, env, scratch_ + "/.out", scratch_ + "/.err");
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ++kills;
            got = dump(c, repo_, env, scratch_);
            ASSERT_TRUE(got == old || is_done(got)) << "kill " << k << " left a third state:\n"
                                                    << differences(old, done, got);
            if (got != old) ++completed;
        }
        if (got == old) {
            Ran again = run(argv, env, scratch_);
            EXPECT_EQ(again.status, ref.status) << again.err;
            EXPECT_TRUE(is_done(dump(c, repo_, env, scratch_))) << "the step run again after a kill";
        }
    }
    if (writers == 0) GTEST_SKIP() << "no step changes the repository";
    // One line per case, for the campaign's figures (appended whole: the
    // cases run side by side).
    char line[512];
    std::snprintf(line, sizeof line, "kills %d writers %d completed %d case %s\n", kills, writers, completed,
                  c.name.c_str());
    std::fputs(line, stdout);
    if (const char *report = std::getenv("CLSOAK_REPORT")) {
        int fd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
            close(fd);
        }
    }
}
#endif  // CLCMD_GOLDEN_KILL

std::string test_name(const testing::TestParamInfo<Case> &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Golden, GoldenCase, testing::ValuesIn(all_cases()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenCase);
