// Sites and group relations: rows 30, 54, 60, 63, 65, 66 and 71 and
// collector 54, each row's cases one table over small repositories in the
// check fixture.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_group_checks.h"
#include "mondra_log.h"
#include "mondra_services.h"

namespace {

using namespace mondra_test;
namespace fs = std::filesystem;

// Builds one ORVEXgroup stanza whose defaults (no site policy, two nodes, order 0, fallback FBHPN)
// are meant to trip none of the rows, so a case spells out only the fields it is about. The
// fallover policy is the same for every group.
std::string group(const std::string &name, const std::string &startup, const std::string &stype = "ignore",
                  const std::string &nodes = "node1 node2", int acq_order = 0, const std::string &fallback = "FBHPN") {
    // The node list is put in quotes here, but the name is written as it comes. A name holding
    // control characters or a line end must therefore bring its own quotes, as the odd names in
    // the tests of rows 66 and 71 do.
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tstype = " + stype + "\n\tnodes = \"" + nodes +
           "\"\n\tacq_order = " + std::to_string(acq_order) + "\n\tstartup_pref = " + startup +
           "\n\tfallover_pref = FNPN\n\tfallback_pref = " + fallback + "\n\n";
}
std::string site(const std::string &name, const std::string &nodes) {
    // The counter lives as long as the process, so each call gets a fresh id and no two sites
    // built by separate calls collide. The actual values depend on which tests ran before, and
    // within one expression joined by + it is unspecified which site gets the lower id, so no
    // expectation may rest on an id.
    static int id = 0;
    return "ORVEXsite:\n\tid = " + std::to_string(++id) + "\n\tname = " + name + "\n\tnodelist = \"" + nodes + "\"\n\n";
}
std::string dependency(const std::string &parent, const std::string &child) {
    return "ORVEXrgdependency:\n\tgroup_parent = " + parent + "\n\tgroup_child = " + child +
           "\n\tdependency_type = PARENT_CHILD\n\n";
}
std::string monitor(const std::string &name) {
    return "ORVEXmonitor:\n\tmonitor = " + name + "\n\tname = MONITOR_TYPE\n\tvalue = process\n\n";
}
// The alias field is "0" or "1"; the test of row 60 uses "1" for a network that the row has to
// pass over.
std::string network(const std::string &name, const std::string &alias) {
    return "ORVEXnetwork:\n\tname = " + name + "\n\tattr = public\n\talias = " + alias + "\n\n";
}
// Writes a service label that belongs to no single node: nodename is empty and function is shared.
// The net argument must repeat the name given to network(), or the label hangs on a network the
// configuration does not define.
std::string adapter(const std::string &label, const std::string &net) {
    return "ORVEXadapter:\n\ttype = ether\n\tnetwork = " + net + "\n\tnodename = \"\"\n\tip_label = " + label +
           "\n\tfunction = shared\n\n";
}
// Puts one group into a set. Groups share a set by repeating the same set_id, so a set of two
// takes two calls.
std::string same_site_set(int set, const std::string &grp) {
    return "ORVEXrg_loc_dependency:\n\tset_id = " + std::to_string(set) + "\n\tgroup_name = " + grp +
           "\n\tloc_dep_type = SITECOLLOCATION\n\n";
}
// Yields node1 to node<n>. The node lists in the cases refer to these names, so n must be at least
// the highest number a case uses; 0 gives an empty string.
std::string nodes(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += node_stanza("node" + std::to_string(i));
    return s;
}

// What a row said of its own, between the run loop's frame in the log.
std::string row_log(const std::string &log) {
    // Both markers are searched from the start of the log, so just the first frame is cut out,
    // which is enough for callers that run one row at a time. The 13 skipped below is the length
    // of the opening marker with both its line ends. Without a complete frame the whole log comes
    // back, so that a failing comparison prints it.
    size_t from = log.find("\nBEGIN CHECK\n"), to = log.find("\nEND CHECK\n");
    if (from == std::string::npos || to == std::string::npos) return log;
    return log.substr(from + 13, to - from - 13);
}

// Counts are by substring, so a broad text such as "ERROR" with its total, placed next to a full
// message, also proves that nothing else was reported.
struct Expect {
    std::string text;
    int times;  // occurrences in standard error
};

// Compares one run with its table entry. The ASSERT leaves this helper only, not the calling test,
// so statements after the call still run when the fixture could not be set up.
void expect_messages(const CheckOutcome &o, const std::vector<Expect> &expected, int status) {
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, status) << o.err;
    for (const Expect &e : expected) EXPECT_EQ(count_of(o.err, e.text), e.times) << e.text << "\n" << o.err;
}

// ---- Row 30 ----------------------------------------------------------------

