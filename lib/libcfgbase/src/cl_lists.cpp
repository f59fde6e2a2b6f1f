// Snapshot listing, service-label lists, allocation helpers and the line
// tests of stanza files.
#include "cl_lists.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cl_err_msg.h"
#include "cl_get_nodes.h"
#include "cluster_paths.h"
#include "lookups_internal.h"

using namespace cfgbase::lookups;

namespace {

// Copies the words of src (cut up) to dest, each once and followed by a
// blank; a word counts as present only when a whole word of dest equals it.
// dest has room for `room` bytes; a word that does not fit is left out.
char *remove_duplicates(char *dest, size_t room, char *src) {
    // Appends after whatever dest already holds, so dest must be a terminated string on entry.
    size_t used = std::strlen(dest);
    char *pos = dest + used;
    for (char *save = nullptr, *w = ::strtok_r(src, " ", &save); w != nullptr;
         w = ::strtok_r(nullptr, " ", &save)) {
        if (has_word(dest, w)) continue;
        size_t len = std::strlen(w);
        // The 2 covers the blank and the terminator. The first word that does not fit ends the
        // copy, even if a later one would be shorter.
        if (used + len + 2 > room) break;
        std::memcpy(pos, w, len);
        pos[len] = ' ';
        pos[len + 1] = '\0';
        pos += len + 1;
        used += len + 1;
    }
    // Points at the terminator of dest, where further text could be appended.
    return pos;
}

}  // namespace

