// portal_identity -u uid -g gid: the web front end's identity check on
// Linux.  portal_run asks it, before anything else, whether its real user
// and group (as numbers) may use the web command runner: only the web
// server's user with the web server's group may.  Exit 0 when admitted,
// 1 when not (with one line on standard error), 2 for a usage error.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cluster_paths.h"

namespace {

// A decimal id with nothing around it; false otherwise.
bool parse_id(const char *text, unsigned long *id) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    *id = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && *id <= 0xfffffffful;
}

bool web_server_ids(uid_t *uid, gid_t *gid) {
    // Plain storage, no C++ library: the program starts for every web
    // request and links nothing but the C library.
    static char buf[16384];
    struct passwd pw, *user = nullptr;
    struct group gr, *group = nullptr;
    if (getpwnam_r(QDX_WEB_USER, &pw, buf, sizeof buf, &user) != 0 || user == nullptr) return false;
    *uid = pw.pw_uid;
    if (getgrnam_r(QDX_WEB_GROUP, &gr, buf, sizeof buf, &group) != 0 || group == nullptr) return false;
    *gid = gr.gr_gid;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *uid_text = nullptr, *gid_text = nullptr;
    int c;
    opterr = 0;
    while ((c = getopt(argc, argv, "u:g:")) != -1) {
        switch (c) {
        case 'u': uid_text = optarg; break;
        case 'g': gid_text = optarg; break;
        default: uid_text = gid_text = nullptr; optind = argc + 1; break;
        }
    }
    unsigned long uid = 0, gid = 0;
    if (optind != argc || !parse_id(uid_text, &uid) || !parse_id(gid_text, &gid)) {
        std::fputs("Usage: portal_identity -u uid -g gid\n", stderr);
        return 2;
    }
    uid_t web_uid = 0;
    gid_t web_gid = 0;
    if (!web_server_ids(&web_uid, &web_gid)) {
        std::fprintf(stderr, "portal_identity: the web server's user %s or group %s does not exist\n", QDX_WEB_USER,
                     QDX_WEB_GROUP);
        return 1;
    }
    if (uid != web_uid || gid != web_gid) {
        std::fprintf(stderr, "portal_identity: user %lu with group %lu is not the web server's (%s, %s)\n", uid, gid,
                     QDX_WEB_USER, QDX_WEB_GROUP);
        return 1;
    }
    return 0;
}
