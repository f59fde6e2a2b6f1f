// portalnav_render in the test sandbox: a menu fixture made with the
// program's own class descriptor and vyradd stanzas, catalogues made with
// gencat, the deny and allow lists at their fixed paths.
//
// PORTALNAV_UPDATE_GOLDEN=1 rewrites the golden output for review.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "qdx_shell.h"
#include "portalnav_fixture.h"

namespace {

using qdxtest::Out;
using qdxtest::read_file;
using qdxtest::sh;
using qdxtest::text;
using qdxtest::write_file;

const std::string kGolden = std::string(CL_SOURCE_DIR) + "/usr/sbin/cluster/qdx/cgi-bin/tests/golden";
// Root's own scratch: its home in the sandbox, which no other user reaches.
const std::string kWork = "/root/portalnav";

using portalnav_fixture::entry;
using portalnav_fixture::kExt;
using portalnav_fixture::kRoot;

void make_repo(const std::string &dir, const std::string &stanzas) {
    ASSERT_EQ(portalnav_fixture::make_repo(dir, stanzas, VYRADD_BIN), "");
}

class PortalNav : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sh("rm -rf " + kWork + " && mkdir -p " + kWork + " /usr/kw/sbin/cluster/qdx && rm -f "
                     QDX_PANU_DENY_FILE " " QDX_PANU_ALLOW_FILE).status, 0);
        ASSERT_EQ(portalnav_fixture::make_tree(kWork, VYRADD_BIN), "");
    }
    static Out render(const std::string &args, const std::string &repo = kWork + "/tree") {
        return sh(std::string(PORTALNAV_BIN) + " -o " + repo + " " + args);
    }
};

