// The recording stand-in of an outside program of the event harness (the
// event journal "trigger_journal"): appends one transcript line per run and
// exits with the next status of its status file (0 once it is empty).
//
// A compiled program, not a script: the journal's argument 0 is the event
// name, and a script started through "#!" never sees its argument 0.
//
// Line (fields separated by tabs): the name it runs under (the base name of
// the executable), argument 0, the number of further arguments, those
// arguments, then every EVENT_* and VYRDIR entry of its environment as
// NAME=VALUE, sorted.  The line is written with one append.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_paths.h"

extern char **environ;

int main(int argc, char **argv) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "recorder";
    std::string who = self.substr(self.rfind('/') + 1);

    std::string line = who + "\t" + (argc > 0 ? argv[0] : "") + "\t" + std::to_string(argc > 0 ? argc - 1 : 0);
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "EVENT_", 6) == 0 || std::strncmp(*e, "VYRDIR=", 7) == 0) env.emplace_back(*e);
    std::sort(env.begin(), env.end());
    for (const std::string &e : env) line += "\t" + e;
    line += "\n";

    int fd = open(CL_STANDIN_EVENT_TRANSCRIPT, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }

    const std::string status_file = std::string(CL_STANDIN_EVENT_DIR) + "/" + who + ".status";
    std::ifstream in(status_file);
    int status = 0;
    std::string rest;
    if (in >> status) {
        std::getline(in, rest);
        in.close();
        std::ofstream(status_file) << rest << "\n";
    }
    return status & 0xff;
}
