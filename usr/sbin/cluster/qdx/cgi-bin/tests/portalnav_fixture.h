// The menu fixture of portalnav_render's tests: repositories made with the
// program's own class descriptor and filled by vyradd stanzas, and a
// catalogue made with gencat.  Used by the node tests and, served by the
// web harness, by the browser cases.
#ifndef PORTALNAV_FIXTURE_H
#define PORTALNAV_FIXTURE_H

#include <cstdlib>
#include <fstream>
#include <string>

#include "cluster_paths.h"
#include "pn_menu_opt.h"
#include "vyr.h"

namespace portalnav_fixture {

inline const std::string kRoot = QDX_PANU_ROOT_MENU, kExt = QDX_PANU_EXTENDED_MENU;

// One entry's stanza.
inline std::string entry(const std::string &seq, const std::string &menu, const std::string &next,
                         const std::string &label, const std::string &type, const std::string &catalogue = "",
                         int msg = 0, const std::string &help_loc = "help.loc", const std::string &help_id = "1001") {
    return "pn_menu_opt:\n\tid_seq_num = \"" + seq + "\"\n\tid = \"" + menu + "\"\n\tnext_id = \"" + next +
           "\"\n\ttext = \"" + label + "\"\n\ttext_msg_file = \"" + catalogue + "\"\n\ttext_msg_set = 1\n"
           "\ttext_msg_id = " + std::to_string(msg) + "\n\tnext_type = \"" + type + "\"\n\talias = \"\"\n"
           "\thelp_msg_id = \"" + help_id + "\"\n\thelp_msg_loc = \"" + help_loc +
           "\"\n\thelp_msg_base = \"\"\n\thelp_msg_book = \"\"\n\n";
}

// A new repository `dir` holding the class and the entries of `stanzas`;
// an empty text, or what failed.
inline std::string make_repo(const std::string &dir, const std::string &stanzas, const std::string &vyradd) {
    if (std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) return "mkdir " + dir;
    char *previous = vyr_set_path(dir.c_str());
    if (previous == reinterpret_cast<char *>(-1)) return "vyr_set_path " + dir;
    std::free(previous);
    if (vyr_create_class(&pn_menu_opt_CLASS) != 0) return "vyr_create_class in " + dir;
    std::ofstream(dir + ".stanza", std::ios::binary) << stanzas;
    if (std::system(("VYRDIR='" + dir + "' " + vyradd + " '" + dir + ".stanza' >/dev/null").c_str()) != 0)
        return "vyradd into " + dir;
    return {};
}

// The catalogue "<work>/nav.cat": set 1, message 1 a label, message 2 a text
// that begins with a tab.
inline std::string make_catalogue(const std::string &work) {
    std::ofstream(work + "/nav.msg", std::ios::binary) << "$set 1\n1 Dialog from the catalogue\n2 \\tTab-led text\n";
    if (std::system(("gencat '" + work + "/nav.cat' '" + work + "/nav.msg'").c_str()) != 0) return "gencat";
    return {};
}

// The fixture tree "<work>/tree": a root menu with a dialog (catalogue
// label), a name selector (tab-led catalogue text), an information entry
// and the extended-configuration submenu holding one dialog.
inline std::string make_tree(const std::string &work, const std::string &vyradd) {
    if (std::string e = make_catalogue(work); !e.empty()) return e;
    const std::string cat = work + "/nav.cat";
    return make_repo(work + "/tree",
                     entry("1", kRoot, "cm_dlg_one", "Dialog one", "d", cat, 1) +
                         entry("2", kRoot, "cm_name_sel", "Pick a name", "n", cat, 2, "names.loc", "1002") +
                         entry("3", kRoot, "cm_info", "Information", "i") +
                         entry("4", kRoot, kExt, "Extended configuration", "m") +
                         entry("5", kExt, "cm_sub_dlg", "Sub dialog", "d", "", 0, "sub.loc", "1005"),
                     vyradd);
}

// "<work>/evil": labels and a help location that would be markup or script.
inline std::string make_evil(const std::string &work, const std::string &vyradd) {
    return make_repo(work + "/evil",
                     entry("1", kRoot, "cm_a", "x\\\" onmouseover=\\\"document.title='owned'", "d") +
                         entry("2", kRoot, "cm_b", "<img src=x onerror=\\\"document.title='owned'\\\">", "n") +
                         entry("3", kRoot, "cm_c", "Help", "d", "", 0, "'));document.title='owned';(('"),
                     vyradd);
}

}  // namespace portalnav_fixture

#endif