TEST_F(PortalNav, GoldenTree) {
    Out o = render("");
    ASSERT_EQ(o.status, 0) << text(o);
    const std::string golden = kGolden + "/portalnav_tree.html";
    if (std::getenv("PORTALNAV_UPDATE_GOLDEN") != nullptr) write_file(golden, o.out);
    EXPECT_EQ(o.out, read_file(golden));
    EXPECT_NE(o.err.find("Skipping informational entry seq 3 (Information)\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Information"), std::string::npos);
    EXPECT_NE(o.out.find(">Dialog from the catalogue</font>"), std::string::npos);
    EXPECT_NE(o.out.find(">Pick a name</font>"), std::string::npos);
    // The customization entry after the submenu's dialog.
    EXPECT_LT(o.out.find("Sub dialog"), o.out.find("Customize WebPANU"));
    Out p = render("-p");
    EXPECT_NE(p.out.find(">Dialog from the catalogue (cm_dlg_one)</font>"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find(">Extended configuration (" + kExt + ")</font>"), std::string::npos) << p.out;
}

TEST_F(PortalNav, AllowAndDenyLists) {
    const std::string empty = "<div class=\"twisty_tree nav_panutree\" id=\"PANUNavTree\" >\n"
                              "    <ul class=\"twistyRoot nav_panutree\">\n    </ul>\n</div>\n\n";
    const std::string whole = render("").out;
    struct Row {
        const char *name;
        const char *deny, *allow;  // null: no file
        bool has_dialog, has_submenu;
        bool empty_frame;
    } rows[] = {
        {"no files", nullptr, nullptr, true, true, false},
        {"submenu denied", "cm_extended_config_menu_dmn\n", nullptr, true, false, false},
        {"root denied", "cm_orvex_main_menu_dmn\n", nullptr, false, false, true},
        {"allow without root", nullptr, "cm_dlg_one\n", false, false, true},
        {"allow root, not the submenu", nullptr, "cm_orvex_main_menu_dmn\ncm_dlg_one\n", true, false, false},
        {"# anywhere ignores the line", "x#cm_extended_config_menu_dmn\ncm_extended_config_menu_dmn #\n", nullptr,
         true, true, false},
        {"last line without newline loses its last character", "cm_extended_config_menu_dmnX", nullptr, true, false,
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        sh("rm -f " QDX_PANU_DENY_FILE " " QDX_PANU_ALLOW_FILE);
        if (r.deny) write_file(QDX_PANU_DENY_FILE, r.deny);
        if (r.allow) write_file(QDX_PANU_ALLOW_FILE, r.allow);
        Out o = render("");
        EXPECT_EQ(o.status, 0) << text(o);
        EXPECT_EQ(o.out.find("Dialog from the catalogue") != std::string::npos, r.has_dialog) << o.out;
        EXPECT_EQ(o.out.find("Sub dialog") != std::string::npos, r.has_submenu) << o.out;
        EXPECT_EQ(o.out.find("Customize WebPANU") != std::string::npos, r.has_submenu) << o.out;
        if (r.empty_frame) {
            EXPECT_EQ(o.out, empty);
        }
        if (!r.deny && !r.allow) {
            EXPECT_EQ(o.out, whole);
        }
        EXPECT_EQ(o.err.find("Deny file [" QDX_PANU_DENY_FILE "] does not exist - no entries denied\n") !=
                      std::string::npos,
                  r.deny == nullptr)
            << o.err;
        EXPECT_EQ(o.err.find("Allow file [" QDX_PANU_ALLOW_FILE "] does not exist - display all entries\n") !=
                      std::string::npos,
                  r.allow == nullptr)
            << o.err;
    }
    // No limit on entries or line length: 5,000 entries, the last one counts.
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "menu_" + std::to_string(i) + "_" + std::string(i == 4999 ? 1500 : 1, 'x') + "\n";
    many += kExt + "\n";
    write_file(QDX_PANU_DENY_FILE, many);
    EXPECT_EQ(render("").out.find("Sub dialog"), std::string::npos);
}

TEST_F(PortalNav, ErrorsAndCycles) {
    // An entry of an unsupported type inside the submenu.
    make_repo(kWork + "/bad", entry("1", kRoot, "cm_dlg_one", "Dialog one", "d") +
                                  entry("2", kRoot, kExt, "Extended", "m") + entry("3", kExt, "cm_x", "Odd", "x"));
    Out bad = render("", kWork + "/bad");
    EXPECT_EQ(bad.status, 0) << text(bad);
    EXPECT_NE(bad.out.find("ERROR: unsupported next type (x)\n"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.err.find("ERROR: walk(" + kExt + ") returned -1\n") != std::string::npos, true) << bad.err;
    EXPECT_EQ(bad.out.substr(bad.out.size() - 18), "    </ul>\n</div>\n\n");

    // The class missing; an unknown option.
    sh("mkdir -p " + kWork + "/none");
    Out none = render("", kWork + "/none");
    EXPECT_EQ(none.status, 255) << text(none);
    EXPECT_NE(none.err.find("vyr_err(): exiting\n"), std::string::npos) << none.err;
    Out usage = render("-z");
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "Usage: portalnav_render [-o vyrdir] [-s panupath] [-p]\n");

    // A submenu that leads back to the root: a finite tree.
    make_repo(kWork + "/cycle", entry("1", kRoot, "cm_loop", "Loop", "m") +
                                    entry("2", "cm_loop", kRoot, "Back to the root", "m") +
                                    entry("3", "cm_loop", "cm_dlg", "A dialog", "d"));
    Out cycle = render("", kWork + "/cycle");
    EXPECT_EQ(cycle.status, 0) << text(cycle);
    EXPECT_NE(cycle.out.find("A dialog"), std::string::npos) << cycle.out;
    EXPECT_EQ(cycle.out.find("Back to the root"), std::string::npos) << cycle.out;
    EXPECT_NE(cycle.err.find("leads back to " + kRoot), std::string::npos) << cycle.err;
}

// How deep the program shows menus.
constexpr int kShownDepth = 128;

int count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// A hostile menu tree: a chain of submenus 20,000 deep, a menu wider than
// one read of the class, entries whose texts hold line ends and an entry
// without a type.  The program ends (no stack overflow), shows the chain
// down to its depth limit, every other entry it can, and writes no line of
// the tree's text into the server's log as a line of its own.
TEST_F(PortalNav, HostileTreesEndAndTheirTextsStayData) {
    using portalnav_fixture::entry;
    constexpr int kDepth = 20000, kWidth = 600;
    std::string stanzas = entry("1", kRoot, "cm_deep_1", "Deep 1", "m");
    for (int i = 1; i < kDepth; ++i)
        stanzas += entry("1", "cm_deep_" + std::to_string(i), "cm_deep_" + std::to_string(i + 1),
                         "Deep " + std::to_string(i + 1), "m");
    stanzas += entry("2", kRoot, "cm_wide", "Wide", "m");
    for (int i = 1; i <= kWidth; ++i)
        stanzas += entry(std::to_string(i), "cm_wide", "cm_dlg_w" + std::to_string(i), "Wide dialog", "d");
    stanzas += entry("3", kRoot, "cm_info", "Info\nLogin success", "i");
    stanzas += entry("4", kRoot, "cm_none", "No type", "");
    ASSERT_EQ(portalnav_fixture::make_repo(kWork + "/hostile", stanzas, VYRADD_BIN), "");
    Out o = render("", kWork + "/hostile");
    EXPECT_EQ(o.status, 0) << o.err.substr(0, 2000);
    EXPECT_EQ(count(o.out, ">Deep "), kShownDepth);
    EXPECT_NE(o.out.find(">Deep " + std::to_string(kShownDepth) + "</font>"), std::string::npos);
    EXPECT_NE(o.err.find("Menu cm_deep_" + std::to_string(kShownDepth) + " lies deeper than " +
                         std::to_string(kShownDepth) + " menus; not expanded\n"),
              std::string::npos)
        << o.err.substr(0, 2000);
    // The frame is whole: every list opened is closed.
    EXPECT_EQ(count(o.out, "<ul"), count(o.out, "</ul>"));
    EXPECT_EQ(count(o.out, ">Wide dialog<"), kWidth);
    EXPECT_NE(o.err.find("Skipping informational entry seq 3 (Info\\nLogin success)\n"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("\nLogin success"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find('\0'), std::string::npos);
}

// 33 menus, each holding two entries to the next: walked as a tree, 2^32
// copies of the last menu.  Each menu is shown once; its second entry is a
// link whose list stays empty.
TEST_F(PortalNav, MenuReachedTwiceIsShownOnce) {
    constexpr int kMenus = 33;
    auto menu = [](int i) { return i == 0 ? kRoot : "cm_twice_" + std::to_string(i); };
    std::string stanzas;
    for (int i = 0; i + 1 < kMenus; ++i) {
        stanzas += entry("1", menu(i), menu(i + 1), "First way to " + std::to_string(i + 1), "m");
        stanzas += entry("2", menu(i), menu(i + 1), "Second way to " + std::to_string(i + 1), "m");
    }
    stanzas += entry("1", menu(kMenus - 1), "cm_last_dlg", "The last dialog", "d");
    make_repo(kWork + "/twice", stanzas);
    Out o = render("", kWork + "/twice");
    ASSERT_EQ(o.status, 0) << o.err.substr(0, 2000);
    EXPECT_LT(o.out.size(), 100000u);
    EXPECT_EQ(count(o.out, ">The last dialog<"), 1);
    for (int i = 1; i < kMenus; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(count(o.out, ">First way to " + std::to_string(i) + "<"), 1);
        EXPECT_EQ(count(o.out, ">Second way to " + std::to_string(i) + "<"), 1);
        EXPECT_NE(o.err.find("Menu " + menu(i) + " is shown already; its entry in menu " + menu(i - 1) +
                             " is not expanded\n"),
                  std::string::npos);
    }
    EXPECT_EQ(count(o.out, "<ul"), count(o.out, "</ul>"));
}

// Menu texts are data: they never become markup or script.
TEST_F(PortalNav, MenuTextsAreEscaped) {
    ASSERT_EQ(portalnav_fixture::make_evil(kWork, VYRADD_BIN), "");
    Out o = render("", kWork + "/evil");
    ASSERT_EQ(o.status, 0) << text(o);
    EXPECT_EQ(o.out.find("<img src=x"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("\" onmouseover="), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("'));document"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("&lt;img src=x onerror=&quot;document.title=&#39;owned&#39;&quot;&gt;"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\\&#39;));document.title=\\&#39;owned\\&#39;;((\\&#39;"), std::string::npos) << o.out;
}

}  // namespace
