// The event scripts' view of a group, without a repository: one table of
// (environment, rows, script name) -> lines of the output, every output
// evaluated by sh and ksh as the event scripts do; then the pieces the
// table leans on (script names, the volume-group action, the file-system
// table).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "clbundlevars.h"
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

namespace bv = clbundlevars;
using Rows = std::vector<ORVEXresource>;
using Vars = std::map<std::string, std::string>;

// Every row belongs to rg1, so the cases that ask for rg2 or rg9 carry no rows. The record starts
// zeroed and put fills its fixed-size text fields. The id is what orders rows of one kind: DISK
// rows with ids 9, 1 and 4 holding hd2, nothing and hd1 are expected as " hd1 hd2", the empty
// value of id 1 leaving the leading blank.
ORVEXresource row(const std::string &kind, const std::string &value, int id) {
    ORVEXresource r{};
    clcmd::put(r.group, "rg1");
    clcmd::put(r.name, kind);
    clcmd::put(r.value, value);
    r.id = id;
    return r;
}

// nodeA and nodeB in siteA, nodeC in siteB; the cluster's own node nodeA;
// rg1 on nodeB nodeA nodeC, online on its home node.  Labels: svc_a on an
// aliased network in siteA, svc_b on a network without aliases in siteB,
// svc_plain with no site.
bv::Facts facts() {
    // Each call builds a fresh object, so a case may change one fact in its own copy without
    // touching the others. The values depend on each other: changing a node, site or network here
    // alters what many rows of the table expect.
    bv::Facts f;
    // Exactly one group object is needed for non-owner siblings. The case that sets this to 0
    // expects a bare SIBLING_NONOWNER_NODES= where the same environment otherwise gives "nodeB ".
    f.groups_found = 1;
    // The order matters. nodeB comes first and is thus the home node, while cluster_node below is
    // nodeA, so by default the group sits away from its home. The case that sets cluster_node to
    // nodeB gets no takeover label.
    f.group_nodes = "nodeB nodeA nodeC";
    // The online-on-home-node preference is one condition for a takeover label. The site cases set
    // OAAN instead, so that svc_b is dropped by the site filter and not moved to TAKEOVER_LABEL.
    f.startup_pref = "OHN";
    f.clusters_found = 1;
    f.cluster_node = "nodeA";
    // The local node's site decides which labels survive: with nodeA as local node svc_a stays and
    // svc_b goes, and with nodeZ, which is in neither site, only svc_plain is left.
    f.sites = {{"siteA", {"nodeA", "nodeB"}}, {"siteB", {"nodeC"}}};
    // Each entry is a label, its network and its site. The label "lost" used by one case is
    // missing here on purpose, which brings out the "Error getting" message while the label itself
    // is still printed.
    f.adapters = {{"svc_a", "net_alias", "siteA"}, {"svc_b", "net_plain", "siteB"}, {"svc_plain", "net_alias", ""}};
    // "1" marks a network with aliases and "0" one without. Only svc_b is on the latter, so it
    // alone can turn into a takeover label.
    f.networks = {{"net_alias", "1"}, {"net_plain", "0"}};
    return f;
}

// rg1 acquired in a node_up event.
Vars acquire(Vars more = {}) {
    // One word per group in each action list, since RESOURCE_GROUPS holds rg1 alone. A case that
    // lists more groups has to lengthen the action lists too, or its later groups find no word.
    Vars v = {{"RESOURCE_GROUPS", "rg1"}, {"PRINCIPAL_ACTIONS", "A"}, {"ASSOCIATE_ACTIONS", "N"},
              {"AUXILLIARY_ACTIONS", "N"}, {"LOCALNODENAME", "nodeA"}};
    // An entry given by the caller replaces the default of the same name or is added.
    // acquire({{"PRINCIPAL_ACTIONS", "SD"}}) therefore turns A into SD and keeps the other four
    // variables.
    for (auto &[k, val] : more) v[k] = val;
    return v;
}

// Builds the expected tail from the program's own table of kinds, in that table's order, with no
// quotes after the equals sign. A kind added to the table is followed here without an edit, so
// this checks order and form but not which kinds are listed.
std::string bare33() {
    std::string out;
    for (size_t k = 0; k < bv::kFixedKindCount; ++k) out += std::string(bv::kFixedKinds[k]) + "=\n";
    return out;
}

