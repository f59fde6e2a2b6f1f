// Partition and console checks (row 74, collector 60), split mirroring
// (row 73, collectors 59 and 61) and other makers' storage methods (row 79,
// collector 70): the pure readers, and the rows through the check fixture.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_partition_checks.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "standins.h"

namespace {

using namespace mondra_test;
using namespace mondra_partition;
namespace fs = std::filesystem;

const char kRow73[] = "resource.ver_lvm_mirroring";
const char kRow74[] = "resource.ver_chk_drova";
const char kRow79[] = "resource.ver_OEM_VolumesFilesystems";

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" is
// found twice in "aaaa". The text sought must not be empty, because the position would then never
// advance.
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Writes one object in stanza form: the class and a colon, one tabbed line per field with its
// value in double quotes, and a blank line that ends the object. Values are not escaped, so they
// must not contain a double quote.
std::string stanza(const std::string &cls, const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string s = cls + ":\n";
    for (const auto &f : fields) s += "\t" + f.first + " = \"" + f.second + "\"\n";
    return s + "\n";
}

std::string node_row(const std::string &node, const std::string &object, const std::string &value) {
    return stanza("ORVEXnode", {{"name", node}, {"object", object}, {"value", value}});
}

// The one order value fills both the acquisition and the release field. The storage test passes 0
// for a group without a serial order, and the default of 1 gives it one.
std::string group_row(const std::string &group, const std::string &nodes, int order = 1,
                      const std::string &stype = "ignore") {
    return stanza("ORVEXgroup", {{"group", group},
                                 {"nodes", nodes},
                                 {"stype", stype},
                                 {"acq_order", std::to_string(order)},
                                 {"rel_order", std::to_string(order)},
                                 {"startup_pref", "OHN"}});
}

std::string resource_row(const std::string &group, const std::string &name, const std::string &value) {
    return stanza("ORVEXresource", {{"group", group}, {"name", name}, {"value", value}});
}

// Base for the runs below. The tests fill collector results by index, so r.nodes[0] must remain
// node1, r.nodes[1] node2 and r.nodes[2] node3, in step with the configuration text. Cases append
// their own stanzas to r.config.
CheckRun three_nodes() {
    CheckRun r;
    r.config = node_stanza("node1") + node_stanza("node2") + node_stanza("node3");
    r.nodes = {{"node1", {}, {}}, {"node2", {}, {}}, {"node3", {}, {}}};
    r.definition = false;
    return r;
}

// ---- pure readers --------------------------------------------------------

TEST(PartitionReaders, ConsoleText) {
    // The text has two parts: console lines between the list markers, then key lines. The last two
    // lines are there to be ignored, one because it merely begins like the end marker and the
    // other because its key is unknown.
    DrovaResult r = read_drova(
        "ZRK_LIST\n192.0.2.250:FAILED_VERSION ms1\n192.0.2.251:SUCCESS ms1\n10.0.0.1:FAILED_CPU\nZRK_LIST_END\n"
        "drova:YES\nzrk:v7\ncpu:4:1\nmem:2048:512:256\nZRK_LIST_ENDX:9\nother:1\n");
    ASSERT_EQ(r.consoles.size(), 3u);
    EXPECT_EQ(r.consoles[0].address, "192.0.2.250");
    EXPECT_EQ(r.consoles[0].status, "FAILED_VERSION");
    EXPECT_EQ(r.consoles[0].managed_system, "ms1");
    // The third console line ends after its status, so the managed system is empty and the line is
    // still kept.
    EXPECT_EQ(r.consoles[2].managed_system, "");
    EXPECT_TRUE(r.has_drova);
    EXPECT_EQ(r.drova, "YES");
    EXPECT_EQ(r.zrk, "v7");
    // The processor line gives the maximum before the minimum, so "4:1" reads as 4 and 1. In the
    // memory line the maximum comes first and the block size last.
    EXPECT_EQ(r.max_cpu, 4);
    EXPECT_EQ(r.min_cpu, 1);
    EXPECT_EQ(r.max_mem, 2048);
    EXPECT_EQ(r.lmb_size, 256);
    // Fields are cut to their widths, whatever a node sends.
    DrovaResult l = read_drova("ZRK_LIST\n" + std::string(300, 'a') + ":" + std::string(40, 'S') + " " +
                               std::string(90, 'm') + "\nZRK_LIST_END\nzrk:" + std::string(80, 'v') + "\n");
    ASSERT_EQ(l.consoles.size(), 1u);
    // The fields sent are 300, 40, 90 and 80 characters long. An over-long field is shortened to
    // its limit and does not cause its line to be dropped.
    EXPECT_EQ(l.consoles[0].address.size(), ZRK_ADDRESS_MAX);
    EXPECT_EQ(l.consoles[0].status.size(), ZRK_STATUS_MAX);
    EXPECT_EQ(l.consoles[0].managed_system.size(), ZRK_MANAGED_MAX);
    EXPECT_EQ(l.zrk.size(), ZRK_ANSWER_MAX);
}

// An answer counts only if exactly one word is left once the surrounding blanks and the newline
// are gone. Empty output, a bare newline and two words are all refused. "4:1" is one word, and a
// missing newline does no harm.
TEST(PartitionReaders, ConsoleAnswerIsOneWord) {
    struct Case {
        const char *out;
        bool ok;
        const char *word;
    } cases[] = {{"v7\n", true, "v7"},       {"  YES  \n", true, "YES"}, {"", false, ""},
                 {"\n", false, ""},          {"two words\n", false, ""}, {"4:1", true, "4:1"}};
    for (const Case &k : cases) {
        std::string w;
        EXPECT_EQ(zrk_single_word(k.out, &w), k.ok) << k.out;
        // The word is compared only on success, so the test says nothing about what the output
        // string holds after a refusal.
        if (k.ok) {
            EXPECT_EQ(w, k.word);
        }
    }
    std::string w;
    // One character over the limit is refused outright, whereas read_drova above shortens a value
    // that is too long.
    EXPECT_FALSE(zrk_single_word(std::string(ZRK_ANSWER_MAX + 1, 'x'), &w));
}

TEST(PartitionReaders, MirrorText) {
    // The text starts with the list of physical volumes, followed by one section per volume group.
    // vg0 comes first so that finding vg1 requires skipping a complete section, and vg2 has no
    // logical volume.
    std::string t = "PVLIST\npv1:vg1\npv2:vg1\nPVLIST_END\nVGNAME=vg0\nLVNAME=lv0\np1 pv1 pv2\nLVNAME_END\nVGNAME_END\n"
                    "VGNAME=vg1\nLVNAME=lv1\np1 pv1 pv2\np2 pv1\nLVNAME_END\nVGNAME_END\nVGNAME=vg2\nVGNAME_END\n";
    MirrorNode n = read_lvm_pvlist(t);
    EXPECT_TRUE(n.pvlist_ok);
    EXPECT_EQ(n.pvlist, (std::vector<std::string>{"pv1:vg1", "pv2:vg1"}));
    // The offset points just past the end marker of the list, so later section searches start at
    // the first group and never see the list lines.
    EXPECT_EQ(t.substr(n.sections_from, 11), "VGNAME=vg0\n");
    MirrorSection s = read_lvm_section(t, n.sections_from, "vg1");
    EXPECT_TRUE(s.found);
    EXPECT_FALSE(s.empty);
    ASSERT_EQ(s.lvs.size(), 1u);
    EXPECT_EQ(s.lvs[0].name, "lv1");
    ASSERT_EQ(s.lvs[0].partitions.size(), 2u);
    // A partition has three places for copies and unused ones are empty strings. "p2 pv1"
    // therefore becomes pv1 and two blanks, and the label p2 is not kept.
    EXPECT_EQ(s.lvs[0].partitions[1], (std::vector<std::string>{"pv1", "", ""}));
    MirrorSection e = read_lvm_section(t, n.sections_from, "vg2");
    EXPECT_TRUE(e.found);
    // Found and empty are separate answers: vg2 is present without logical volumes, while vg9
    // below has no section at all. The mirroring row reports these two situations with different
    // messages.
    EXPECT_TRUE(e.empty);
    EXPECT_FALSE(read_lvm_section(t, n.sections_from, "vg9").found);
    // Volume lines without the opening marker are not accepted as a list.
    EXPECT_FALSE(read_lvm_pvlist("pv1:vg1\n").pvlist_ok);
    // A last piece without a newline is no line.
    EXPECT_FALSE(read_lvm_pvlist("PVLIST").pvlist_ok);
}

TEST(PartitionReaders, MethodLinesAndFlags) {
    // A line holds the path, two flags and a checksum, separated by ':'. A line without ':' is
    // refused, but an empty checksum at the end is accepted.
    OemLine o = read_oem_line("/usr/local/oem/vgon:Y:Y:12345");
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.path, "/usr/local/oem/vgon");
    EXPECT_EQ(o.flag1, 'Y');
    EXPECT_EQ(o.checksum, "12345");
    EXPECT_FALSE(read_oem_line("no colon").ok);
    OemLine n = read_oem_line("/x:N:N:");
    EXPECT_EQ(n.flag1, 'N');
    EXPECT_EQ(n.checksum, "");

