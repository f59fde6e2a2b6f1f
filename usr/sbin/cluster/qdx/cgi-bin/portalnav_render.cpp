// portalnav_render [-o vyrdir] [-s panupath] [-p]
//
// The web front end's navigation tree: the menu tool's menus below one root
// menu as a nested HTML list, read from the class pn_menu_opt, without what
// the deny list names or a non-empty allow list lacks, each label looked up
// in the message catalogue its entry names.  Exit 0 after the fragment (also
// when the walk stopped on an unsupported entry), 255 when the object
// database fails, 1 for a usage error.
//
// Every value from the menu class is escaped for where it stands: HTML text
// and attributes get the HTML escapes; inside a JavaScript string in an
// onclick attribute the string's escapes come first, then the attribute's.
// A value without special characters prints unchanged.
#include <getopt.h>
#include <locale.h>
#include <nl_types.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cluster_paths.h"
#include "log_text.h"
#include "pn_menu_opt.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

// How many menus deep the tree is shown: far beyond any menu tree the tool
// has, and within what a browser nests (each menu adds a list and an item).
constexpr std::size_t kMenuDepthMax = 128;

std::vector<std::string> deny_list, allow_list;
std::vector<std::string> path;      // the menus from the root to the one walked
std::unordered_set<std::string> shown;  // every menu walked so far
bool show_ids = false;

// A line on standard error (the web server's log) whose values come from
// the menu tree or the request: their control characters escaped.
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string line = logtext::format_escaped(format, ap);
    va_end(ap);
    fputs(line.c_str(), stderr);
}

[[noreturn]] void usage() {
    fputs("Usage: portalnav_render [-o vyrdir] [-s panupath] [-p]\n", stderr);
    exit(1);
}

[[noreturn]] void vyr_err() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    fprintf(stderr, "%s\n", text != nullptr ? text : "");
    fputs("vyr_err(): exiting\n", stderr);
    exit(255);
}

std::string html(const char *s) {
    std::string out;
    for (const char *p = s != nullptr ? s : ""; *p != '\0'; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    return out;
}

// A value inside a single-quoted JavaScript string inside an attribute.
std::string js_attr(const char *s) {
    std::string js;
    for (const char *p = s != nullptr ? s : ""; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '\'') {
            js += '\\';
            js += *p;
        } else if (c == '"' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            js += hex;
        } else {
            js += *p;
        }
    }
    return html(js.c_str());
}

// Reads a deny or allow list: lines holding "#" and lines starting with a
// NUL byte are ignored; every other line loses its last character (the
// newline, or the last character of a last line without one).  No limit on
// the number of entries or on a line's length.
void read_list(const char *file, bool deny, std::vector<std::string> *list) {
    struct stat st;
    if (stat(file, &st) != 0) {
        log_line(deny ? "Deny file [%s] does not exist - no entries denied\n"
                             : "Allow file [%s] does not exist - display all entries\n",
                file);
        return;
    }
    log_line(deny ? "Reading entries from deny file [%s]\n" : "Reading entries from allow file [%s]\n", file);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log_line("ERROR: Unknown error while attempting to open %s (errno = %d)\n", file, errno);
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline took the newline; a last line without one loses its last
        // character all the same.
        if (in.eof() && !line.empty()) line.pop_back();
        if (line.find('#') != std::string::npos || (!line.empty() && line[0] == '\0')) continue;
        list->push_back(line);
    }
}

bool is_allowed(const char *id) {
    for (const std::string &d : deny_list)
        if (d == id) return false;
    if (allow_list.empty()) return true;
    for (const std::string &a : allow_list)
        if (a == id) return true;
    return false;
}

// The catalogue of a label; none for a missing or empty name.
nl_catd get_catd(const char *name) {
    if (name == nullptr || name[0] == '\0') return reinterpret_cast<nl_catd>(-1);
    return catopen(name, 0);
}

std::string label(const pn_menu_opt &o) {
    std::string text = o.text != nullptr ? o.text : "";
    nl_catd catd = get_catd(o.text_msg_file);
    if (catd == reinterpret_cast<nl_catd>(-1)) return text;
    const char *msg = catgets(catd, o.text_msg_set, o.text_msg_id, o.text);
    if (msg != nullptr && msg[0] != '\t') text = msg;
    catclose(catd);
    return text;
}

const char kMouse[] = " onMouseOver=\"JavaScript: this.className += ' highlight'; window.status=''; return true;\" "
                      "onMouseOut=\"JavaScript: this.className = this.className.replace(/\\s?highlight/, '');\"";
const char kTopic[] = "&nbsp;<img src=\"modules/navigation/images/topic.gif\" class=\"bullet\" />&nbsp;\n";

void print_link(const char *id, const char *onclick, const std::string &title) {
    printf("<font class=\"nav_panutree\" id=\"%s\" onclick=\"%s\"%s title=\"%s\" >", id, onclick, kMouse,
           title.c_str());
}

void print_label(const pn_menu_opt &o) {
    printf("%s", html(label(o).c_str()).c_str());
    if (show_ids) printf(" (%s)", html(o.next_id).c_str());
    printf("</font>\n");
}

void print_target(const pn_menu_opt &o) {
    const bool dialog = o.next_type[0] == 'd';
    const std::string head = dialog ? "/cgi-bin/qdx_cmd_hdr.cgi?panel_id=" : "/cgi-bin/qdx_name_hdr.cgi?fastpath=true&name=";
    auto query = [&](std::string (*esc)(const char *)) {
        return esc(o.next_id) + "&parent_help_msg_loc=" + esc(o.help_msg_loc) + "&parent_help_msg_set=" +
               esc(o.help_msg_id) + "&parent_help_msg_id=" + esc(o.help_msg_id);
    };
    // The fixed '&' of the query stays as it is in the id; only the values
    // are escaped.
    const std::string id = head + query(html);
    const std::string onclick = "(new Message_PANUSelect('" + head + query(js_attr) + "')).send(); return false;";
    puts("<li class=\"nav_panutree\">");
    fputs(kTopic, stdout);
    print_link(id.c_str(), onclick.c_str(), html(o.text));
    print_label(o);
    puts("</li>");
}

