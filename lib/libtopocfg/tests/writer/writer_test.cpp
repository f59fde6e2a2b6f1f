// The definition writer against real repositories: load, edit, write, load
// again; refusals and failures that must leave every class file as it was;
// the resource-group rows; a writer killed at each point of its commit.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include "cl_resgroup.h"
#include "cldef_print.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "clwritecf.h"
#include "dbprint.h"
#include "fixture_repo.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

const char *kHosts =
    "192.0.2.11 nodea_boot1\n192.0.2.12 nodeb_boot1\n192.0.2.13 nodeb_boot1b\n"
    "192.0.2.100 app_svc\n192.0.2.51 nodea_pers\n"
    "198.51.100.11 nodea_boot2\n198.51.100.12 nodeb_boot2\n198.51.101.32 nodeb_stby2\n"
    "198.51.100.40 db_svc\n198.51.100.41 db_svc2\n192.0.2.21 nodea_renamed\n";

// Every file of the repository with its bytes.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) {
            files[e.path().string()] = "<dir>";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        files[fs::relative(e.path(), dir).string()] = s.str();
    }
    return files;
}

struct Written {
    int rc = 0;
    std::string messages;
};

Written write(CDnode *cd, char **net) {
    Written w;
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    testing::internal::CaptureStderr();
    w.rc = cl_write_config(cd, net);
    w.messages = testing::internal::GetCapturedStderr();
    dbprint_exit();
    return w;
}

std::string loaded_text() {
    Load l;
    run_load(l, parse_config_file);
    EXPECT_GE(l.rc, 0) << l.messages;
    return cldef_format(l.cd, l.net);
}

std::vector<ORVEXresource> resources() {
    int count = 0;
    auto *r = static_cast<ORVEXresource *>(get_objects(&ORVEXresource_CLASS, nullptr, &count));
    std::vector<ORVEXresource> v(r, r + count);
    std::free(r);
    return v;
}

std::vector<ORVEXgroup> groups() {
    int count = 0;
    auto *g = static_cast<ORVEXgroup *>(get_objects(&ORVEXgroup_CLASS, nullptr, &count));
    std::vector<ORVEXgroup> v(g, g + count);
    std::free(g);
    return v;
}

class Writer : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\n";
        std::ofstream("/etc/hosts") << kHosts;
        unsetenv(VYR_ENV_INJECT_FAIL);
        ASSERT_EQ(vyr_create_class(&ORVEXgroup_CLASS), 0);
        ASSERT_TRUE(repo.add(read_fixture("two_nodes.stanza")));
    }

    IFSnode *find(CDnode *cd, const char *node, const char *label) {
        for (int n = 0; n < cd->cd_nnodes; ++n) {
            MDnode &m = cd->cd_md[n];
            if (std::strcmp(m.md_name, node) != 0) continue;
            for (int j = 0; j < m.md_nnets; ++j)
                for (IFSnode **h : {m.md_boot_ifs, m.md_stby_ifs, m.md_svc_ifs, m.md_persistent_ifs})
                    for (IFSnode *r = h[j]; r != nullptr; r = r->ifs_next)
                        if (std::strcmp(r->ifs_name, label) == 0) return r;
        }
        return nullptr;
    }

    FixtureRepo repo;
};

TEST_F(Writer, RoundTripKeepsTheDefinition) {
    std::string before = loaded_text();
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0) << l.messages;
    Written w = write(l.cd, l.net);
    ASSERT_GE(w.rc, 0) << w.messages;
    EXPECT_EQ(loaded_text(), before);
    // Nothing of the staging is left in the repository.
    for (const auto &e : fs::directory_iterator(repo.repo()))
        EXPECT_NE(e.path().filename().string().rfind(".clwrite", 0), 0u) << e.path();
    // Unchanged resource rows keep their objects.
    std::vector<ORVEXresource> r = resources();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]._id, 1);
    EXPECT_EQ(r[2]._id, 3);
}

// One edit of the loaded definition and what the next load shows.
struct Edit {
    const char *name;
    std::function<void(CDnode *, char **&, Writer *)> apply;
    std::vector<std::string> present, absent;
};

class Edits : public Writer, public testing::WithParamInterface<Edit> {
public:
    using Writer::find;
};

TEST_P(Edits, ReachTheRepository) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0) << l.messages;
    GetParam().apply(l.cd, l.net, this);
    Written w = write(l.cd, l.net);
    ASSERT_GE(w.rc, 0) << w.messages;
    std::string after = loaded_text();
    for (const std::string &s : GetParam().present) EXPECT_NE(after.find(s), std::string::npos) << s << "\n" << after;
    for (const std::string &s : GetParam().absent) EXPECT_EQ(after.find(s), std::string::npos) << s << "\n" << after;
}

