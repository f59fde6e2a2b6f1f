// Reading the ORVEXadapter class (512 objects) locally, through a gvyrd
// process over a pipe pair, and through the class cache (refresh exchange
// over a socket pair plus the read of the cached copy), the four in turn in
// every round.  Prints each read's median and its ratio to the local read.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "../include/bench_scratch.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "gvyr.h"
#include "orvex_classes.h"

namespace {

// Every read below checks that it got exactly this many objects, so a short or failed read ends
// the run and is never timed as a fast one.
constexpr int kObjects = 512;
constexpr int kRounds = 200;

// The whole closure is timed, so the checks and frees inside a read count towards its figure. The
// steady clock keeps a change of the system time out of it.
double time_us(const std::function<void()> &f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Takes its own copy to sort. With an even count it returns the upper of the two middle values:
// 200 samples give index 100, the 101st smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "gvyr_bench: %s failed\n", what);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string server = argc > 1 ? argv[1] : "gvyrd";
    // In memory, and gone with the run however it ends (bench_scratch.h).
    const std::string dir = benchscratch::make_dir("gvyr_bench");
    check(!dir.empty(), "mkdtemp");
    std::string repo = std::string(dir) + "/repo";
    std::string cache = std::string(dir) + "/cache/";
    std::string mk = "mkdir -p " + repo + " " + cache;
    check(system(mk.c_str()) == 0, "mkdir");
    // Set before the fork, so the server process inherits the same repository path that this
    // process uses.
    setenv(CL_ENV_VYRDIR, repo.c_str(), 1);
    vyr_set_path(repo.c_str());
    check(vyr_create_class(&ORVEXadapter_CLASS) == 0, "create class");
    for (int i = 0; i < kObjects; ++i) {
        ORVEXadapter a{};
        std::snprintf(a.type, sizeof a.type, "ether");
        // Spreads the objects over net_0 to net_7, 64 to each.
        std::snprintf(a.network, sizeof a.network, "net_%d", i % 8);
        check(vyr_add_obj(&ORVEXadapter_CLASS, &a) > 0, "add object");
    }
    char cls[] = "ORVEXadapter";

    auto local_read = [&] {
        int n = 0;
        char *l = vyrget(cls, nullptr, &n);
        check(l != reinterpret_cast<char *>(-1) && n == kObjects, "local read");
        std::free(l);
    };

    // Pipe a carries requests to the server's standard input, pipe b its answers from standard
    // output.
    int a[2], b[2];
    check(pipe(a) == 0 && pipe(b) == 0, "pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(a[0], 0);
        dup2(b[1], 1);
        // A copy of a[1] left open here would keep the server from ever seeing end of file on its
        // own input.
        for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
        execl(server.c_str(), "gvyrd", nullptr);
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(a[0]);
    close(b[1]);
    gvyr_t sd = gvyr_open_fds(b[0], a[1]);
    check(sd != nullptr, "open conversation");
    // Mounts and releases the class in every call, so the figure covers the whole exchange over
    // the open conversation, not the list alone.
    auto remote_read = [&] {
        Class *c = gvyr_mount_class(sd, cls);
        check(c != reinterpret_cast<Class *>(-1), "mount");
        listinfo info{};
        char *l = gvyr_get_list(sd, c, nullptr, &info, 256, 1);
        check(l != reinterpret_cast<char *>(-1) && info.num == kObjects, "remote read");
        gvyr_free_list(sd, l, &info);
        gvyr_free_class(info.class_);
        gvyr_close_class(sd, c);
        gvyr_free_class(c);
    };

    const char *served[] = {repo.c_str(), nullptr};
    multiplex_set_served(served);
    // One thread serves sv[1] while the caller drives the refresh on sv[0]. The join comes before
    // the closes because that thread still uses its socket, so multiplex has to return without
    // waiting for a close.
    auto cached = [&](int mandatory) {
        int sv[2];
        check(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0, "socketpair");
        std::thread t([&] { multiplex(sv[1], sv[1]); });
        char *files[] = {cls, nullptr};
        check(cache_send_list(sv[0], repo.data(), cache.data(), files, mandatory) >= 0 &&
                  cache_demultiplex(sv[0], repo.data(), cache.data(), -1) == 1,
              "refresh");
        t.join();
        close(sv[0]);
        close(sv[1]);
        int n = 0;
        char *l = nvyrget(cls, cache.data(), nullptr, &n);
        check(l != reinterpret_cast<char *>(-1) && n == kObjects, "cached read");
        std::free(l);
    };

    // The four reads in turn in every round (after one of each to warm
    // up), so that a burst of load on the machine falls on all of them.
    std::vector<std::function<void()>> reads = {local_read, remote_read, [&] { cached(1); }, [&] { cached(0); }};
    std::vector<std::vector<double>> us(reads.size());
    // In this pass and in each round cached(1) runs before cached(0), so a cached copy is already
    // there for the unchanged case.
    for (auto &r : reads) r();
    for (int i = 0; i < kRounds; ++i)
        for (size_t k = 0; k < reads.size(); ++k) us[k].push_back(time_us(reads[k]));
    const double local = median(us[0]), remote = median(us[1]), through_cache = median(us[2]),
                 from_cache = median(us[3]);
    gvyr_close_conversation(sd);
    // Closes the last write end of the server's input; the resulting end of file lets it finish,
    // which waitpid waits for.
    close(a[1]);
    close(b[0]);
    waitpid(pid, nullptr, 0);

    std::printf("ORVEXadapter, %d objects, %d rounds, the four reads in turn, medians (microseconds per read)\n",
                kObjects, kRounds);
    std::printf("local vyrget              %10.1f  ratio 1.00\n", local);
    // Above 1 means slower than the local read: 50 us local and 125 us here print 2.50.
    std::printf("gvyrd over a pipe pair    %10.1f  ratio %.2f\n", remote, remote / local);
    std::printf("cache, file sent          %10.1f  ratio %.2f\n", through_cache, through_cache / local);
    std::printf("cache, file unchanged     %10.1f  ratio %.2f\n", from_cache, from_cache / local);
    std::string rm = std::string("rm -rf ") + dir;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
