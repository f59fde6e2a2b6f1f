// tracelevel_send request [level]: sends a trace request to the cluster
// manager's controller subsystem through the subsystem controller.
//   -r            action 260, parm2 50
//   -debug_on N   action 261, parm1 N + 60, parm2 51 (N is not limited)
//   -debug_off    action 261, parm2 52
//   -c, -cl       actions 262 and 263
// Exit 0 when the controller accepts the request, 255 on every failure.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clcmd.h"
#include "cluster_paths.h"
#include "tuq.h"

namespace {

// verify.cat set 2.
constexpr int kSet = 2;
// The controller's request buffer this program offers for the reply.
constexpr short kReplyLen = 2118;

struct Request {
    const char *word;
    int16_t action;
    int16_t parm2;
    bool takes_level;
};

constexpr Request kRequests[] = {
    {"-r", 260, 50, false},
    {"-debug_on", 261, 51, true},
    {"-debug_off", 261, 52, false},
    {"-c", 262, 0, false},
    {"-cl", 263, 0, false},
};

int missing_level(const char *prog, const char *word) {
    clcmd::say(stderr, MONDRA_CATALOGUE, kSet, 1, "%s: %s argument must be followed by a debug level (0 - 9)\n", prog, word);
    return 255;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    std::string base = argv[0];
    base = base.substr(base.find_last_of('/') + 1);
    const char *prog = base.c_str();
    if (argc < 2) return missing_level(prog, "");

    const Request *req = nullptr;
    for (const auto &r : kRequests)
        if (std::strcmp(argv[1], r.word) == 0) req = &r;
    if (req == nullptr) {
        clcmd::say(stderr, MONDRA_CATALOGUE, kSet, 2, "%s: unrecognized argument. \n", prog);
        return 255;
    }
    // The record travels between processes of this node, in host byte order.
    subreq sr{};
    sr.object = TUQ_OBJ_SUBSYS;
    sr.action = req->action;
    sr.parm2 = req->parm2;
    if (req->takes_level) {
        if (argc < 3) return missing_level(prog, argv[1]);
        sr.parm1 = static_cast<int16_t>(std::atoi(argv[2]) + 60);
    }
    std::strncpy(sr.objname, CL_PILOTD_SUBSYSTEM, sizeof sr.objname - 1);

    char reply[kReplyLen];
    short replen = kReplyLen;
    int cont = TUQ_NEWREQUEST;
    int rc = tuqsrqt("", CL_PILOTD_SUBSYSTEM, 0, TUQ_SUBREQ_LEN, &sr, &replen, reply, 0, &cont);
    if (rc == 0) return 0;
    char text[TUQ_ERRMSG_MAX];
    if (tuq_err_msg(rc, text) == 0)
        clcmd::fprintf_shown(stderr, "%s: %s\n", prog, text);
    else
        clcmd::say(stderr, MONDRA_CATALOGUE, kSet, 3, "TUQ request failed: error = %d\n", rc);
    return 255;
}