IFSnode *unlink_label(IFSnode **head, const char *label) {
    for (IFSnode **link = head; *link != nullptr; link = &(*link)->ifs_next)
        if (std::strcmp((*link)->ifs_name, label) == 0) {
            IFSnode *r = *link;
            *link = r->ifs_next;
            r->ifs_next = nullptr;
            return r;
        }
    return nullptr;
}

const Edit kEdits[] = {
    {"RenameInterface",
     [](CDnode *cd, char **&, Writer *t) {
         std::strcpy(static_cast<Edits *>(t)->find(cd, "nodea", "nodea_boot1")->ifs_name, "nodea_renamed");
     },
     {"boot nodea_renamed addr=192.0.2.21"},
     {"nodea_boot1"}},
    {"RemoveStandby",
     [](CDnode *cd, char **&, Writer *) { ASSERT_NE(unlink_label(&cd->cd_md[1].md_stby_ifs[1], "nodeb_stby2"), nullptr); },
     {"nodeb_boot2"},
     {"nodeb_stby2"}},
    {"AddInterface",
     [](CDnode *cd, char **&, Writer *t) {
         IFSnode *r = IFSnew();
         *r = *static_cast<Edits *>(t)->find(cd, "nodeb", "nodeb_boot1");
         std::strcpy(r->ifs_name, "nodeb_boot1b");
         std::strcpy(r->ifs_interfacename, "eth3");
         r->ifs_next = cd->cd_md[1].md_boot_ifs[0];
         cd->cd_md[1].md_boot_ifs[0] = r;  // released with the process
     },
     {"boot nodeb_boot1b addr=192.0.2.13", "boot nodeb_boot1 addr=192.0.2.12"},
     {}},
    {"RemoveServiceLabel",
     [](CDnode *cd, char **&, Writer *) { ASSERT_NE(unlink_label(&cd->cd_md[0].md_svc_ifs[1], "db_svc"), nullptr); },
     {},
     {"db_svc"}},
    {"AddNetworkWithoutInterfaces",
     [](CDnode *cd, char **&, Writer *) {
         auto *n = static_cast<HA_Network *>(std::calloc(1, sizeof(HA_Network)));
         std::strcpy(n->name, "net_ether_09");
         std::strcpy(n->attr, "public");
         n->network_id = 9;
         std::strcpy(n->nimname, "ether");
         std::strcpy(n->netmask, "255.255.255.0");
         HA_Network **tail = &cd->list_of_networks;
         while (*tail != nullptr) tail = &(*tail)->next;
         *tail = n;
     },
     {"network net_ether_09 attr public id 9 global \"\" nim ether/0"},
     {}},
    {"RemoveNetwork",
     [](CDnode *cd, char **&, Writer *) {
         for (int n = 0; n < cd->cd_nnodes; ++n) {
             MDnode &m = cd->cd_md[n];
             m.md_svc_ifs[2] = m.md_boot_ifs[2] = m.md_stby_ifs[2] = m.md_persistent_ifs[2] = nullptr;
         }
         for (HA_Network **link = &cd->list_of_networks; *link != nullptr; link = &(*link)->next)
             if (std::strcmp((*link)->name, "net_rs232_01") == 0) {
                 HA_Network *gone = *link;
                 *link = gone->next;
                 std::free(gone);
                 break;
             }
         removednetwork = 1;
     },
     {"net_ether_02"},
     {"net_rs232_01", "tty0"}},
};

INSTANTIATE_TEST_SUITE_P(Writer, Edits, testing::ValuesIn(kEdits),
                         [](const testing::TestParamInfo<Edit> &i) { return std::string(i.param.name); });

// Writes that are refused leave every class file byte for byte.
struct Refusal {
    const char *name;
    std::function<void(CDnode *)> apply;
    const char *message;
};

class Refusals : public Writer, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheRepositoryAsItWas) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0) << l.messages;
    auto before = snapshot(repo.repo());
    GetParam().apply(l.cd);
    Written w = write(l.cd, l.net);
    EXPECT_EQ(w.rc, -1);
    EXPECT_NE(w.messages.find(GetParam().message), std::string::npos) << w.messages;
    EXPECT_EQ(snapshot(repo.repo()), before);
}

