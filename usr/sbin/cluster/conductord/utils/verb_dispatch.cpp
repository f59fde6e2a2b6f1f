// verb_dispatch verb [resource_class [resource_name [word ...]]]
//
// The front end of the configuration verbs.  Synchronous verbs (and every
// verb while MODE is "sync") are handed to the verb worker, which replaces
// this process with the same argument vector.  The verbs online and
// offline go to the local cluster manager as a verb request (IPC request 8
// on the verb socket), with the IPC time-out raised to 9999 seconds for
// the length of the request; exit status: the manager's status, 1 on any
// error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_field.h"
#include "cl_ipc.h"
#include "clrm_client.h"
#include "clrm_records.h"
#include "cluster_paths.h"

namespace {

constexpr int kError = 1;
constexpr int kRaisedTimeout = 9999;
constexpr size_t kWordMax = CLRM_NAME_SIZE - 1;       // verb, class, name
constexpr size_t kFirstArgMax = 129;                   // the fourth word is cut to this
constexpr size_t kArgvMax = CLRM_VT_ARGV_SIZE - 1;     // the joined words

// Word lists, each ended by an empty entry.
const char *const psSyncOperation[] = {"add", "modify", "delete", "query", "sync", "discover", "local", ""};
const char *const psASynchronousOperation[] = {"online", "offline", ""};

char progname[clrm::kProgNameSize];

// 1 when word equals an entry of the list, else 0.
int is_quillassist_api_verb(const char *word, const char *const *list) {
    for (; **list != '\0'; ++list)
        if (std::strcmp(word, *list) == 0) return 1;
    return 0;
}

using clfield::put;

}  // namespace

int main(int argc, char **argv) {
    verb_dispatchApiRequest request;
    std::memset(&request, 0, sizeof request);
    clrm::set_progname(progname, argc > 0 ? argv[0] : nullptr);

    std::string verb, joined;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (i <= 3 && std::strlen(word) > kWordMax) {
            std::fprintf(stderr, "%s: name %s too long [argument = %d]\n", progname, word, i);
            return kError;
        }
        if (i == 1) {
            verb = word;
        } else if (i == 2) {
            put(request.resource_class, word);
        } else if (i == 3) {
            put(request.resource_name, word);
        } else if (i == 4) {
            joined.assign(word, strnlen(word, kFirstArgMax));
        } else {
            if (joined.size() + 1 + std::strlen(word) > kArgvMax) {
                std::fprintf(stderr, "%s: argument string too long, limit is %d chars\n", progname,
                             static_cast<int>(CLRM_VT_ARGV_SIZE));
                return kError;
            }
            (joined += ' ') += word;
        }
    }
    put(request.argv, joined);

    const char *mode = std::getenv(CL_ENV_MODE);
    if (is_quillassist_api_verb(verb.c_str(), psSyncOperation) ||
        (mode != nullptr && std::strcmp(mode, "sync") == 0)) {
        execv(CL_VERB_WORKER_PROG, argv);
        // The verb was not run: that is a failure, whatever the worker
        // would have answered.
        std::perror("execv failed:");
        return kError;
    }
    if (!is_quillassist_api_verb(verb.c_str(), psASynchronousOperation)) {
        std::fprintf(stderr, "ERROR: Invalid operation requested: %s\n", verb.c_str());
        return kError;
    }
    put(request.operation, "resource_" + verb);
    request.argc = argc - 4;

    void *reply = nullptr;
    int length = 0;
    int rc;
    {
        // From reading the time-out to restoring it no other run may raise
        // it, or that run would restore this run's 9999 for good.
        clrm::TimeoutLock lock;
        int previous = getIPCTimeoutValue();
        setIPCTimeoutValue(kRaisedTimeout);
        rc = cl_vt_ipc(nullptr, CLIPC_VT_API, &request, sizeof request, &reply, &length);
        if (previous > 0)
            setIPCTimeoutValue(previous);
        else
            destroyIPCTimeoutFile();
    }
    // A reply without a status is a failed exchange, not a success.
    if (rc == 0 && (reply == nullptr || length < static_cast<int>(sizeof(int32_t)))) rc = CLIPC_ERR_CMCON;
    if (rc != 0) {
        std::free(reply);
        cl_ipc_perror(rc, nullptr);
        return kError;
    }
    int32_t code;
    std::memcpy(&code, reply, sizeof code);
    std::free(reply);
    if (code != 0) std::fprintf(stderr, "%s: returned with code %d\n", progname, code);
    return code;
}
