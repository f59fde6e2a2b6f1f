// candidate_query [-h] event_name [parameter ...]
//
// Passes an event name and at most three parameters to the local cluster
// manager (IPC request 5) and prints the group environment it returns.
// Exit status 0 on success or -h, 1 on any error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_ipc.h"
#include "clrm_client.h"
#include "clrm_records.h"

namespace {

constexpr int kError = 1;
constexpr int kMaxWords = 4;
// One less than the field width, so an accepted word of 32 characters still leaves room for its
// NUL.
constexpr size_t kWordMax = CLRM_NAME_SIZE - 1;
constexpr size_t kQueryParamMax = CLRM_VT_ARGV_SIZE;  // accepted; cut to the field

const char *const kUsage[] = {" [ -h ] <event name> <parameters> ... "};

char progname[clrm::kProgNameSize];

void print_usage() {
    for (const char *line : kUsage) {
        if (*line == '\0')
            std::printf("%1$s: with no parameters\n", progname);
        else
            std::printf("%1$s: usage%2$s\n", progname, line);
    }
}

bool is_candidate_query(const char *word) {
    return std::strcmp(word, "candidateNodeQuery") == 0 || std::strcmp(word, "candidateSiteQuery") == 0;
}

// N is deduced from the destination array, so the copy is bounded by the field itself and always
// ends in a NUL. In the 562-byte argv3 a word of 562 characters keeps its first 561.
template <size_t N>
void put(char (&field)[N], const char *text) {
    size_t n = strnlen(text, N - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

}  // namespace

int main(int argc, char **argv) {
    clrm::set_progname(progname, argc > 0 ? argv[0] : nullptr);
    std::fprintf(stderr, "executing %s\n", progname);

    // Silences getopt's own diagnostics, leaving the message below as the only one for a bad
    // option.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "h")) != -1) {
        if (c == 'h') {
            std::fprintf(stderr, "%s: user requested usage statement\n", progname);
            print_usage();
            return 0;
        }
        std::fprintf(stderr, "%s: invalid command line option\n", progname);
        print_usage();
        return kError;
    }
    char **words = argv + optind;
    int count = argc - optind;
    if (count < 1 || count > kMaxWords) {
        std::fprintf(stderr, count < 1 ? "%s: no event name specified\n" : "%s: too many arguments specified\n",
                     progname);
        print_usage();
        return kError;
    }
    // The count test comes first because words[1] is a parameter only when two or more words were
    // given.
    bool query = count >= 2 && is_candidate_query(words[1]);
    for (int i = 0; i < count; ++i) {
        // Index 2 is the third word, bound for argv3, the one wide field. In a query it may have
        // 562 characters; every other word stops at 32.
        size_t limit = query && i == 2 ? kQueryParamMax : kWordMax;
        if (std::strlen(words[i]) > limit) {
            std::fprintf(stderr, "%s: name %s too long [argument = %d]\n", progname, words[i], i + 1);
            print_usage();
            return kError;
        }
    }

    clrmSetenvgrpData body;
    // Leaves unused parameters as empty strings and clears the three padding bytes after argv4,
    // since the whole struct is sent.
    std::memset(&body, 0, sizeof body);
    // For example, an event name, candidateNodeQuery and one parameter give count 3 and argc 4;
    // with another second word argc stays 3.
    body.argc = query ? count + 1 : count;  // a query counts the program name
    put(body.argv1, words[0]);
    if (count > 1) put(body.argv2, words[1]);
    if (count > 2) put(body.argv3, words[2]);
    if (count > 3 && !query) put(body.argv4, words[3]);

    void *reply = nullptr;
    int length = 0;
    int rc = cl_ipc(nullptr, CLIPC_SETENVGRP, &body, sizeof body, &reply, &length);
    if (rc != 0) {
        std::free(reply);
        cl_ipc_perror(rc, nullptr);
        return kError;
    }
    // The precision bounds the read by the reply's length, so the text needs no NUL. Only this
    // text goes to stdout on success; the progress messages use stderr.
    std::printf("%.*s\n", reply != nullptr ? length : 0, reply != nullptr ? static_cast<const char *>(reply) : "");
    std::free(reply);
    std::fprintf(stderr, "%s completed successfully\n", progname);
    return 0;
}