const Refusal kRefusals[] = {
    {"NoClusterName", [](CDnode *cd) { cd->cd_name[0] = '\0'; }, "Error: There is no name for the cluster\n"},
    {"NegativeClusterId", [](CDnode *cd) { cd->cd_id = -1; },
     "Error: Cluster id -1 must be greater than or equal to 0.\n"},
    {"StandbyWithHardwareAddress",
     [](CDnode *cd) { std::strcpy(cd->cd_md[1].md_stby_ifs[1]->ifs_haddr, "0a:00:00:00:00:01"); },
     "Error: Communication Interface nodeb_stby2 cannot have a hardware address.\n"},
    {"LabelNoLongerResolves", [](CDnode *cd) { std::strcpy(cd->cd_md[1].md_boot_ifs[0]->ifs_name, "nodeb_gone"); },
     "Error: Address not found for nodeb_gone.\n"},
    {"TwoServiceLabelsOnSerial",
     [](CDnode *cd) {
         IFSnode *dev = cd->cd_md[0].md_svc_ifs[2];
         IFSnode *second = IFSnew();
         *second = *dev;
         std::strcpy(second->ifs_name, "nodea_tty1");
         std::strcpy(second->ifs_addr, "/dev/tty1");
         dev->ifs_next = second;
     },
     "Error: Multiple service labels on serial network net_rs232_01\n"},
};

INSTANTIATE_TEST_SUITE_P(Writer, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// The writer reads the host file once; the address it stores for a label is
// the one the resolver itself gives: first line naming it, aliases and case
// alike, comments skipped, IPv6 loopback and mapped addresses as IPv4.
TEST_F(Writer, LabelAddressesAreTheResolversAnswers) {
    std::ofstream("/etc/hosts", std::ios::app)
        << "fe80::1 nodea_alias nodea_mapped\n::ffff:192.0.2.41 nodea_mapped\n# 192.0.2.77 nodea_alias\n"
           "192.0.2.31 other NODEA_Alias # trailing\n192.0.2.32 nodea_alias\n::1 nodea_alias\n";
    for (const char *label : {"nodea_alias", "nodea_mapped"}) {
        SCOPED_TRACE(label);
        const hostent *h = gethostbyname(label);
        ASSERT_NE(h, nullptr);
        char want[INET_ADDRSTRLEN] = "";
        ASSERT_NE(inet_ntop(AF_INET, h->h_addr_list[0], want, sizeof want), nullptr);
        Load l;
        run_load(l, parse_config_file);
        ASSERT_GE(l.rc, 0) << l.messages;
        IFSnode *r = find(l.cd, "nodea", "nodea_boot1");
        if (r == nullptr) r = find(l.cd, "nodea", "nodea_alias");
        ASSERT_NE(r, nullptr);
        std::strcpy(r->ifs_name, label);
        Written w = write(l.cd, l.net);
        ASSERT_GE(w.rc, 0) << w.messages;
        const std::string text = loaded_text();
        EXPECT_NE(text.find(std::string("boot ") + label + " addr=" + want), std::string::npos) << want << "\n" << text;
    }
}

TEST_F(Writer, PlaceholderDefinitionIsRefused) {
    CDnode placeholder{};
    placeholder.cd_id = -1;
    auto before = snapshot(repo.repo());
    EXPECT_EQ(write(&placeholder, nullptr).rc, -1);
    EXPECT_EQ(snapshot(repo.repo()), before);
}

TEST_F(Writer, PrivateInterfaceOnPublicNetworkBecomesPublicWithWarning) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    IFSnode *r = find(l.cd, "nodeb", "nodeb_boot1");
    r->ifs_attr = static_cast<uint8_t>((r->ifs_attr & ~IFS_ATTR_NETTYPE) | IFS_ATTR_PRIVATE);
    Written w = write(l.cd, l.net);
    EXPECT_EQ(w.rc, 1);
    EXPECT_NE(w.messages.find("Warning: Setting network attribute on nodeb_boot1 to public\n"), std::string::npos)
        << w.messages;
    EXPECT_NE(loaded_text().find("boot nodeb_boot1 addr=192.0.2.12 attr=0x12"), std::string::npos);
}

TEST_F(Writer, HomeNodeLabelMovesToItsHomeNode) {
    // rg_db starts on its home node; make nodeb the home node.
    ASSERT_EQ(del_objects(&ORVEXgroup_CLASS, "group = rg_db"), 0);
    ASSERT_TRUE(repo.add("ORVEXgroup:\n\tgroup = rg_db\n\tnodes = \"nodeb nodea\"\n\tstartup_pref = OHN\n"));
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    Written w = write(l.cd, l.net);
    ASSERT_GE(w.rc, 0) << w.messages;
    std::string after = loaded_text();
    EXPECT_NE(after.find("service db_svc addr=198.51.100.40 attr=0x05"), std::string::npos) << after;
    EXPECT_EQ(find(l.cd, "nodea", "db_svc"), nullptr);
    ASSERT_NE(find(l.cd, "nodeb", "db_svc"), nullptr);
    // The shared label of the group that runs everywhere stays shared.
    EXPECT_NE(after.find("service app_svc addr=192.0.2.100 attr=0x46"), std::string::npos) << after;
}