extern "C" {

// The zeroed memory matters: next starts as null, which ends the list clls_snapshot builds.
file_list *new_fileentry(void) {
    auto *e = static_cast<file_list *>(std::calloc(1, sizeof(file_list)));
    if (e == nullptr) std::fprintf(stderr, "new_fileentry():Cannot alloc memory: %s\n", std::strerror(errno));
    return e;
}

// Returns a malloc'd string of names, each followed by a blank, in the order readdir gives them.
// Null means a bad directory, no matching entry or no memory. The names are gathered in a list
// first because the size is known only after the whole scan.
char *clls_snapshot(char *dir) {
    if (dir == nullptr || dir[0] == '\0') {
        std::fputs("cllspfile(): no dir name provided\n", stderr);
        return nullptr;
    }
    DIR *d = ::opendir(dir);
    if (d == nullptr) {
        std::fprintf(stderr, "clls_snapshot():Not valid dir name [%s]\n", dir);
        return nullptr;
    }
    file_list *head = nullptr, *tail = nullptr;
    size_t names = 0, total = 0;
    bool failed = false;
    while (struct dirent *e = ::readdir(d)) {
        // Matches the text anywhere in the name, not just at its end.
        if (std::strstr(e->d_name, ".vyr") == nullptr) continue;
        file_list *f = new_fileentry();
        if (f == nullptr) {
            failed = true;
            break;
        }
        std::snprintf(f->name, sizeof f->name, "%.*s", static_cast<int>(sizeof f->name - 1), e->d_name);
        // Cuts at the last dot only: "a.vyr" becomes "a", but "a.vyr.old" becomes "a.vyr". A name
        // whose last dot is its first character stays whole, so it never becomes empty.
        char *dot = std::strrchr(f->name, '.');
        if (dot != nullptr && dot != f->name) *dot = '\0';
        (tail != nullptr ? tail->next : head) = f;
        tail = f;
        ++names;
        total += std::strlen(f->name);
    }
    ::closedir(d);
    char *out = nullptr;
    if (!failed && names > 0) {
        // One blank per name plus the terminator: "ab" and "c" need 2 + 3 + 1 = 6 bytes for "ab c
        // ".
        out = static_cast<char *>(std::malloc(names + total + 1));
        if (out == nullptr) {
            std::fprintf(stderr, "clls_snapshot():Cannot alloc memory: %s\n", std::strerror(errno));
        } else {
            char *p = out;
            for (file_list *f = head; f != nullptr; f = f->next) {
                size_t len = std::strlen(f->name);
                std::memcpy(p, f->name, len);
                p[len] = ' ';
                p += len + 1;
            }
            *p = '\0';
        }
    }
    // Runs on success and failure alike, since the names have been copied into out by now.
    while (head != nullptr) {
        file_list *next = head->next;
        std::free(head);
        head = next;
    }
    return out;
}

// The result points into cd's own array, so it must not be freed and lives only as long as cd.
MDnode *get_MDnode_entry(CDnode *cd, char *name) {
    if (cd == nullptr || name == nullptr) {
        std::fputs("get_MDnode_entry(): Invalid arguments\n", stderr);
        return nullptr;
    }
    for (int i = 0; i < cd->cd_nnodes; ++i)
        if (std::strcmp(cd->cd_md[i].md_name, name) == 0) return &cd->cd_md[i];
    return nullptr;
}

// Appends the names of the interfaces on netname to out, each followed by a blank. room is the
// full size of out, including text already there.
void traverse_list(IFSnode *list, char *out, char *netname, size_t room) {
    if (list == nullptr || out == nullptr || netname == nullptr || room == 0) {
        std::fputs("traverse_list(): Invalid parameters\n", stderr);
        if (out != nullptr && room > 0) out[0] = '\0';
        return;
    }
    // Bounds the search in case out is unterminated, leaving the last byte for the terminator.
    size_t used = strnlen(out, room - 1);
    out[used] = '\0';
    for (const IFSnode *ifs = list; ifs != nullptr; ifs = ifs->ifs_next) {
        if (std::strcmp(ifs->ifs_netname, netname) != 0) continue;
        size_t len = strnlen(ifs->ifs_name, sizeof ifs->ifs_name);
        // Stops at the first name that does not fit with its blank and terminator, so out never
        // ends in a partial name.
        if (used + len + 2 > room) break;
        std::memcpy(out + used, ifs->ifs_name, len);
        out[used + len] = ' ';
        out[used + len + 1] = '\0';
        used += len + 1;
    }
}

// Returns a buffer the caller must free. It is an empty string, not null, when the node has no
// service interface on netname.
char *get_service_labels(MDnode *node, char *netname) {
    if (node == nullptr || netname == nullptr) {
        std::fputs("get_service_labels(): Invalid parameters\n", stderr);
        return nullptr;
    }
    auto *text = static_cast<char *>(std::calloc(CL_LABEL_LIST_SIZE, 1));
    if (text == nullptr) {
        std::fprintf(stderr, "get_service_labels(): malloc failed: %s\n", std::strerror(errno));
        return nullptr;
    }
    for (int net = 0; net < node->md_nnets && node->md_svc_ifs != nullptr; ++net) {
        IFSnode *svc = node->md_svc_ifs[net];
        if (svc == nullptr || std::strcmp(svc->ifs_netname, netname) != 0) continue;
        size_t used = std::strlen(text);
        // Passes the tail of the buffer along with only the space left there, so used + room stays
        // at CL_LABEL_LIST_SIZE.
        traverse_list(svc, text + used, netname, CL_LABEL_LIST_SIZE - used);
    }
    return text;
}

// Collects the service labels of the given nodes, for each network where a node has a boot
// interface, and returns them without repeats in a buffer the caller frees. One unknown node name
// voids the whole result.
char *clgetip(CDnode *cd, char *nodes) {
    if (cd == nullptr || nodes == nullptr) {
        std::fputs("clgetip(): Invalid parameters\n", stderr);
        return nullptr;
    }
    auto *result = static_cast<char *>(std::calloc(CL_LABEL_LIST_SIZE, 1));
    auto *work = static_cast<char *>(std::calloc(CL_LABEL_LIST_SIZE, 1));
    if (result == nullptr || work == nullptr) {
        std::fprintf(stderr, "clgetip(): malloc failed: %s\n", std::strerror(errno));
        std::free(result);
        std::free(work);
        return nullptr;
    }
    constexpr size_t kNodeListMax = 263;
    // Node text past 263 characters is ignored, so a name crossing that point is looked up in its
    // shortened form.
    std::string list = std::string(nodes).substr(0, kNodeListMax);
    for (std::string name : words(list.c_str())) {
        if (name.size() > 32) name.resize(32);
        MDnode *md = get_MDnode_entry(cd, name.data());
        if (md == nullptr) {
            std::fprintf(stderr, "clgetip(): Invalid node name [%s]\n", name.c_str());
            std::free(result);
            std::free(work);
            return nullptr;
        }
        for (int net = 0; net < md->md_nnets && md->md_boot_ifs != nullptr; ++net) {
            IFSnode *boot = md->md_boot_ifs[net];
            if (boot == nullptr) continue;
            char *labels = get_service_labels(md, boot->ifs_netname);
            if (labels == nullptr) continue;
            size_t used = std::strlen(work);
            size_t len = std::strlen(labels);
            // Adds a network's labels whole or not at all; the strict comparison keeps a byte for
            // the terminator.
            if (used + len < CL_LABEL_LIST_SIZE) std::memcpy(work + used, labels, len + 1);
            std::free(labels);
        }
    }
    // Needed because nodes can share labels and two networks of a node can carry the same name. It
    // cuts up work, which is of no use afterwards.
    remove_duplicates(result, CL_LABEL_LIST_SIZE, work);
    std::free(work);
    return result;
}

// Null comes back only for a size of zero or less. Running out of memory ends the process with
// status 255, so callers with a positive size need no check.
void *cl_malloc(int size) {
    if (size <= 0) return nullptr;
    void *p = std::malloc(static_cast<size_t>(size));
    if (p == nullptr) {
        std::fprintf(stderr, "cl_malloc: malloc (%d) failed: %s\n", size, std::strerror(errno));
        std::exit(255);
    }
    return p;
}

void cl_free(void *p) {
    if (p != nullptr) std::free(p);
}

// ---- Lines of stanza files --------------------------------------------------

int IsMountPoint(char *line, int *len, int cut) {
    if (line == nullptr || len == nullptr || *len <= 0) return 0;
    // Trailing blanks, tabs and newlines are skipped, so the test is whether the last visible
    // character is a colon.
    int i = *len - 1;
    while (i >= 0 && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) --i;
    if (i < 0 || line[i] != ':') return 0;
    if (cut != 0) {
        // The new length counts the terminator: "/usr:\n" with *len 6 becomes "/usr" with *len 5.
        line[i] = '\0';
        *len = i + 1;
    }
    return 1;
}

char *RemoveBlank(char *line, int *len) {
    if (line == nullptr || len == nullptr || *len <= 0) return line;
    int count = 0;
    while (count < *len && (line[count] == ' ' || line[count] == '\t')) ++count;
    // Also leaves a line alone when a single character follows the blanks, so "  \n" keeps its
    // indentation.
    if (count == 0 || count == *len - 1) return line;
    // Moved within the caller's own buffer: it may be a stack or fgets
    // buffer, and it stays the caller's to keep or free.
    std::memmove(line, line + count, static_cast<size_t>(*len - count));
    *len -= count;
    // Stays inside the old text, as *len has just shrunk by at least 1. "  ab\n" goes from length
    // 5 to "ab\n" with length 3.
    line[*len] = '\0';
    return line;
}

// Null or empty input counts as blank. Otherwise a newline must follow the blanks: "  \n" gives 1,
// but "  " without a newline gives 0.
int IsBlank(char *line, int len) {
    if (len <= 0 || line == nullptr) return 1;
    int i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < len && line[i] == '\n' ? 1 : 0;
}

// A comment is a line whose first character after blanks and tabs is an asterisk; null or empty
// input is not one.
int IsComment(char *line, int len) {
    if (len <= 0 || line == nullptr) return 0;
    int i = 0;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < len && line[i] == '*' ? 1 : 0;
}

}  // extern "C"