// The defaults let a case name only what differs from rg1 in a plain node_up. Designated
// initializers must follow the order of declaration, so a new field has to be placed where the
// existing cases can still name theirs in order, and moving a field stops the table from
// compiling.
struct Case {
    const char *what = "";
    Vars env = {};
    Rows rows = {};
    std::string script = "node_up";
    std::vector<std::string> lines = {};   // lines of the output, in this order
    std::vector<std::string> absent = {};  // lines it must not hold
    // Compared as a whole, so a case that leaves it empty also demands that nothing is reported. A
    // text starting with "Error opening" has a second role: it makes the loop below present the
    // file-system table as unopened.
    std::string err = "";                  // standard error
    std::string group = "rg1";
    std::string fs_table = "";
    bv::Facts f = facts();
};

// Each expected line in order among the output's lines.
void expect_lines(const std::string &out, const Case &c) {
    // The output is compared by whole lines, so an expected DISK= does not match DISK="" or DISK="
    // hd1 hd2". Quotes and blanks are part of what is checked.
    std::vector<std::string> got;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) got.push_back(l);
    // The position only moves forward, which is what enforces the order. Lines that are not listed
    // may stand between two expected ones, so a case states just the part of the output it is
    // about.
    size_t at = 0;
    for (const std::string &want : c.lines) {
        while (at < got.size() && got[at] != want) ++at;
        EXPECT_LT(at, got.size()) << c.what << ": missing or out of order: " << want << "\n" << out;
        // Once one line is missing the search has used up the output and every later line would
        // fail as well, so only the first miss is reported. The absent lines are then not looked
        // at.
        if (at == got.size()) return;
        // Stepping past the match means a line listed twice must also be printed twice.
        ++at;
    }
    // Unlike the expected lines, these are searched for in the whole output, wherever they might
    // stand.
    for (const std::string &no : c.absent)
        EXPECT_EQ(std::find(got.begin(), got.end(), no), got.end()) << c.what << ": holds " << no;
}

// sh and ksh evaluate the output without an error and print nothing.
void expect_evaluates(const std::string &out, const char *what) {
    // Both shells are tried because quoting that one accepts may be read differently by the other.
    for (const char *shell : {CL_SHELL_PROG, NLK_SHELL_PROG}) {
        clrun::Options o;
        o.capture = true;
        // The output travels as the argument $1, with "sh" filling $0, so the outer command line
        // never parses it and only eval does, as in an event script. Standard error is folded into
        // the captured text, so a syntax complaint or the output of a command run by accident
        // makes r.out non-empty.
        clrun::Result r = clrun::run({shell, "-c", "eval \"$1\" 2>&1", "sh", out}, o);
        EXPECT_TRUE(r.ok()) << what << " " << shell << "\n" << r.out;
        EXPECT_EQ(r.out, "") << what << " " << shell;
    }
}

