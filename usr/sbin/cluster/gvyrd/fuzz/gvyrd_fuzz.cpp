// Fuzz target of gvyrd's request decoder: the bytes are one conversation.
//
// With clang a libFuzzer binary: `gvyrd_fuzz <corpus-dir> seeds`; with any
// other compiler a plain driver over the seed files (and directories) named.
// The database works in a scratch repository that is the only one the
// server may select.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "gvyrd_serv.h"
#include "scratch_dir.h"
#include "vyr.h"

namespace {

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    // The scratch repository goes with the process (see scratch_dir.h).
    static const std::string dir = scratch::make_dir("gvyrd_fuzz");
    if (dir.empty()) std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    setenv(CL_ENV_VYRDIR, dir.c_str(), 1);
    char *prev = vyr_set_path(dir.c_str());
    if (prev != reinterpret_cast<char *>(-1)) std::free(prev);
    static const char *roots[] = {dir.c_str(), nullptr};
    gvyrd_set_roots(roots);
    gvyrd_set_lock_wait_cap(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once();
    std::vector<char> in(data, data + size);
    XDR xin, xout;
    xdrmem_create(&xin, in.data(), static_cast<u_int>(in.size()), XDR_DECODE);
    FILE *sink = std::fopen("/dev/null", "w");
    xdrstdio_create(&xout, sink, XDR_ENCODE);
    gvyrd_serve(&xin, &xout, sink);
    xdr_destroy(&xin);
    xdr_destroy(&xout);
    std::fclose(sink);
    gvyrd_reset();
    vyr_terminate();
    return 0;
}

#ifndef GVYRD_FUZZ_LIBFUZZER
static int run_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(b.data()), b.size());
    return 1;
}

int main(int argc, char **argv) {
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) return 1;
        if (!S_ISDIR(st.st_mode)) {
            n += run_file(argv[i]);
            continue;
        }
        DIR *d = opendir(argv[i]);
        for (dirent *e; d && (e = readdir(d));)
            if (e->d_name[0] != '.') n += run_file(std::string(argv[i]) + "/" + e->d_name);
        if (d) closedir(d);
    }
    std::printf("%d inputs\n", n);
    return n > 0 ? 0 : 1;
}
#endif