    // The two functions answer different questions. In these rows the first value gains one for
    // owner 0 and one for the owner's execute bit, so 0755 owned by 0 gives 2. The second needs a
    // usable execute bit: for owner 0 any of the three will do, as in 0654, while for another
    // owner it must be the owner's own, so 0655 owned by 1000 fails. A value of 1 can therefore go
    // with either answer.
    struct Case {
        uid_t uid;
        mode_t mode;
        int owner;
        bool runnable;
    } cases[] = {{0, 0644, 1, false}, {0, 0755, 2, true}, {0, 0654, 1, true},
                 {1000, 0655, 0, false}, {1000, 0744, 1, true}};
    for (const Case &k : cases) {
        struct stat st = {};
        st.st_uid = k.uid;
        // The regular file type is added to the permission bits, as a real stat call would report
        // it.
        st.st_mode = S_IFREG | k.mode;
        EXPECT_EQ(is_executable_by_owner(&st), k.owner) << k.uid << " " << std::oct << k.mode;
        EXPECT_EQ(oem_runnable(&st), k.runnable) << k.uid << " " << std::oct << k.mode;
    }
    // The last argument selects the kind of method: with 0 the default ONLINE command is QPOOLON,
    // with 1 it is MOUNT. The same command under OFFLINE is no default, and a null method name
    // gives -1, not 0.
    EXPECT_EQ(isCommandOEMDefault("ONLINE", "QPOOLON", 0), 1);
    EXPECT_EQ(isCommandOEMDefault("ONLINE", "MOUNT", 1), 1);
    EXPECT_EQ(isCommandOEMDefault("OFFLINE", "QPOOLON", 0), 0);
    EXPECT_EQ(isCommandOEMDefault(nullptr, "QPOOLON", 0), -1);
}