// Each case goes through the same path: its environment, rows and facts fill an Input, emit turns
// that into text, and the text is checked for lines, for errors and for being valid shell. Nothing
// is read from a repository or from this process's environment by the test itself, so a case is
// complete as written.
TEST(BundleVars, TableOfEvents) {
    // Actions are picked by position: rg2 is second in "rg1 rg2", so from "N A", "S S" and "N N"
    // it takes A, S and N, printed as ACQUIRE, SUSTAIN and NONE. Exported directories are matched
    // against the mount points by path component: /export/home/a lies in /export/home and is
    // copied to FILESYSTEM, while /export/hobby merely shares the letters of /export/ho and is
    // not.
    const Case cases[] = {
        {.what = "action mapping: rg2's words, abbreviations expanded",
         .env = {{"RESOURCE_GROUPS", "rg1 rg2"}, {"PRINCIPAL_ACTIONS", "N A"}, {"ASSOCIATE_ACTIONS", "S S"},
                 {"AUXILLIARY_ACTIONS", "N N"}},
         .lines = {"PRINCIPAL_ACTION=\"ACQUIRE\"", "ASSOCIATE_ACTION=\"SUSTAIN\"", "AUXILLIARY_ACTION=\"NONE\"",
                   "VG_RR_ACTION=\"ACQUIRE\"", "FOLLOWER_ACTION=\"NONE\""},
         .group = "rg2"},
        {.what = "a group not in the list: no actions",
         .env = {{"RESOURCE_GROUPS", "rg1 rg2"}, {"PRINCIPAL_ACTIONS", "N A"}},
         .lines = {"PRINCIPAL_ACTION=\"\"", "ASSOCIATE_ACTION=\"\"", "AUXILLIARY_ACTION=\"\"", "VG_RR_ACTION=\"NONE\""},
         .group = "rg9"},
        {.what = "an unknown word stands as it is; a short list gives nothing",
         .env = {{"RESOURCE_GROUPS", "rg0 rg1"}, {"PRINCIPAL_ACTIONS", "R FOO"}, {"ASSOCIATE_ACTIONS", "UM"}},
         .lines = {"PRINCIPAL_ACTION=\"FOO\"", "ASSOCIATE_ACTION=\"\""}},
        {.what = "sibling split: rg1's field",
         .env = acquire({{"SIBLING_GROUPS", "rg1 rg2"}, {"SIBLING_NODES_BY_GROUP", "nodeA nodeB:nodeC"}}),
         .lines = {"SIBLING_NODES=\"nodeA nodeB \"", "SIBLING_NONOWNER_NODES=", "SIBLING_ACQUIRING_NODES=",
                   "SIBLING_RELEASING_NODES="}},
        {.what = "sibling split: rg2's field, consecutive ':' count as one",
         .env = acquire({{"RESOURCE_GROUPS", "rg2"}, {"SIBLING_GROUPS", "rg1 rg2"},
                         {"SIBLING_NODES_BY_GROUP", "nodeA nodeB::nodeC"}}),
         .lines = {"SIBLING_NODES=\"nodeC \""},
         .group = "rg2"},
        {.what = "acquiring and releasing siblings are left out, their fields printed as they stand",
         .env = acquire({{"SIBLING_GROUPS", "rg1"}, {"SIBLING_NODES_BY_GROUP", "nodeA nodeB nodeC"},
                         {"SIBLING_ACQUIRING_GROUPS", "rgx rg1"}, {"SIBLING_ACQUIRING_NODES_BY_GROUP", "nodeX: nodeB "},
                         {"SIBLING_RELEASING_GROUPS", "rg1"}, {"SIBLING_RELEASING_NODES_BY_GROUP", "nodeC"}}),
         .lines = {"SIBLING_NODES=\"nodeA \"", "SIBLING_NONOWNER_NODES=", "SIBLING_ACQUIRING_NODES=\" nodeB \"",
                   "SIBLING_RELEASING_NODES=\"nodeC\""}},
        {.what = "non-owner siblings: the first sibling's site, nodes of the group not otherwise named",
         .env = acquire({{"SIBLING_GROUPS", "rg1"}, {"SIBLING_NODES_BY_GROUP", "nodeA"}}),
         .lines = {"SIBLING_NODES=\"nodeA \"", "SIBLING_NONOWNER_NODES=\"nodeB \""}},
        {.what = "non-owner siblings need the group as exactly one object",
         .env = acquire({{"SIBLING_GROUPS", "rg1"}, {"SIBLING_NODES_BY_GROUP", "nodeA"}}),
         .lines = {"SIBLING_NONOWNER_NODES="},
         .f = [] { bv::Facts f = facts(); f.groups_found = 0; return f; }()},
        {.what = "follower: only volume-group kinds keep values, NFS_HOST last",
         .env = {{"RESOURCE_GROUPS", "rg1"}, {"PRINCIPAL_ACTIONS", "N"}, {"ASSOCIATE_ACTIONS", "S"}},
         .rows = {row("VOLUME_GROUP", "vg1", 1), row("FILESYSTEM", "/fs", 2), row("SERVICE_LABEL", "svc_a", 3),
                  row("TOLB_REP_RESOURCE", "r1", 4)},
         .script = "node_down",
         .lines = {"FOLLOWER_ACTION=\"\"", "DISK=", "FILESYSTEM=\"\"", "SERVICE_LABEL=\"\"", "TOLB_REP_RESOURCE=\"r1\"",
                   "VOLUME_GROUP=\"vg1\"", "NFS_HOST="},
         .absent = {"FILESYSTEM=\"/fs\""}},
        {.what = "the same group in a reconfig event: the full block",
         .env = {{"RESOURCE_GROUPS", "rg1"}, {"PRINCIPAL_ACTIONS", "N"}, {"ASSOCIATE_ACTIONS", "S"},
                 {"LOCALNODENAME", "nodeA"}},
         .rows = {row("VOLUME_GROUP", "vg1", 1), row("FILESYSTEM", "/fs", 2)},
         .script = "reconfig_resource_acquire",
         .lines = {"NFS_HOST=", "FILESYSTEM=\"/fs\"", "VOLUME_GROUP=\"vg1\""}},
        {.what = "a duplicate volume group printed once",
         .env = acquire(),
         .rows = {row("VOLUME_GROUP", "vg1", 5), row("VOLUME_GROUP", "vg2", 6), row("VOLUME_GROUP", "vg1", 7)},
         .lines = {"VOLUME_GROUP=\"vg1 vg2\""}},
        {.what = "rows sorted by kind, then id; an empty first value prints nothing",
         .env = acquire(),
         .rows = {row("DISK", "hd2", 9), row("APPLICATIONS", "app1", 3), row("DISK", "", 1), row("DISK", "hd1", 4)},
         .lines = {"APPLICATIONS=\"app1\"", "DISK=\" hd1 hd2\""}},
        {.what = "the NFS version 4 server first among the applications",
         .env = acquire(),
         .rows = {row("APPLICATIONS", "app1", 1), row("APPLICATIONS", "clas_nfsv4", 9)},
         .lines = {"APPLICATIONS=\"clas_nfsv4 app1\""}},
        {.what = "is_subdir: /export/home/a lies in /export/home, /export/hobby not in /export/ho",
         .env = acquire(),
         .rows = {row("EXPORT_FILESYSTEM", "/export/home/a", 1), row("EXPORT_FILESYSTEM_V4", "/export/hobby", 2),
                  row("STABLE_STORAGE_PATH", "/export/home", 3)},
         .lines = {"EXPORT_FILESYSTEM=\"/export/home/a\"", "FILESYSTEM=\"/export/home/a /export/home\""},
         .fs_table = "*\n* comment\n/export/ho:\n\tdev = /dev/lv1\n\n  /export/home:  \n\tvfs = jfs2\n"},
        {.what = "FILESYSTEM ALL: no copies of exported directories",
         .env = acquire(),
         .rows = {row("FILESYSTEM", "ALL", 1), row("EXPORT_FILESYSTEM", "/export/home/a", 2)},
         .lines = {"FILESYSTEM=\"ALL\""},
         .fs_table = "/export/home:\n"},
        {.what = "no rows: the 33 bare assignments",
         .env = acquire(),
         .lines = {"NFS_HOST="}},
        {.what = "NFS TRUE: labels as NFSMOUNT_LABEL, only NFS kinds keep values",
         .env = acquire({{"NFS_rg1", "TRUE"}, {"NFSNODE_rg1", "nodeB"}}),
         .rows = {row("SERVICE_LABEL", "svc_a", 1), row("MOUNT_FILESYSTEM", "/m;/fs", 2), row("VOLUME_GROUP", "vg1", 3),
                  row("NFS_NETWORK", "net_alias", 4)},
         .lines = {"NFS_HOST=nodeB", "SERVICE_LABEL=", "MOUNT_FILESYSTEM=\"/m;/fs\"", "NFSMOUNT_LABEL=\"svc_a\"",
                   "NFS_NETWORK=\"net_alias\"", "VOLUME_GROUP=\"\""}},
        {.what = "NFS FALSE: no NFS host, all values",
         .env = acquire({{"NFS_rg1", "FALSE"}, {"NFSNODE_rg1", "nodeB"}}),
         .rows = {row("VOLUME_GROUP", "vg1", 3)},
         .lines = {"NFS_HOST=", "VOLUME_GROUP=\"vg1\""}},
        {.what = "NFS NO_CARE in a sibling event: no values",
         .env = acquire({{"PRINCIPAL_ACTIONS", "SD"}, {"NFS_rg1", "NO_CARE"}}),
         .rows = {row("VOLUME_GROUP", "vg1", 3)},
         .lines = {"PRINCIPAL_ACTION=\"SIBLING_DELTA\"", "VOLUME_GROUP=\"\""}},
        {.what = "node_up, empty stage, NONE and SUSTAIN: every kind empty",
         .env = {{"RESOURCE_GROUPS", "rg1"}, {"PRINCIPAL_ACTIONS", "N"}, {"ASSOCIATE_ACTIONS", "S"}},
         .rows = {row("FILESYSTEM", "/fs", 1), row("APPLICATIONS", "app1", 2)},
         .lines = {"APPLICATIONS=\"\"", "FILESYSTEM=\"\"", "NFS_HOST="}},
        {.what = "node_up, empty stage, a sibling change: no values",
         .env = acquire({{"PRINCIPAL_ACTIONS", "SD"}}),
         .rows = {row("FILESYSTEM", "/fs", 1)},
         .lines = {"FILESYSTEM=\"\""}},
        {.what = "node_up, empty stage, associate MOUNT: NFS kinds only",
         .env = acquire({{"PRINCIPAL_ACTIONS", "SD"}, {"ASSOCIATE_ACTIONS", "MO"}}),
         .rows = {row("FILESYSTEM", "/fs", 1), row("MOUNT_FILESYSTEM", "/m", 2)},
         .lines = {"FILESYSTEM=\"\"", "MOUNT_FILESYSTEM=\"/m\""}},
        {.what = "node_up_complete: all values",
         .env = acquire({{"PRINCIPAL_ACTIONS", "SD"}}),
         .rows = {row("FILESYSTEM", "/fs", 1)},
         .script = "node_up_complete",
         .lines = {"FILESYSTEM=\"/fs\""}},
        {.what = "node_down_complete: all but the NFS mounts",
         .env = acquire({{"PRINCIPAL_ACTIONS", "SD"}}),
         .rows = {row("FILESYSTEM", "/fs", 1), row("MOUNT_FILESYSTEM", "/m", 2)},
         .script = "node_down_complete",
         .lines = {"FILESYSTEM=\"/fs\"", "MOUNT_FILESYSTEM=\"\""}},
        {.what = "a takeover label: home-node group away from its first node, network without aliases",
         .env = acquire({{"LOCALNODENAME", "nodeC"}}),
         .rows = {row("SERVICE_LABEL", "svc_b", 1), row("SERVICE_LABEL", "svc_plain", 2)},
         .lines = {"SERVICE_LABEL=\"svc_plain\"", "TAKEOVER_LABEL=\"svc_b\""}},
        {.what = "no takeover label on the group's first node",
         .env = acquire({{"LOCALNODENAME", "nodeC"}}),
         .rows = {row("SERVICE_LABEL", "svc_b", 1)},
         .lines = {"TAKEOVER_LABEL=", "SERVICE_LABEL=\"svc_b\""},
         .f = [] { bv::Facts f = facts(); f.cluster_node = "nodeB"; return f; }()},
        {.what = "site filter: a label of another site is left out; one unknown printed with an error",
         .env = acquire(),
         .rows = {row("SERVICE_LABEL", "svc_b", 1), row("SERVICE_LABEL", "svc_a", 2), row("SERVICE_LABEL", "lost", 3)},
         .lines = {"SERVICE_LABEL=\" svc_a lost\""},
         .err = "Error getting (ip_label=lost) from VYR\n",
         .f = [] { bv::Facts f = facts(); f.startup_pref = "OAAN"; return f; }()},
        {.what = "a local node in no site keeps only labels without a site",
         .env = acquire({{"LOCALNODENAME", "nodeZ"}}),
         .rows = {row("SERVICE_LABEL", "svc_a", 1), row("SERVICE_LABEL", "svc_plain", 2)},
         .lines = {"SERVICE_LABEL=\" svc_plain\""},
         .f = [] { bv::Facts f = facts(); f.startup_pref = "OAAN"; return f; }()},
        {.what = "a secondary instance: labels lose their values",
         .env = acquire({{"AUXILLIARY_ACTIONS", "AS"}}),
         .rows = {row("SERVICE_LABEL", "svc_a", 1)},
         .lines = {"VG_RR_ACTION=\"ACQUIRE\"", "SERVICE_LABEL=\"\""}},
        {.what = "the file-system table missing: an error, no copies",
         .env = acquire(),
         .rows = {row("EXPORT_FILESYSTEM", "/export/home/a", 1)},
         .lines = {"FILESYSTEM="},
         .err = "Error opening the filesystems!: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        bv::Input in;
        in.group = c.group;
        in.script = c.script;
        in.env.vars = c.env;
        in.rows = c.rows;
        in.facts = c.f;
        in.fs_table = c.fs_table;
        // The table's failure to open is simulated by these two fields and not by a real file. The
        // reason given here must be the same text that ends the case's expected error.
        if (c.err.rfind("Error opening", 0) == 0) {
            in.fs_opened = false;
            in.fs_error = "No such file or directory";
        }
        bv::Output o = bv::emit(in);
        expect_lines(o.out, c);
        // An exact comparison: an extra message fails a case just as a missing one does.
        EXPECT_EQ(o.err, c.err) << c.what;
        expect_evaluates(o.out, c.what);
        // The case is recognised by the first words of its description, so rewording "no rows"
        // would silently drop this stricter check.
        if (c.rows.empty() && std::string(c.what).rfind("no rows", 0) == 0) {
            // The 10 is the length of "NFS_HOST=" plus its newline, so head ends just after that
            // line. Whatever follows has to equal the bare assignments exactly, with nothing
            // between or after them, which the ordered search above would let pass.
            const std::string head = o.out.substr(0, o.out.find("NFS_HOST=\n") + 10);
            EXPECT_EQ(o.out.substr(head.size()), bare33()) << c.what;
        }
    }
}

// Values that hold shell syntax (a stored MISC_DATA row, a SIBLING_* field,
// the NFS server node) come out as themselves when sh and ksh evaluate the
// output, and run nothing.
TEST(BundleVars, EvaluatedValuesAreLiteral) {
    // The file a value run by mistake would make, in a directory of the test's own.
    std::string dir = "/tmp/bv.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and mark
    // can only be built afterwards. The test stops here on failure because the later checks rely
    // on a directory that nobody else uses.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string mark = dir + "/ran";
    // Collects the characters that stay special inside double quotes: the quote itself, both forms
    // of command substitution, a variable and backslashes, along with a newline. The backslash at
    // the very end would swallow a closing quote if it were not escaped.
    const std::string nasty = "a\"b $(touch " + mark + ") `touch " + mark + "` c\\d\nline2 ${HOME} \\";
    bv::Input in;
    in.group = "rg1";
    in.script = "node_up";
    // The sibling field and the NFS node reach the output by other ways than the rows do, so each
    // needs its own hostile value. NFS_HOST is printed without quotes for a plain name such as
    // nodeB, where a bare "x; touch ..." would end the assignment and start a command.
    in.env.vars = acquire({{"SIBLING_ACQUIRING_GROUPS", "rg1"},
                           {"SIBLING_ACQUIRING_NODES_BY_GROUP", "$(touch " + mark + ")\"`touch " + mark + "`"},
                           {"NFSNODE_rg1", "x; touch " + mark}});
    // Both texts must fit their fixed-size fields with room for the terminating null. A text cut
    // short would lose the characters this test is about.
    ASSERT_LT(nasty.size(), sizeof(ORVEXresource::value));
    ASSERT_LT(("X;touch " + mark + ";Y").size(), sizeof(ORVEXresource::name));
    // The two MISC_DATA rows are joined by a blank, which gives the "plain words " in front of the
    // nasty text below. In the third row the kind itself holds a command; a kind becomes the name
    // of a variable, where quoting cannot help, so it has to be reported as not being a shell
    // name.
    in.rows = {row("MISC_DATA", "plain words", 1), row("MISC_DATA", nasty, 2), row("X;touch " + mark + ";Y", "v", 3)};
    in.facts = facts();
    bv::Output o = bv::emit(in);
    EXPECT_NE(o.err.find("is not a shell name"), std::string::npos);
    for (const char *shell : {CL_SHELL_PROG, NLK_SHELL_PROG}) {
        clrun::Options opt;
        opt.capture = true;
        // After the eval the variables are printed with bars between them, so the comparison sees
        // what the shell really stored and not how the output was quoted.
        clrun::Result r = clrun::run({shell, "-c",
                                      "eval \"$1\"; printf '%s|%s|%s' \"$MISC_DATA\" \"$SIBLING_ACQUIRING_NODES\" "
                                      "\"$NFS_HOST\"",
                                      "sh", o.out},
                                     opt);
        EXPECT_TRUE(r.ok()) << shell << r.out;
        EXPECT_EQ(r.out, "plain words " + nasty + "|$(touch " + mark + ")\"`touch " + mark + "`|x; touch " + mark)
            << shell;
        // Checked after each shell, since the values could come out right even though a command
        // had run on the way.
        EXPECT_FALSE(std::filesystem::exists(mark)) << shell;
    }
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The first two words of a script name give event and state. A third word counts as stage only
// when it is "complete": node_down_remote has an empty stage, node_down_remote_complete has
// "complete". The table of events relies on this split, as node_up and node_up_complete print
// different values for the same rows.
TEST(BundleVars, ScriptNames) {
    struct Row {
        const char *name, *event, *state, *stage;
    } rows[] = {
        {"node_up", "node", "up", ""},
        {"node_up_complete", "node", "up", "complete"},
        {"node_down_remote", "node", "down", ""},
        {"node_down_remote_complete", "node", "down", "complete"},
        {"reconfig_resource_acquire", "reconfig", "resource", ""},
        {"", "", "", ""},
    };
    for (const Row &r : rows) {
        bv::Script s = bv::split_script(r.name);
        EXPECT_EQ(s.event, r.event) << r.name;
        EXPECT_EQ(s.state, r.state) << r.name;
        EXPECT_EQ(s.stage, r.stage) << r.name;
    }
}

// An acquire on either side wins, then a release on either side, and otherwise the answer is NONE.
// RELEASE with ACQUIRE_SECONDARY thus gives ACQUIRE, and NONE with RELEASE_SECONDARY gives
// RELEASE. This is the word printed as VG_RR_ACTION.
TEST(BundleVars, VolumeGroupAction) {
    struct Row {
        const char *principal, *auxiliary, *want;
    } rows[] = {
        {"", "", "NONE"},
        {"ACQUIRE", "", "ACQUIRE"},
        {"NONE", "ACQUIRE_SECONDARY", "ACQUIRE"},
        {"RELEASE", "", "RELEASE"},
        {"RELEASE", "ACQUIRE_SECONDARY", "ACQUIRE"},
        {"NONE", "RELEASE_SECONDARY", "RELEASE"},
        {"ACQUIRE", "RELEASE_SECONDARY", "ACQUIRE"},
    };
    for (const Row &r : rows) EXPECT_EQ(bv::vg_rr_action(r.principal, r.auxiliary), r.want) << r.principal << r.auxiliary;
}

TEST(BundleVars, MountPointsOfTheStanzaTable) {
    // The line holds 1200 x's and a colon. The first piece takes 999 characters and has no colon
    // at its end, so it is no mount point; the second holds the remaining 201 x's and the colon,
    // so those 201 are expected as a name.
    std::string long_line = std::string(1200, 'x') + ":\n";  // read in pieces: the second piece ends in ':'
    // A line names a mount point when it ends in ':' once the blanks around it are trimmed, with
    // or without a newline after it. Lines starting with '*' are comments even if they end in ':',
    // and a colon in the middle, as in vfs:jfs, does not count.
    struct Row {
        std::string table;
        std::vector<std::string> want;
    } rows[] = {
        {"/:\n\tdev = /dev/hd4\n/home:\n", {"/", "/home"}},
        {"* /old:\n  \t/tabbed: \t\n\n   \n", {"/tabbed"}},
        {"/no_newline:", {"/no_newline"}},
        {"dev = x\nvfs:jfs\n", {}},
        {long_line, {std::string(1200 - 999, 'x')}},
    };
    // Only the first 40 characters of the table are shown on failure, which keeps the long line
    // out of the report.
    for (const Row &r : rows) EXPECT_EQ(bv::mount_points(r.table), r.want) << r.table.substr(0, 40);
    // The first argument is the path tested, the second the directory it may lie in. A directory
    // lies in itself, a parent does not lie in its child, and the match must end at a whole path
    // component.
    EXPECT_TRUE(bv::is_subdir("/export/home", "/export/home"));
    EXPECT_TRUE(bv::is_subdir("/export/home/a", "/export/home"));
    EXPECT_FALSE(bv::is_subdir("/export/home", "/export/ho"));
    EXPECT_FALSE(bv::is_subdir("/export", "/export/home"));
}

}  // namespace