TEST(GroupChecks, DuplicateResourceNames) {
    const std::string kClosing = "WARNING: Having cluster resources with the same name";
    // In the second case two names are each shared by two resources, so the per-name warning is
    // expected twice but the closing one once. In the third, vg1 is a volume group and a file
    // system: only the first of these kinds is compared, so the name has no partner and no warning
    // appears.
    struct Case {
        const char *what;
        std::string config;
        std::vector<Expect> expected;
    } cases[] = {
        {"one application server in two groups",
         resource_stanza("rg1", "APPLICATIONS", "app1") + resource_stanza("rg2", "APPLICATIONS", "app1"),
         {{"Resource name: app1\nResource Types: Application and Application\n", 1}, {kClosing, 1}}},
        {"a service label named like a volume group, in class order",
         resource_stanza("rg1", "SERVICE_LABEL", "data") + resource_stanza("rg2", "VOLUME_GROUP", "data") +
             resource_stanza("rg2", "APPLICATIONS", "app1") + resource_stanza("rg3", "QEN_PELNET_SERVICES", "app1"),
         {{"Resource name: data\nResource Types: Service IP Label and Volume Group\n", 1},
          {"Resource name: app1\nResource Types: Application and QEN Pelnet Resource\n", 1},
          {"WARNING: The following resource type", 2},
          {kClosing, 1}}},
        {"kinds outside the list take no part",
         resource_stanza("rg1", "FALLBACK_AT", "t1") + resource_stanza("rg2", "FALLBACK_AT", "t1") +
             resource_stanza("rg1", "VOLUME_GROUP", "vg1") + resource_stanza("rg2", "FILESYSTEM", "vg1"),
         {{"WARNING", 0}}},
        {"no resources", "", {{"WARNING", 0}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_resource_print_header"}, nodes(1) + k.config);
        // Duplicate names are warnings, and the expected status is 0 in every case: warnings do
        // not add to it.
        expect_messages(o, k.expected, 0);
        // The heading is expected exactly once even when there are no resources, so the row may
        // not return before printing it.
        EXPECT_EQ(count_of(o.err, "\nVerifying Cluster Resources...\n\n"), 1) << o.err;
    }
}

// ---- Row 54 and collector 54 ---------------------------------------------------

const std::string kKfqDir = std::string(MONDRA_KFQ_ROOT) + MONDRA_KFQ_DEFAULT_SUBDIR;

// Rebuilds the class directory from nothing for one case. A null classes pointer means that no
// classes file exists, which differs from an empty file; each entry of subdirs becomes a directory
// beside the file, which is how a class gets subclasses.
void kfq_files(const std::string &dir, const std::string *classes, const std::vector<std::string> &subdirs) {
    std::error_code ec;
    // The whole root goes, not just dir, so that no file of an earlier case can satisfy the next
    // one. MONDRA_KFQ_ROOT must therefore name a directory that nothing else uses. The error code
    // keeps a failed removal from throwing.
    fs::remove_all(MONDRA_KFQ_ROOT, ec);
    fs::create_directories(dir);
    if (classes != nullptr) write_file(dir + "/" MONDRA_KFQ_CLASSES_FILE, *classes);
    for (const std::string &s : subdirs) fs::create_directories(dir + "/" + s);
}

TEST(GroupChecks, WorkloadManagerClasses) {
    // Three classes are defined here: db_class, web_class and batch_1. The comment line, the
    // indented attribute and the two-word line must be passed over, and blanks around web_class
    // must not become part of its name.
    const std::string kClasses = "* the cluster's classes\ndb_class:\n\tinheritance = no\n  web_class :\n"
                                 "two words:\nbatch_1:\n";
    std::string many;
    // All 33 headers are well formed, so their number is the only ground for refusing the file.
    // The case then expects c1 to be undefined although it stands first: a file that fails to
    // parse defines no class at all.
    for (int i = 1; i <= 33; ++i) many += "c" + std::to_string(i) + ":\n";
    // The second name has 16 characters and is refused. The valid db_class before it is expected
    // to be undefined too, which shows that names read before the failure are dropped.
    const std::string kTooLong = "db_class:\nname_of_sixteen_:\n";
    // An empty class name leaves its resource out altogether instead of storing an empty value,
    // and app = false leaves the group without an application server.
    auto kfq_group = [](const std::string &startup, const std::string &primary, const std::string &secondary,
                        bool app = true) {
        std::string s = group("rg1", startup);
        if (app) s += resource_stanza("rg1", "APPLICATIONS", "app1");
        if (!primary.empty()) s += resource_stanza("rg1", "KFQ_PRIMARY", primary);
        if (!secondary.empty()) s += resource_stanza("rg1", "KFQ_SECONDARY", secondary);
        return s;
    };
    // The status is the number of errors: the 33-class file gives 3, one for parsing and one each
    // for c1 and c2. The group with only a secondary class is also a distributed one, yet a single
    // error is expected, so the missing primary is reported alone.
    struct Case {
        const char *what;
        std::string config;
        const std::string *classes;  // nullptr: no classes file
        std::vector<std::string> subdirs;
        std::vector<Expect> expected;
        int status;
    } cases[] = {
        {"a defined primary class", kfq_group("OHN", "db_class", ""), &kClasses, {}, {{"ERROR", 0}, {"WARNING", 0}}, 0},
        {"headers with blanks before the colon and digits",
         kfq_group("OFAN", "batch_1", "web_class"), &kClasses, {}, {{"ERROR", 0}, {"WARNING", 0}}, 0},
        {"the last row of a kind counts",
         kfq_group("OHN", "nosuch", "") + resource_stanza("rg1", "KFQ_PRIMARY", "db_class"), &kClasses, {},
         {{"ERROR", 0}}, 0},
        {"a secondary class without a primary",
         kfq_group("OUDP", "", "web_class"), &kClasses, {},
         {{"ERROR: Resource group rg1 contains a secondary KFQ class,\nbut no primary class.\n", 1}, {"ERROR", 1}}, 1},
        {"a secondary class in a distributed group",
         kfq_group("OUDP", "db_class", "web_class"), &kClasses, {},
         {{"ERROR: Online Using Distribution Policy resource group rg1 contains a secondary KFQ class.\n", 1},
          {"ERROR", 1}},
         1},
        {"an unknown class", kfq_group("OHN", "nosuch", ""), &kClasses, {},
         {{"ERROR: KFQ class nosuch specified in resource group rg1 is not defined.\n", 1}, {"ERROR", 1}}, 1},
        {"two words are no header", kfq_group("OHN", "two", ""), &kClasses, {},
         {{"KFQ class two specified in resource group rg1 is not defined.", 1}}, 1},
        {"a class with subclasses", kfq_group("OHN", "db_class", ""), &kClasses, {"db_class", "web_class"},
         {{"WARNING: KFQ class: db_class specified in rg1 has subclasses configured\n", 1}, {"ERROR", 0}}, 0},
        {"classes without an application server", kfq_group("OHN", "db_class", "web_class", false), &kClasses, {},
         {{"WARNING: KFQ class(es) db_class web_class and no application servers are\nassociated with the resource "
           "group: rg1.\n",
           1}},
         0},
        {"33 classes", kfq_group("OHN", "c1", "c2"), &many, {},
         {{"ERROR: Error parsing " + kKfqDir + "/classes: too many classes.\n", 1},
          {"KFQ class c1 specified in resource group rg1 is not defined.", 1},
          {"KFQ class c2 specified in resource group rg1 is not defined.", 1}},
         3},
        {"a 16-character name", kfq_group("OHN", "db_class", ""), &kTooLong, {},
         {{"ERROR: Error parsing " + kKfqDir + "/classes: class name too long.\n", 1},
          {"KFQ class db_class specified in resource group rg1 is not defined.", 1}},
         2},
        {"no classes file", kfq_group("OHN", "db_class", ""), nullptr, {},
         {{"ERROR: Could not open file " + kKfqDir + "/classes\n", 1}, {"ERROR", 2}}, 2},
        {"the cluster's own configuration directory",
         kfq_group("OHN", "db_class", "") +
             "ORVEXcluster:\n\tid = 1\n\tname = c\n\tnodename = node1\n\tkfq_subdir = nightly\n\n",
         &kClasses, {}, {{"ERROR: Could not open file " MONDRA_KFQ_ROOT "nightly/classes\n", 1}}, 2},
        {"no group with classes", group("rg1", "OHN") + resource_stanza("rg1", "APPLICATIONS", "app1"), nullptr, {},
         {{"ERROR", 0}}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The file is written below kKfqDir in every case. The case that sets kfq_subdir to
        // nightly relies on this: the row must look below the other directory and fail to open the
        // file, although a good one exists in the default place.
        kfq_files(kKfqDir, k.classes, k.subdirs);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_clstr_kfq_config"}, nodes(1) + k.config);
        expect_messages(o, k.expected, k.status);
        std::string l = row_log(o.log);
        // The upper-case KFQ_ matches only the resource names, not the kfq_subdir attribute. A
        // configuration without such resources must leave exactly this one line in the log, and
        // the checks below do not apply to it.
        if (k.config.find("KFQ_") == std::string::npos) {
            EXPECT_EQ(l, "\nNothing to verify for this check\n");
            continue;
        }
        EXPECT_NE(l.find("\nVerifying KFQ settings for resource group: rg1\n"), std::string::npos) << l;
        // FAIL must be missing from the log exactly when there was neither an error nor a warning.
        // The subclasses case shows the difference between log and status: its status is 0, but
        // its warning still requires a FAIL.
        EXPECT_EQ(count_of(l, "\tFAIL\n\n") == 0, k.status == 0 && o.err.find("WARNING") == std::string::npos) << l;
    }
    // Reached even after a failed setup, because expect_messages returns only from itself; no
    // class files are left for other tests.
    std::error_code ec;
    fs::remove_all(MONDRA_KFQ_ROOT, ec);
}

// Calls the parser directly, without a run. A header is a single word of letters, digits and
// underscores, with blanks allowed on both sides, followed by a colon; whatever comes after the
// colon is ignored. Anything else has to give a null pointer.
TEST(GroupChecks, StanzaHeaders) {
    struct Case {
        const char *line;
        const char *name;  // nullptr: not a header
    } cases[] = {
        {"db_class:\n", "db_class"},   {"  web_class :\n", "web_class"}, {"\tc_1\t:x y\n", "c_1"},
        {"two words:\n", nullptr},     {":\n", nullptr},                 {"no colon\n", nullptr},
        {"a-b:\n", nullptr},           {"   :\n", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        // The parser takes a writable buffer, so the literal is copied first and the parser gets
        // the copy.
        std::string line = k.line;
        char *name = get_class_name(line.data());
        if (k.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, k.name);
    }
}

// Drives the collector itself instead of a row: the body prints what was collected, and the
// captured standard output is compared at the end.
TEST(GroupChecks, StickyLocationsCollector) {
    CheckRun r;
    r.config = nodes(1) + resource_stanza("rg1", "STICKY_LOCATION", "node2") + resource_stanza("rg1", "APPLICATIONS", "a") +
               resource_stanza("rg2", "STICKY_LOCATION", "node1");
    r.definition = false;
    r.body = [](global_data *) {
        int row = -1;
        // collect_func is given the position in the table, not the identifier, so the position has
        // to be searched for. An entry with identifier 0 ends the table.
        for (int i = 0; mondra_collectors[i].identifier != 0; ++i)
            if (mondra_collectors[i].identifier == COLLECTOR_CUSTOM_RESOURCE_GROUP_STICKY_BIT) row = i;
        // The configuration directory's rows, then a directory without them.
        for (const char *dir : {CL_DEFAULT_VYRDIR, "/nonexistent"}) {
            // HAvyrdir is global and decides where the collector reads, so it must be set before
            // each call.
            mondra_set_text(&HAvyrdir, dir);
            xml_MondraData d{};
            d.index = COLLECTOR_CUSTOM_RESOURCE_GROUP_STICKY_BIT;
            mondra_collectors[row].collect_func(row, &d);
            // Printed by size and not up to a terminator, so the text and the size are checked
            // together; a null pointer is shown as empty text.
            std::printf("[%.*s] %d %d\n", d.size, d.data ? d.data : "", d.size, d.nErrors);
            // The caller owns the collected buffer and has to release it in each pass; freeing a
            // null pointer does nothing.
            std::free(d.data);
        }
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    // Each group and node pair ends with a blank, the last one too: two times nine characters and
    // two blanks make 20. The application resource of rg1 must not show up. A directory without
    // the rows counts as an empty result, not as an error.
    EXPECT_EQ(o.out, "[rg1,node2 rg2,node1 ] 20 0\n[] 0 0\n");
}

// ---- Row 60 ------------------------------------------------------------------

TEST(GroupChecks, DistributedGroupsOnSites) {
    // svc1 and svc2 share the network without aliasing, while svc3 sits alone on the aliased one.
    // A group's label thus decides whether the group counts towards net_ether_01.
    const std::string kNet = network("net_ether_01", "0") + network("net_alias", "1") +
                             adapter("svc1", "net_ether_01") + adapter("svc2", "net_ether_01") +
                             adapter("svc3", "net_alias");
    // The sites have three and two nodes. The double blank in the second list must not count as
    // another node.
    const std::string kSites = site("siteA", "node1 node2 node3") + site("siteB", "node4  node5");
    // OUDP is the startup policy the row looks for; the label ties the group to a network.
    auto distributed = [](const std::string &name, const std::string &stype, const std::string &label) {
        return group(name, "OUDP", stype) + resource_stanza(name, "SERVICE_LABEL", label);
    };
    const std::string k388 = "ERROR: If a network does not support IPAT via aliasing";
    // The logged comparison can be followed by hand. In the third case rg1 counts for net_alias,
    // which leaves one group on net_ether_01: 1 < 3 - 1 holds at siteA but 1 < 2 - 1 does not at
    // siteB, so FALSE is logged. With no distributed group, 0 < 1 holds at both sites and TRUE is
    // logged. FALSE alone is no error, as the second and third cases show.
    struct Case {
        const char *what;
        std::string config;
        bool logged;        // the row's lines are in the log
        std::string lines;  // the network's labelled lines
        int errors;
    } cases[] = {
        {"two distributed groups on one network, one site-bound",
         kSites + distributed("rg1", "PPS", "svc1") + distributed("rg2", "ignore", "svc2"), true,
         "\tnet_ether_01\n\tNetwork requires sites\tTRUE\n\tGroup count < (nodes at site - 1)\tFALSE\n"
         "\tNetwork supports fallover",
         1},
        {"both groups without a site policy",
         kSites + distributed("rg1", "ignore", "svc1") + distributed("rg2", "ignore", "svc2"), true,
         "\tnet_ether_01\n\tNetwork requires sites\tFALSE\n\tGroup count < (nodes at site - 1)\tFALSE\n", 0},
        {"only the first service label of a group counts",
         kSites + distributed("rg1", "PPS", "svc3") + resource_stanza("rg1", "SERVICE_LABEL", "svc1") +
             distributed("rg2", "PPS", "svc2"),
         true, "\tnet_ether_01\n\tNetwork requires sites\tTRUE\n\tGroup count < (nodes at site - 1)\tFALSE\n", 0},
        {"groups of other startup policies",
         kSites + group("rg1", "OHN", "PPS") + resource_stanza("rg1", "SERVICE_LABEL", "svc1") + group("rg2", "OFAN", "PPS") +
             resource_stanza("rg2", "SERVICE_LABEL", "svc2"),
         true, "\tNetwork requires sites\tFALSE\n\tGroup count < (nodes at site - 1)\tTRUE\n", 0},
        {"one site", site("siteA", "node1 node2") + distributed("rg1", "PPS", "svc1") +
                         distributed("rg2", "PPS", "svc2"),
         false, "", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_rotating_repel_for_sites"}, nodes(5) + kNet + k.config);
        // An error names its network on a line of its own, so both texts must occur equally often,
        // and the status is that same number.
        expect_messages(o, {{k388, k.errors}, {"(network=net_ether_01)\n", k.errors}}, k.errors);
        std::string l = row_log(o.log);
        // With fewer than two sites the row has to stop before it logs anything, so the log must
        // be empty and not merely free of errors.
        if (!k.logged) {
            EXPECT_EQ(l, "");
            continue;
        }
        EXPECT_NE(l.find(k.lines), std::string::npos) << l;
        EXPECT_EQ(l.find("net_alias"), std::string::npos) << "an aliased network is not examined";
    }
}

// ---- Row 63 ------------------------------------------------------------------

TEST(GroupChecks, BothSitesNeedConcurrentGroups) {
    // OBS is refused with each startup policy in the table except OAAN. The last two entries pair
    // refused startup policies with other site relationships, to show that neither half is an
    // error alone.
    struct Case {
        const char *startup, *stype;
        bool error;
    } cases[] = {{"OUDP", "OBS", true}, {"OHN", "OBS", true}, {"OFAN", "OBS", true},
                 {"OAAN", "OBS", false}, {"OHN", "OES", false}, {"OUDP", "PPS", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.startup) + " " + k.stype);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_dovek_concurrent_nonconcurrent"},
                                 nodes(2) + group("rg1", k.startup, k.stype));
        expect_messages(o, {{"ERROR", k.error ? 1 : 0}}, k.error ? 1 : 0);
        // The full wording is compared for one policy only, where the short codes must have been
        // turned into their long names; the other cases just count errors.
        if (std::string(k.startup) == "OUDP" && k.error) {
            EXPECT_NE(o.err.find("ERROR: Resource group 'rg1' has a startup policy of 'Online Using Distribution "
                                 "Policy'\nand site relationship of 'Online On Both Sites'.  This configuration is "
                                 "not permitted.\n"),
                      std::string::npos)
                << o.err;
        }
    }
}

// ---- Row 65 ------------------------------------------------------------------

TEST(GroupChecks, GroupDependencies) {
    const std::string k7647 = "WARNING: Resource group serial processing acqusition order:\n";
    const std::string k7650 = "WARNING: Parent resource group 'P' has dependencies specified and\nit does not have a "
                              "monitor specified for its application server 'appP'\n";
    // The timer warning depends on the parent as well as the child. The last three cases repeat
    // the warned configuration and change one property of the parent each (fallback NFB, startup
    // OAAN, a single node), and each change must silence it.
    const std::string k7652 = "WARNING: Fallback timer is specified for child RG 'C',\nhowever, child may bounce";
    // A status of -1 marks the circle, whose number of errors is left open. That case also holds
    // an acquisition order against A and B, an unmonitored server and a missing parent Z, so the
    // expected zero counts prove that the row stops after finding the circle. In the case with
    // orders 40, 7 and -3, C comes before P by value, and X has no dependency and must not be
    // mentioned.
    struct Case {
        const char *what;
        std::string config;
        std::vector<Expect> expected;
        int status;
    } cases[] = {
        {"a circle of two groups is counted and nothing else follows",
         group("A", "OHN", "ignore", "node1 node2", 2) + group("B", "OHN", "ignore", "node1 node2", 1) +
             dependency("A", "B") + dependency("B", "A") + resource_stanza("A", "APPLICATIONS", "appA") +
             dependency("Z", "B"),
         {{"WARNING", 0}, {"ERROR: Parent", 0}},
         -1},
        {"acquisition order against the dependencies",
         group("C", "OHN", "ignore", "node1 node2", 1) + group("P", "OHN", "ignore", "node1 node2", 2) +
             monitor("appP") + resource_stanza("P", "APPLICATIONS", "appP") + dependency("P", "C"),
         {{k7647 + "(C..P) contradicts the group dependencies\nGroup dependencies take precedence and\nRG 'P' will be "
                   "acquired before RG 'C'\n",
           1},
          {"WARNING", 1}},
         0},
        {"positions outside 1 to 16, ordered by value",
         group("P", "OHN", "ignore", "node1 node2", 40) + group("X", "OHN", "ignore", "node1", 7) +
             group("C", "OHN", "ignore", "node1 node2", -3) + dependency("P", "C"),
         {{k7647 + "(C..P) contradicts", 1}, {"WARNING", 1}},
         0},
        {"the parent acquired first agrees",
         group("C", "OHN", "ignore", "node1 node2", 2) + group("P", "OHN", "ignore", "node1 node2", 1) +
             dependency("P", "C"),
         {{"WARNING", 0}},
         0},
        {"an unmonitored server of a parent of two children, once",
         group("P", "OHN") + group("C1", "OHN") + group("C2", "OHN") + monitor("other") +
             resource_stanza("P", "APPLICATIONS", "appP") + dependency("P", "C1") + dependency("P", "C2"),
         {{k7650, 1}, {"WARNING", 1}},
         0},
        {"a missing parent and a missing child",
         group("C", "OHN") + group("P", "OHN") + dependency("nope", "C") + dependency("P", "gone"),
         {{"ERROR: Parent resource group nope is not presented in the ORVEXgroup VYR\n", 1},
          {"ERROR: Child resource group gone is not presented in the ORVEXgroup VYR\n", 1}},
         2},
        {"a child with a fallback timer", group("P", "OHN") + group("C", "OHN") + resource_stanza("C", "FALLBACK_AT", "t1") +
                                              dependency("P", "C"),
         {{k7652, 1}},
         0},
        {"its parent never falls back",
         group("P", "OHN", "ignore", "node1 node2", 0, "NFB") + group("C", "OHN") +
             resource_stanza("C", "FALLBACK_AT", "t1") + dependency("P", "C"),
         {{"WARNING", 0}},
         0},
        {"its parent is concurrent",
         group("P", "OAAN") + group("C", "OHN") + resource_stanza("C", "FALLBACK_AT", "t1") + dependency("P", "C"),
         {{"WARNING", 0}},
         0},
        {"its parent has one node",
         group("P", "OHN", "ignore", "node1") + group("C", "OHN") + resource_stanza("C", "FALLBACK_AT", "t1") +
             dependency("P", "C"),
         {{"WARNING", 0}},
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_rg_dependencies"}, nodes(2) + k.config);
        // For the circle the run's own status is handed back as the expected one, which makes that
        // comparison trivially true and leaves only the setup and the message counts to be
        // checked. The lines after it put a lower bound on the status.
        if (k.status >= 0) {
            expect_messages(o, k.expected, k.status);
            continue;
        }
        // validate names the faulty chains itself; each counts as an error.
        expect_messages(o, k.expected, o.status);
        // At least one error is needed, B has to be named among the messages, and the log must
        // show the check as failed.
        EXPECT_GE(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("B"), std::string::npos) << o.err;
        EXPECT_NE(o.log.find("Check: FAILED"), std::string::npos);
    }
}

// ---- Row 66 ------------------------------------------------------------------

TEST(GroupChecks, SameSiteSetsOfPrimarySiteGroups) {
    // The home node is the first in a group's list. With rg1 on "node1 node3" and rg2 on "node3
    // node1" the homes are on siteA and siteB, which conflicts within a set. With "node2 node4"
    // for rg2 both homes are on siteA, so there is no conflict.
    const std::string kSites = site("siteA", "node1 node2") + site("siteB", "node3 node4");
    // A stored group name holding ESC[J, U+009B in UTF-8 and a CR.
    const std::string kOdd = "\"rg2\x1b[J\xc2\x9b\r\"";
    // The odd name must be passed unchanged to both group() and same_site_set(), or the set would
    // refer to a group that does not exist. Cases without a conflict keep the default text and
    // expect it zero times.
    struct Case {
        const char *what;
        std::string config;
        bool conflict;
        std::string listed = "to the above conflict: \nrg1\nrg2\nPlease change the node list";
    } cases[] = {
        {"home nodes on different sites",
         kSites + group("rg1", "OHN", "PPS", "node1 node3") + group("rg2", "OHN", "PPS", "node3 node1") +
             same_site_set(1, "rg1") + same_site_set(1, "rg2"),
         true},
        // The names are escaped one by one, the list's line ends kept.
        {"a name holding controls",
         kSites + group("rg1", "OHN", "PPS", "node1 node3") + group(kOdd, "OHN", "PPS", "node3 node1") +
             same_site_set(1, "rg1") + same_site_set(1, kOdd),
         true, "to the above conflict: \nrg1\nrg2\\x1b[J\\xc2\\x9b\\r\nPlease change the node list"},
        {"home nodes on one site",
         kSites + group("rg1", "OHN", "PPS", "node1 node3") + group("rg2", "OHN", "PPS", "node2 node4") +
             same_site_set(1, "rg1") + same_site_set(1, "rg2"),
         false},
        {"no set", kSites + group("rg1", "OHN", "PPS", "node1 node3") + group("rg2", "OHN", "PPS", "node3 node1"),
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_rg_loc_dependencies"}, nodes(4) + k.config);
        expect_messages(o, {{k.listed, k.conflict ? 1 : 0}}, k.conflict ? 1 : 0);
        // Eight characters are taken on purpose. The failure text fills all eight, its E being the
        // start of the message that must follow. The pass text has only seven, so it matches only
        // if nothing at all comes after it.
        EXPECT_EQ(row_log(o.log).substr(0, 8), k.conflict ? "\tFAIL\n\nE" : "\tPASS\n\n");
    }
}

// ---- Row 71's report ------------------------------------------------------------

std::string golden(const std::string &name, const std::string &actual) {
    std::string path = std::string(MONDRA_GOLDEN_DIR) + "/" + name;
    // With the variable set to anything, even an empty value, the file is overwritten and then
    // read back, so the comparison cannot fail. Only a run without it tests the report.
    if (std::getenv("MONDRA_UPDATE_GOLDEN")) write_file(path, actual);
    return read_file(path);
}

TEST(GroupChecks, ProductReportGolden) {
    const std::string kAll = "cluster.kw.tolb.cmds\ncluster.kw.tolb.rte\ncluster.kw.joxtolb.rte\n"
                             "cluster.kw.joxtolb.cmds\ncluster.kw.nubro.cmds\ncluster.kw.nubro.rte\ncluster.qj.vorp\n"
                             "dovek.wmxsizing\ndovek.manage.utils\ndovek.message.ext\ndovek.message.utils\n"
                             "dovek.mirror.ext\ndovek.mirror.utils\n";
    // Exactly 32 characters, which widens the name column so far that a node with every product
    // gets a line too long for the report and has to fold.
    const std::string kLong = "node2_named_with_32_characters_x";
    // The golden field is the stem of two files, one for standard output and one for standard
    // error. node1 and node2 hold the fileset lists of the first and second node, some with
    // versions and some without.
    struct Case {
        const char *golden;
        std::string second;  // the second node's name
        std::string node1, node2;
        std::string group = "rg_site";
    } cases[] = {
        {"sites_report", "node2", "cluster.kw.tolb.cmds 5.4.0.0\ncluster.kw.tolb.rte 5.4.0.0\nbos.rte\n",
         "cluster.kw.tolb.cmds 5.4.0.0\n"},
        {"sites_report_folded", kLong, kAll, "cluster.kw.tolb.cmds\ncluster.kw.tolb.rte\n"},
        // The group's stored name holds ESC[J, U+009B in UTF-8 and a line
        // end: the list shows it escaped, on its own line.
        {"sites_report_controls", "node2", "cluster.kw.tolb.cmds 5.4.0.0\ncluster.kw.tolb.rte 5.4.0.0\nbos.rte\n",
         "cluster.kw.tolb.cmds 5.4.0.0\n", "\"rg_site\x1b[J\xc2\x9b\nrg_forged\""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.golden);
        // Only rg_site has a site policy; rg_other is there to show how the report treats a group
        // without one. The second node's name must be the same in the node stanza, the site and
        // the group.
        std::string config = node_stanza("node1") + node_stanza(k.second) + node_stanza("node3") +
                             site("siteA", "node1 " + k.second) + site("siteB", "node3") +
                             group(k.group, "OHN", "PPS", "node1 " + k.second) + group("rg_other", "OHN", "ignore");
        std::vector<FixtureNode> reached = {{"node1", {}, {}}, {k.second, {}, {}}, {"node3", {}, {}}};
        // The fileset lists are set by position, so the entries of reached must stay in this
        // order. node3 gets no list, which makes siteB a site whose only node returned none.
        reached[0].results[COLLECTOR_COMMAND_CLUSTER_QLSPKG_INSTALLED_FILESETS].bytes = k.node1;
        reached[1].results[COLLECTOR_COMMAND_CLUSTER_QLSPKG_INSTALLED_FILESETS].bytes = k.node2;
        CheckOutcome o = run_rows({"resource.verify_site_configuration"}, config, reached);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, golden(std::string(k.golden) + ".out", o.out));
        EXPECT_EQ(o.err, golden(std::string(k.golden) + ".err", o.err));
    }
}

TEST(GroupChecks, SiteConfiguration) {
    const std::string k46 = "ERROR: Invalid ORVEX site configuration detected. The site configuration must have two";
    const std::string k47 = "ERROR: Invalid ORVEX site configuration detected. When ORVEX sites are configured";
    const std::string k520 = "but there are no ORVEX sites defined.";
    // The two groups with site policies but no sites must share one message. The last case leaves
    // out the node stanzas deliberately, and the missing list has to be the only error, although
    // node1 and node3 are named by the sites.
    struct Case {
        const char *what;
        std::string config;
        std::vector<Expect> expected;
    } cases[] = {
        {"three sites", nodes(3) + site("s1", "node1") + site("s2", "node2") + site("s3", "node3"),
         {{k46, 1}, {"ERROR", 1}}},
        {"a node outside the sites", nodes(3) + site("s1", "node1") + site("s2", "node3"), {{k47, 1}, {"ERROR", 1}}},
        {"every node on a site", nodes(3) + site("s1", "node1 node2") + site("s2", "node3"), {{"ERROR", 0}}},
        {"site policies without sites", nodes(3) + group("rg1", "OHN", "PPS") + group("rg2", "OHN", "OES"),
         {{k520, 1}, {"ERROR", 1}}},
        {"no node list", site("s1", "node1") + site("s2", "node3"),
         {{"ERROR: Failed to read ORVEXnodes VYR or No nodes defined for ORVEX Cluster.", 1}, {"ERROR", 1}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.verify_site_configuration"}, k.config);
        // The expected status is taken from the output itself: it must equal the number of ERROR
        // texts, so an error that is printed but not counted, or counted but not printed, fails
        // here.
        expect_messages(o, k.expected, count_of(o.err, "ERROR"));
    }
}

TEST(GroupChecks, ProductLineFolds) {
    // 44 characters before the products and 33 of them: the 76th folds.
    SiteProductNode all{"node1", {true, true, true, true, true}};
    // The second argument is the width names are padded to: 6 blanks, 32 for the name and 6 more
    // make 44, hence the 27 blanks after the usual 6. Of the 33 product characters 31 fit up to
    // column 75, so the fold cuts Dovek after "Dov", within the word.
    EXPECT_EQ(site_product_line(all, 32), "\n      node1      " + std::string(27, ' ') + "TOLB, JOXTOLB, NUBRO, VORP, Dov\n" +
                                              std::string(38, ' ') + "ek");
    // Two columns less give 42 + 33 = 75, the longest line that does not fold.
    EXPECT_EQ(site_product_line(all, 30), "\n      node1      " + std::string(25, ' ') + "TOLB, JOXTOLB, NUBRO, VORP, Dovek")
        << "75 characters stay on one line";
    // The flags stand for the products in the order in which they are printed, here the second and
    // the fifth. The separator goes only between products that are present, so skipped ones leave
    // no stray comma.
    SiteProductNode some{"node22", {false, true, false, false, true}};
    EXPECT_EQ(site_product_line(some, 6), "\n      node22      JOXTOLB, Dovek");
    // Without products the padding stays: n is filled up to 3 and followed by 6 blanks, so the
    // line ends in 8 blanks.
    SiteProductNode none{"n", {false, false, false, false, false}};
    EXPECT_EQ(site_product_line(none, 3), "\n      n        ");
}

}  // namespace