// ---- row 74 ---------------------------------------------------------------

TEST(PartitionRows, ConsolesAndLimits) {
    // node1 has a managed system, one console and a stored family of "old". node2 shares the
    // resource group but has no console rows, which is what lets the third case report a missing
    // configuration for it.
    const std::string base = three_nodes().config + node_row("node1", "MANAGED_SYSTEM", "ms1") +
                             node_row("node1", "ZRK_IP", "192.0.2.250") + node_row("node1", "ZRK_FAMILY", "old") +
                             group_row("rg1", "node1 node2") + resource_row("rg1", "APPLICATIONS", "app1");
    const std::string console_fail = "ZRK_LIST\n192.0.2.250:FAILED_VERSION ms1\n192.0.2.251:SUCCESS ms1\nZRK_LIST_END\n";
    // The desired amount is used for processors and memory alike, while the minimum memory is
    // fixed at 1. The cases thus differ in the minimum of processors, the desired amounts and the
    // upgrade flag.
    auto server = [](int min_cpu, int desired, int nyb) {
        return stanza("ORVEXserver", {{"name", "app1"},
                                      {"min_cpu", std::to_string(min_cpu)},
                                      {"desired_cpu", std::to_string(desired)},
                                      {"min_mem", "1"},
                                      {"desired_mem", std::to_string(desired)},
                                      {"use_nyb", std::to_string(nyb)}});
    };
    // In the limit case the server needs at least 8 processors and node1 reports a maximum of 4,
    // so both the error and the warning about coexisting servers appear. The next case keeps 8
    // against 4 but reports a block size of 0, and then neither comparison is made and the status
    // is 0.
    struct Case {
        const char *what;
        std::string node1, node2, extra;
        std::vector<std::string> present, absent;
        int status;
        const char *family;  // node1's ZRK_FAMILY afterwards
    } cases[] = {
        {"first console fails its version query", console_fail + "drova:YES\nzrk:v7\ncpu:4:1\nmem:2048:512:256\n",
         "ZRK_LIST\nZRK_LIST_END\nzrk:v9\n", server(1, 0, 0),
         {"The ZRK with IP label 192.0.2.250 configured on node node1 is not\n"},
         {"192.0.2.251", "DROVA capable", "ROVA maximum"}, 1, "v7"},
        {"a failure without a managed system", "ZRK_LIST\n192.0.2.250:FAILED_MEM\nZRK_LIST_END\n", "",
         server(1, 0, 0), {"The managed system ( unknown ) with ZRK IP label 192.0.2.250"}, {}, 1, "old"},
        {"minimum processors above the maximum", "ZRK_LIST\nZRK_LIST_END\ndrova:YES\ncpu:4:1\nmem:2048:512:256\n", "",
         server(8, 1, 0),
         {"of CPUs configured for the application server is 8.\nThe node node1 has its CPU ROVA maximum set to 4.",
          "WARNING: The minimum amount of CPU resources required by all application\nservers that can coexist on node node1",
          "Node node2 does not have an associated ZRK configuration"},
         {"Velprant"}, 1, "old"},
        {"block size 0 silences the comparison", "ZRK_LIST\nZRK_LIST_END\ncpu:4:1\nmem:2048:512:0\n", "",
         server(8, 1, 0), {}, {"ROVA maximum set to", "CPU ROVA maximum of"}, 0, "old"},
        {"not capable, capacity upgrade", "ZRK_LIST\nZRK_LIST_END\ndrova:NO\n", "", server(1, 0, 1),
         {"An ZRK has been configured for node node1, but the node does\nnot appear to be DROVA capable.",
          "WARNING: Velprant is enabled."},
         {}, 1, "old"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = three_nodes();
        r.config = base + k.extra;
        r.nodes[0].results[COLLECTOR_CUSTOM_DROVA].bytes = k.node1;
        r.nodes[1].results[COLLECTOR_CUSTOM_DROVA].bytes = k.node2;
        r.rows = {kRow74};
        // The body runs after the row and prints what is then stored, so a changed family shows up
        // in the captured output. In the first case node1 answers v7 and "old" is replaced. The
        // other cases carry no version answer and "old" remains.
        r.body = [](global_data *) {
            int n = 0;
            char *p = mondra_vyrget("ORVEXnode", "object = ZRK_FAMILY", &n);
            // The query can return null or -1 in place of rows, so both are excluded before the
            // array is read.
            for (int i = 0; p != nullptr && p != reinterpret_cast<char *>(-1) && i < n; ++i)
                std::printf("family %s %s\n", reinterpret_cast<ORVEXnode *>(p)[i].name,
                            reinterpret_cast<ORVEXnode *>(p)[i].value);
            std::printf("families %d\n", n);
        };
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.status) << o.err;
        for (const std::string &p : k.present) EXPECT_NE(o.err.find(p), std::string::npos) << p << "\n" << o.err;
        for (const std::string &a : k.absent) EXPECT_EQ(o.err.find(a), std::string::npos) << a << "\n" << o.err;
        EXPECT_NE(o.out.find(std::string("family node1 ") + k.family + "\n"), std::string::npos) << o.out;
        // node2 has no such row: none is created for its answer.
        EXPECT_NE(o.out.find("families 1\n"), std::string::npos) << o.out;
    }
}