int walk(const std::string &menu);

// A submenu's entry and, nested when `expand`, its menu; the walk's error,
// or 0.
int print_submenu(const pn_menu_opt &o, bool expand) {
    const std::string id = "/cgi-bin/qdx_menu_opt.cgi?name=" + html(o.next_id);
    const std::string onclick =
        "JavaScript: top.MODULES['PANU'].selectItem(event); "
        "parent.ActivityFrame.document.getElementById('ActPANU_IFRAME').src = location.protocol + '//' + "
        "location.host + '/cgi-bin/qdx_menu_opt.cgi?name=" + js_attr(o.next_id) + "';";
    puts("<li class=\"nav_panutree\">");
    puts("<img src=\"modules/navigation/images/plus.gif\" class=\"collapsed\" onclick=\"twisty(this);\" />");
    print_link(id.c_str(), onclick.c_str(), html(o.text));
    print_label(o);
    puts("");
    puts("<ul class=\"collapsed\">");
    int rc = expand ? walk(o.next_id) : 0;
    if (rc != 0) {
        log_line("ERROR: walk(%s) returned %d\n", o.next_id, rc);
        return rc;
    }
    puts("</ul>");
    puts("</li>");
    return 0;
}

int walk(const std::string &menu) {
    listinfo info{};
    const std::string crit = vyr::crit_equal("id", menu);
    auto *list = static_cast<pn_menu_opt *>(vyr_get_list(&pn_menu_opt_CLASS, crit.c_str(), &info, 256, 3));
    if (list == reinterpret_cast<pn_menu_opt *>(-1)) vyr_err();
    path.push_back(menu);
    shown.insert(menu);
    for (int k = 0; list != nullptr && k < info.num; ++k) {
        const pn_menu_opt &o = list[k];
        if (o.text == nullptr || o.text[0] == '\0' || !is_allowed(o.id)) continue;
        switch (o.next_type[0]) {
        case 'i':
            log_line("Skipping informational entry seq %s (%s)\n", o.id_seq_num, o.text);
            break;
        case 'd':
        case 'n':
            if (is_allowed(o.next_id)) print_target(o);
            break;
        case 'm': {
            if (!is_allowed(o.next_id)) break;
            bool ancestor = false;
            for (const std::string &p : path) ancestor = ancestor || p == o.next_id;
            if (ancestor) {
                // The menus should form a tree; a way back is not followed.
                log_line("Menu %s leads back to %s, which is not shown again\n", menu.c_str(), o.next_id);
                break;
            }
            // Each menu is shown once, and no deeper than the limit: a
            // menu reached again, or too deep, is an entry whose own list
            // stays empty (its link still opens it).
            bool expand = true;
            if (shown.count(o.next_id) != 0) {
                log_line("Menu %s is shown already; its entry in menu %s is not expanded\n", o.next_id,
                         menu.c_str());
                expand = false;
            } else if (path.size() >= kMenuDepthMax) {
                log_line("Menu %s lies deeper than %zu menus; not expanded\n", o.next_id, kMenuDepthMax);
                expand = false;
            }
            int rc = print_submenu(o, expand);
            if (rc != 0) return rc;  // the object list stays until the end
            break;
        }
        default: {
            // Shown in the page: a character that is no text (an empty
            // type's NUL, a control character) as its code.
            const unsigned char type = static_cast<unsigned char>(o.next_type[0]);
            if (type > 0x20 && type < 0x7f)
                printf("ERROR: unsupported next type (%s)\n", html(std::string(1, static_cast<char>(type)).c_str()).c_str());
            else
                printf("ERROR: unsupported next type (\\x%02x)\n", type);
            return -1;
        }
        }
    }
    path.pop_back();
    if (menu == QDX_PANU_EXTENDED_MENU) {
        puts("<li class=\"nav_panutree\">");
        fputs(kTopic, stdout);
        print_link("/cgi-bin/qdx_customze.cgi", "(new Message_PANUSelect('/cgi-bin/qdx_customize.cgi')).send(); return false;",
                   "Launch the WebPANU customization tool.");
        puts("Customize WebPANU</font>");
        puts("</li>");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (const char *all = getenv("LC_ALL"); all != nullptr) {
        setlocale(LC_ALL, all);
        setenv("LANG", all, 1);
    } else if (const char *name = setlocale(LC_ALL, ""); name != nullptr) {
        setenv("LANG", name, 1);
    }
    const char *dir = QDX_PANU_VYRDIR;
    std::string root = QDX_PANU_ROOT_MENU;
    opterr = 0;
    int ch;
    while ((ch = getopt(argc, argv, "o:s:p")) != -1) {
        switch (ch) {
        case 'o': dir = optarg; break;
        case 's': root = optarg; break;
        case 'p': show_ids = true; break;
        default: usage();
        }
    }
    char *previous = vyr_set_path(dir);
    if (previous == nullptr || previous == reinterpret_cast<char *>(-1)) vyr_err();
    free(previous);
    read_list(QDX_PANU_DENY_FILE, true, &deny_list);
    read_list(QDX_PANU_ALLOW_FILE, false, &allow_list);
    puts("<div class=\"twisty_tree nav_panutree\" id=\"PANUNavTree\" >");
    puts("    <ul class=\"twistyRoot nav_panutree\">");
    walk(root);
    puts("    </ul>");
    puts("</div>");
    puts("");
    return 0;
}
