// Stand-in of the verb worker for tests: writes its argument vector, its
// argv[0] included, one word a line, into the file named by
// VERB_WORKER_LOG, and exits 0.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    const char *log = std::getenv("VERB_WORKER_LOG");
    if (log == nullptr) return 2;
    FILE *fp = std::fopen(log, "w");
    if (fp == nullptr) return 2;
    for (int i = 0; i < argc; ++i) std::fprintf(fp, "%s\n", argv[i]);
    return std::fclose(fp) == 0 ? 0 : 2;
}