TEST_F(Writer, ResourceRowsAreRemovedByObjectNotByValue) {
    // Values that a criterion built from text would widen: blanks, quotes,
    // wildcard, and the same values in a group that stays.
    const char *values[] = {"*", "a b", "x' OR name = 'y", "/data/my files"};
    std::string stanzas = "ORVEXgroup:\n\tgroup = rg_gone\n\tnodes = nodea\n\tstartup_pref = OHN\n";
    int id = 10;
    for (const char *v : values) {
        std::string q = v;
        for (size_t p = 0; (p = q.find('"', p)) != std::string::npos; p += 2) q.insert(p, "\"");
        stanzas += "ORVEXresource:\n\tgroup = rg_gone\n\tname = FILESYSTEM\n\tvalue = \"" + q + "\"\n\tid = " +
                   std::to_string(id++) + "\n";
        stanzas += "ORVEXresource:\n\tgroup = rg_db\n\tname = FILESYSTEM\n\tvalue = \"" + q + "\"\n\tid = " +
                   std::to_string(id++) + "\n";
    }
    ASSERT_TRUE(repo.add(stanzas));
    ASSERT_EQ(readResGroupData(), 0);
    // The group goes; its rows go with it at the next write.
    ASSERT_EQ(del_objects(&ORVEXgroup_CLASS, "group = rg_gone"), 0);
    std::vector<ORVEXresource> before = resources();

    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    // The loaded tables still hold rg_gone: drop it as a removal would.
    for (int i = 0; i < groupTable.rows; ++i) {
        auto *g = static_cast<GroupType *>(groupTable.base);
        if (std::strcmp(g[i].group, "rg_gone") == 0) {
            g[i] = g[groupTable.rows - 1];
            resize_Table(&groupTable, groupTable.rows - 1, TableType_Group);
            break;
        }
    }
    // A renamed label gives a new row above the highest id.
    updateGroupXResourceTableValue("db_svc", "db_svc2");
    std::strcpy(find(l.cd, "nodea", "db_svc")->ifs_name, "db_svc2");
    Written w = write(l.cd, l.net);
    ASSERT_GE(w.rc, 0) << w.messages;
    EXPECT_NE(w.messages.find("Resource Group rg_gone has been removed, removing resource"), std::string::npos);

    std::vector<ORVEXresource> after = resources();
    std::map<int, ORVEXresource> by_id;
    for (const ORVEXresource &r : after) by_id[r._id] = r;
    for (const ORVEXresource &r : before) {
        bool keep = std::strcmp(r.group, "rg_gone") != 0 && std::strcmp(r.value, "db_svc") != 0;
        EXPECT_EQ(by_id.count(r._id), keep ? 1u : 0u) << r.group << " " << r.value;
        if (keep) {
            EXPECT_STREQ(by_id[r._id].value, r.value);
        }
    }
    int32_t highest = 0;
    for (const ORVEXresource &r : before) highest = std::max(highest, r.id);
    bool renamed = false;
    for (const ORVEXresource &r : after)
        if (std::strcmp(r.value, "db_svc2") == 0) {
            renamed = true;
            EXPECT_EQ(r.id, highest + 1);
        }
    EXPECT_TRUE(renamed);
}

TEST_F(Writer, GroupNodeListsFollowTheTables) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    ASSERT_EQ(readResGroupData(), 0);
    EXPECT_EQ(updateGroupXNodeTable("nodeb", "nodez"), 0);
    EXPECT_EQ(updateGroupXNodeTable("nobody", "x"), -1);
    Written w = write(l.cd, l.net);
    ASSERT_GE(w.rc, 0) << w.messages;
    // nodez is no node of the definition: the validation drops it again.
    EXPECT_NE(w.messages.find("Node nodez has been removed, removing it from resource group rg_app.\n"),
              std::string::npos);
    std::vector<ORVEXgroup> g = groups();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_STREQ(g[0].group, "rg_app");
    EXPECT_STREQ(g[0].nodes, "nodea");
    EXPECT_STREQ(g[1].nodes, "nodea");
}