// Collector 60 on a node: the stand-in console program answers per console
// address; values reach it as arguments, never through a shell.
TEST(PartitionCollectors, ConsoleQueries) {
    ASSERT_EQ(standins::install(), "");
    auto put = [](const std::string &ip, const std::string &what, const std::string &out, int rc) {
        write_file(standins::file("appliance_exec", ip + "." + what + ".out"), out);
        write_file(standins::file("appliance_exec", ip + "." + what + ".rc"), std::to_string(rc) + "\n");
    };
    // The directory must exist before the first reply is written.
    fs::create_directories(fs::path(standins::file("appliance_exec", "calls")).parent_path());
    // The first console answers nothing: its version query fails.
    put("192.0.2.251", "version", "v7\n", 0);
    put("192.0.2.251", "drova_capability", "YES\n", 0);
    put("192.0.2.251", "CPU", "4:1\n", 0);
    put("192.0.2.251", "memory", "2048:512:256\n", 0);
    // The program exits with 0 here but answers two words, which the collector must still treat as
    // a failed version query.
    put("192.0.2.252", "version", "two words\n", 0);
    // Files left by an earlier run would make the checks for their absence fail, so they are
    // removed first.
    fs::remove("/root/p1");
    fs::remove("/root/p2");
    CheckRun r = three_nodes();
    // Two values contain shell syntax that would create a file if a shell ever expanded them. They
    // are expected back unchanged, both in the collector's text and in the recorded arguments.
    r.config += node_row("node1", "MANAGED_SYSTEM", "ms1 $(touch /root/p2)") +
                node_row("node1", "ZRK_IP", "192.0.2.250;touch /root/p1") + node_row("node1", "ZRK_IP", "192.0.2.251") +
                node_row("node1", "ZRK_IP", "192.0.2.252") + node_row("node2", "ZRK_IP", "192.0.2.251");
    r.body = [](global_data *) {
        for (const char *node : {"node1", "node2"}) {
            // The collector works for the node named here, so changing the name lets one process
            // play both nodes in turn.
            mondra_set_text(&localnodename, node);
            xml_MondraData d = {};
            // The collector hands its text over in d.data, which the caller frees. The structure
            // is cleared for each node so that no old pointer is printed or freed twice.
            collect_drova(COLLECTOR_CUSTOM_DROVA, &d);
            std::printf("<%s>%s</%s>\n", node, d.data ? d.data : "", node);
            free(d.data);
        }
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    // One good console among three is enough. The failures of the first and third are listed with
    // their status, and the capability, version and limits come from the second. The list follows
    // the order of the configuration rows.
    EXPECT_NE(o.out.find("<node1>ZRK_LIST\n192.0.2.250;touch /root/p1:FAILED_VERSION ms1 $(touch /root/p2)\n"
                         "192.0.2.251:SUCCESS ms1 $(touch /root/p2)\n192.0.2.252:FAILED_VERSION ms1 $(touch /root/p2)\n"
                         "ZRK_LIST_END\ndrova:YES\nzrk:v7\ncpu:4:1\nmem:2048:512:256\n</node1>"),
              std::string::npos)
        << o.out;
    // node2 has a console address but no managed system. Its list is empty, and no capability or
    // limit lines follow it.
    EXPECT_NE(o.out.find("<node2>ZRK_LIST\nZRK_LIST_END\n</node2>"), std::string::npos) << o.out;
    std::string calls = read_file(standins::file("appliance_exec", "calls"));
    EXPECT_NE(calls.find("ZRK_IP=192.0.2.250;touch /root/p1\tquery\tversion\tms1 $(touch /root/p2)\t"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("ZRK_IP=192.0.2.251\tlist\trova\tmemory\tms1 $(touch /root/p2)\t"), std::string::npos);
    EXPECT_NE(calls.find("\t-a\tmax:min:lmb_size\n"), std::string::npos);
    EXPECT_FALSE(fs::exists("/root/p1"));
    EXPECT_FALSE(fs::exists("/root/p2"));
    // The answer of two words is kept for diagnosis in the log directory.
    EXPECT_NE(read_file(o.log_dir + "/" MONDRA_ZRK_ERR_FILE).find("two words"), std::string::npos);
}

// ---- row 73 ---------------------------------------------------------------

TEST(MirrorRows, SplitMirroring) {
    // The basic setting has pvA on siteA, pvB on siteB and vg1 marked for mirroring across sites.
    // A partition is in order when its copies touch both volumes.
    const std::string sites = stanza("ORVEXsite", {{"name", "siteA"}}) + stanza("ORVEXsite", {{"name", "siteB"}});
    const std::string info = stanza("ORVEXsiteinfo", {{"site", "siteA"}, {"name", "PVID"}, {"value", "pvA"}}) +
                             stanza("ORVEXsiteinfo", {{"site", "siteB"}, {"name", "PVID"}, {"value", "pvB"}}) +
                             stanza("ORVEXsiteinfo", {{"site", ""}, {"name", "VG"}, {"value", "vg1"}}) +
                             resource_row("rg1", "VOLUME_GROUP", "vg1");
    std::string many = "PVLIST\n";
    // The loop runs from 0 to 8192 inclusive, which makes 8193 volumes, one more than the limit.
    for (int i = 0; i <= 8192; ++i) many += "pv" + std::to_string(i) + ":vgx\n";
    many += "PVLIST_END\n";
    const std::string good_pvs = "PVLIST\npvA:vg1\npvB:vg1\nPVLIST_END\n";
    // Most findings are warnings and leave the status at 0. Bad data from a node and too many
    // volumes are errors and give 1. Bad data also ends the check, so no message about vg1
    // follows, while after the volume limit vg1 is still reported as having no data.
    struct Case {
        const char *what;
        std::string config, node1, node2;
        // Each number stands for a message, and the table inside the loop ties it to a piece of
        // its text. In the case with one partition on one site, p2 has both copies on pvA and p3
        // has a single copy, yet lv1 must be named once. In the last case the volume list comes
        // from node1 and the section from node2, so data from several nodes has to be combined.
        std::vector<int> present;
        std::vector<int> absent;
        int status;
    } cases[] = {
        {"one site", stanza("ORVEXsite", {{"name", "siteA"}}) + info, good_pvs, "", {7639}, {7642, 7640}, 0},
        {"no producer: every mirrored group warns", sites + info, "", "", {7642}, {7644}, 0},
        {"PVLIST missing on a node ends the check", sites + info, good_pvs, "junk\n", {7640}, {7642, 7644}, 1},
        {"too many physical volumes", sites + info, many, "", {7641, 7642}, {}, 1},
        {"one partition on one site", sites + info,
         good_pvs + "VGNAME=vg1\nLVNAME=lv1\np1 pvA pvB\np2 pvA pvA\np3 pvA\nLVNAME_END\nVGNAME_END\n", "", {7643}, {7644}, 0},
        {"a group without logical volumes", sites + info, good_pvs + "VGNAME=vg1\nVGNAME_END\n", "", {7644}, {7643}, 0},
        {"copies on both sites", sites + info,
         good_pvs, "PVLIST\nPVLIST_END\nVGNAME=vg1\nLVNAME=lv1\np1 pvB pvA\nLVNAME_END\nVGNAME_END\n", {}, {7643, 7644, 7642}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = three_nodes();
        r.config += k.config;
        r.nodes[0].results[COLLECTOR_CUSTOM_LVM_MIRROR].bytes = k.node1;
        r.nodes[1].results[COLLECTOR_CUSTOM_LVM_MIRROR].bytes = k.node2;
        r.rows = {kRow73};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.status) << o.err;
        // Turns a message number into the count of its text in the errors. A number missing from
        // the table makes at() throw, so a new case with a new number also needs an entry there.
        auto has = [&](int id) {
            static const std::map<int, const char *> marks = {
                {7639, "only one site were defined"},  {7640, "Incorrect data returned from node node2"},
                {7641, "exceeded limit of 8192"},      {7642, "The volume group vg1, which has Cross-Site"},
                {7643, "The logical volume lv1 in vg1"}, {7644, "Volume group vg1 was configured for Cross-Site"}};
            return count_of(o.err, marks.at(id));
        };
        // Present means exactly once, so a warning repeated per node or per partition fails the
        // test.
        for (int id : k.present) EXPECT_EQ(has(id), 1u) << id << "\n" << o.err;
        for (int id : k.absent) EXPECT_EQ(has(id), 0u) << id << "\n" << o.err;
    }
}

// ---- row 79 and collector 70 --------------------------------------------

TEST(OemRows, MethodsAndGroups) {
    // The first method carries an argument, but messages and collector lines name just the path
    // before it. The second uses the default command QPOOLON, which is no file, so it must never
    // be reported as missing.
    const std::string vgon = "/usr/local/oem/vgon";
    const std::string oem = stanza("ORVEXoemvolumegroup", {{"name", "ovg1"}, {"type", "T1"}}) +
                            stanza("ORVEXoemvgmethods", {{"type", "T1"}, {"name", "STATUS"}, {"command", vgon + " -s"}}) +
                            stanza("ORVEXoemvgmethods", {{"type", "T1"}, {"name", "ONLINE"}, {"command", "QPOOLON"}});
    // This line describes a runnable copy. Cases change one node's flags or checksum, or leave the
    // line out, and keep the other nodes at this value.
    const std::string line = vgon + ":Y:Y:111\n";
    // A missing method, wrong permissions and a malformed line are errors, but different contents
    // are a warning with status 0. There node2 has checksum 222 against 111, and the message lists
    // node2 and then node1. In the file system case rg2 has order 0 and is told to set one, while
    // rg1 with order 1 is not. The shared /oemfs is the second error, so the status is 2.
    struct Case {
        const char *what;
        std::string extra, n1, n2, n3;
        std::vector<std::string> present, absent;
        int status;
    } cases[] = {
        {"missing on node3", "", line, line, "",
         {"The following OEM Volume Group methods do not exist on Node node3. Please copy this method to Node node3,"},
         {"node1. Please", "QPOOLON", "differs"}, 1},
        {"different contents", "", line, vgon + ":Y:Y:222\n", line,
         {"WARNING: Warning: OEM Volume Group method: /usr/local/oem/vgon differs on the following nodes:\nnode2\nnode1\n"},
         {"do not exist"}, 0},
        {"no permission on node2", "", line, vgon + ":N:N:111\n", line,
         {"ERROR: OEM Volume Group method /usr/local/oem/vgon on Node node2 has incorrect permissions."}, {}, 1},
        {"a malformed line", "", line, "garbage\n", line, {"Bad data format from node: node2"}, {}, 1},
        {"file system without serial order, shared file system",
         stanza("ORVEXoemfilesystem", {{"name", "/oemfs"}, {"type", "F1"}}) + group_row("rg1", "node1", 1) +
             group_row("rg2", "node1", 0) + resource_row("rg1", "OEM_FILESYSTEM", "/oemfs") +
             resource_row("rg2", "OEM_FILESYSTEM", "/oemfs") + resource_row("rg2", "OEM_FILESYSTEM", "ALL"),
         line, line, line,
         {"processing order for resource group rg2 or remove the OEM Filesystems",
          "Resource Group 'rg1' (OHN) and Resource Group 'rg2' (OHN) share same Filesystem '/oemfs'"},
         {"resource group rg1 or remove"}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = three_nodes();
        r.config += oem + k.extra;
        r.nodes[0].results[COLLECTOR_CUSTOM_OEM_METHODS].bytes = k.n1;
        r.nodes[1].results[COLLECTOR_CUSTOM_OEM_METHODS].bytes = k.n2;
        r.nodes[2].results[COLLECTOR_CUSTOM_OEM_METHODS].bytes = k.n3;
        r.rows = {kRow79};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.status) << o.err;
        // Each expected text must appear exactly once, so a finding repeated for every node or
        // every method using the same path would fail.
        for (const std::string &p : k.present) EXPECT_EQ(count_of(o.err, p), 1u) << p << "\n" << o.err;
        for (const std::string &a : k.absent) EXPECT_EQ(o.err.find(a), std::string::npos) << a << "\n" << o.err;
    }
}

// This covers the node's side of the same check: the collector looks at real files and writes the
// lines that the row above reads. Changing a file's owner to another user needs root, so the test
// has to run as root.
TEST(OemCollectors, MethodLines) {
    const std::string dir = scratch_path("oemtest");
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The owners and modes mirror the runnable table above: 0654 counts as runnable for owner 0
    // although the owner's own bit is missing, while 0644 is not runnable for either owner.
    struct File {
        const char *name;
        mode_t mode;
        uid_t uid;
    } files[] = {{"root644", 0644, 0}, {"root654", 0654, 0}, {"user700", 0700, 65534}, {"user644", 0644, 65534}};
    CheckRun r = three_nodes();
    for (const File &f : files) {
        std::string p = dir + "/" + f.name;
        // The name is written into the file so that the contents differ from one method to the
        // next.
        write_file(p, std::string("#!/bin/sh\n# ") + f.name + "\n");
        ASSERT_EQ(chown(p.c_str(), f.uid, 0), 0);
        ASSERT_EQ(chmod(p.c_str(), f.mode), 0);
        // The trailing argument must not become part of the path, neither when the file is looked
        // up nor in the line written for it.
        r.config += stanza("ORVEXoemvgmethods", {{"type", "T"}, {"name", f.name}, {"command", p + " arg"}});
    }
    // Neither of these two methods may produce a line: MOUNT is the default command for ONLINE,
    // and the other names a file that does not exist.
    r.config += stanza("ORVEXoemfsmethods", {{"type", "F"}, {"name", "ONLINE"}, {"command", "MOUNT"}}) +
                stanza("ORVEXoemfsmethods", {{"type", "F"}, {"name", "x"}, {"command", dir + "/missing"}});
    r.body = [](global_data *) {
        xml_MondraData d = {};
        collect_oem_methods(COLLECTOR_CUSTOM_OEM_METHODS, &d);
        std::printf("<%s>\n", d.data ? d.data : "");
        free(d.data);
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    std::vector<std::string> lines;
    // The body wraps the collector's text in angle brackets, so it can be cut out of whatever else
    // the run prints.
    size_t at = o.out.find('<');
    ASSERT_NE(at, std::string::npos) << o.out;
    std::string text = o.out.substr(at + 1, o.out.find('>', at) - at - 1);
    // Only pieces that end in a newline are collected, so an unfinished last line would lower the
    // count checked next.
    for (size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(text.substr(s, e - s));
    // Six methods are configured and four lines are expected, one for each file that exists.
    ASSERT_EQ(lines.size(), 4u) << text;
    // Both flags carry the same letter in each line, and the order is that of the files table,
    // which is also the order of the configuration.
    const char *flags[] = {":N:N:", ":Y:Y:", ":Y:Y:", ":N:N:"};
    for (size_t i = 0; i < 4; ++i) {
        // Searching backwards from position 0 can match just at the start, so this tests that the
        // line begins with the path and its flags.
        EXPECT_EQ(lines[i].rfind(dir + "/" + files[i].name + flags[i], 0), 0u) << lines[i];
        // The checksum is what follows the last ':'. Its value is not fixed here; it must merely
        // be present and consist of digits.
        std::string sum = lines[i].substr(lines[i].rfind(':') + 1);
        EXPECT_FALSE(sum.empty());
        EXPECT_EQ(sum.find_first_not_of("0123456789"), std::string::npos) << sum;
    }
    fs::remove_all(dir);
}

}  // namespace
