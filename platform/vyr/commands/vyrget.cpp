// vyrget [-q criteria] class ...
//
// Prints the objects of each class that match the criteria, in stored order,
// as stanzas that vyradd reads back.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cmdutil.h"
#include "stanza.h"
#include "vyr.h"

namespace {

const char kUsage[] = "Usage: vyrget [-q criteria] class ...\n";

// Prints one class; false after reporting a failure.
bool print_class(const char *name, const char *criteria) {
    Class *cls = vyr_mount_class(name);
    if (cls == reinterpret_cast<Class *>(-1) || cls == nullptr) {
        std::fprintf(stderr, "vyrget: %s\n", vyrcmd::db_error().c_str());
        return false;
    }
    std::string why;
    if (!stanza::descriptor_ok(*cls, &why)) {
        std::fprintf(stderr, "vyrget: %s: %s\n", name, why.c_str());
        return false;
    }
    listinfo info{};
    void *list = vyr_get_list(cls, criteria, &info, 256, 1);
    if (list == reinterpret_cast<void *>(-1)) {
        std::fprintf(stderr, "vyrget: %s\n", vyrcmd::db_error().c_str());
        return false;
    }
    std::string out;
    bool ok = true;
    const auto *obj = static_cast<const unsigned char *>(list);
    for (int i = 0; ok && i < info.num; ++i) {
        ok = stanza::print(*cls, obj + static_cast<size_t>(i) * cls->structsize, out);
        // Flush in pieces so that a large class is not held twice in memory.
        if (out.size() >= 1 << 16 || i + 1 == info.num) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    if (list != nullptr) vyr_free_list(list, &info);
    if (!ok) std::fprintf(stderr, "vyrget: out of memory\n");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const char *criteria = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "q:")) != -1) {
        if (opt != 'q') {
            std::fputs(kUsage, stderr);
            return vyrcmd::kExitUsage;
        }
        criteria = optarg;
    }
    if (optind >= argc) {
        std::fputs(kUsage, stderr);
        return vyrcmd::kExitUsage;
    }
    if (!vyrcmd::select_repository()) {
        std::fprintf(stderr, "vyrget: %s\n", vyrcmd::db_error().c_str());
        return vyrcmd::kExitFailed;
    }
    bool ok = true;
    for (int i = optind; i < argc; ++i) ok = print_class(argv[i], criteria) && ok;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("vyrget: standard output");
        ok = false;
    }
    vyr_terminate();
    return ok ? vyrcmd::kExitOk : vyrcmd::kExitFailed;
}