TEST_F(Writer, FailedResourceLoadWritesNothing) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    auto before = snapshot(repo.repo());
    setenv(VYR_ENV_INJECT_FAIL, "read:ORVEXresource", 1);
    Written w = write(l.cd, l.net);
    unsetenv(VYR_ENV_INJECT_FAIL);
    EXPECT_EQ(w.rc, -1);
    EXPECT_EQ(snapshot(repo.repo()), before);
    // A later load succeeds and the write goes through with every row.
    Written again = write(l.cd, l.net);
    EXPECT_GE(again.rc, 0) << again.messages;
    EXPECT_EQ(resources().size(), 3u);
    EXPECT_STREQ(groups()[0].nodes, "nodea nodeb");
}

TEST_F(Writer, MissingGroupClassFailsTheWriteWithItsMessage) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    ASSERT_TRUE(fs::remove(fs::path(repo.repo()) / "ORVEXgroup"));
    auto before = snapshot(repo.repo());
    Written w = write(l.cd, l.net);
    EXPECT_EQ(w.rc, -1);
    EXPECT_NE(w.messages.find("Cannot vyr_get_list ORVEXgroup\n"), std::string::npos) << w.messages;
    EXPECT_EQ(snapshot(repo.repo()), before);
}

// A failure injected at any database call either refuses the whole write
// or changes nothing that the write would not have changed.
class Injected : public Writer, public testing::WithParamInterface<const char *> {};

TEST_P(Injected, LosesNothing) {
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    std::string expected = cldef_format(l.cd, l.net);
    auto before = snapshot(repo.repo());
    setenv(VYR_ENV_INJECT_FAIL, GetParam(), 1);
    Written w = write(l.cd, l.net);
    unsetenv(VYR_ENV_INJECT_FAIL);
    if (w.rc < 0) {
        EXPECT_EQ(snapshot(repo.repo()), before) << w.messages;
    } else {
        EXPECT_EQ(loaded_text(), expected);
        EXPECT_EQ(resources().size(), 3u);
        EXPECT_EQ(groups().size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Writer, Injected,
                         testing::Values("read:ORVEXgroup", "rm:ORVEXgroup", "add:ORVEXgroup", "read:ORVEXresource",
                                         "rm:ORVEXresource", "add:ORVEXresource", "read:ORVEXcluster",
                                         "rm:ORVEXcluster", "add:ORVEXcluster", "read:ORVEXnetwork",
                                         "rm:ORVEXnetwork", "add:ORVEXnetwork", "rm:ORVEXadapter",
                                         "add:ORVEXadapter", "read:ORVEXnim", "open:*", "create:*"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             for (char &c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

// A writer killed at a point of its commit: before the commit point the
// repository is as it was; after it the next load completes the write.
class Killed : public Writer, public testing::WithParamInterface<const char *> {};

TEST_P(Killed, WriteIsAllOrNothing) {
    std::string old_text = loaded_text();
    Load l;
    run_load(l, parse_config_file);
    ASSERT_GE(l.rc, 0);
    std::strcpy(find(l.cd, "nodea", "nodea_boot1")->ifs_name, "nodea_renamed");
    auto before = snapshot(repo.repo());
    pid_t pid = fork();
    if (pid == 0) {
        setenv(CL_ENV_WRITE_CRASH_AT, GetParam(), 1);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 2);
        cl_write_config(l.cd, l.net);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the crash hook was not reached";
    bool committed = std::string(GetParam()) != "staged";
    vyr_terminate();
    // The load itself completes a committed write or discards an
    // uncommitted one: it never sees a mix of old and new classes.
    std::string after = loaded_text();
    if (!committed) {
        EXPECT_EQ(snapshot(repo.repo()), before);
    }
    if (committed) {
        EXPECT_NE(after.find("nodea_renamed"), std::string::npos);
        EXPECT_EQ(after.find("nodea_boot1"), std::string::npos);
    } else {
        EXPECT_EQ(after, old_text);
    }
    EXPECT_EQ(resources().size(), 3u);
    EXPECT_EQ(groups().size(), 2u);
    ASSERT_EQ(readResGroupData(), 0);
    Written w = write(l.cd, l.net);  // the next write cleans up what is left
    EXPECT_GE(w.rc, 0) << w.messages;
    for (const auto &e : fs::directory_iterator(repo.repo()))
        EXPECT_NE(e.path().filename().string().rfind(".clwrite", 0), 0u) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Writer, Killed, testing::Values("staged", "journal", "rename:1", "rename:3", "rename:5"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             for (char &c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

}  // namespace
