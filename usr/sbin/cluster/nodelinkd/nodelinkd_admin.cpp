// nodelinkd_admin: one controller request to the node communication daemon.
//
//   nodelinkd_admin -S | -n | -f | -c | -t | -o | -r | -d | -e
//
// Each option is one row of cmdtab: the controller action and its
// parameter.  Exit 0 after "Command successful", 1 otherwise.
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "tuq.h"

namespace {

constexpr int kSet = 16;
constexpr int16_t kStart = 0;

// A trace request carries on or off in its second parameter (the first
// asks for a long trace), as the controller channel reads it; every other
// request has its parameter in the first.
struct cmd {
    char option;
    int16_t action;
    int16_t parm;
    int16_t parm2;
    int msg;
    const char *help;
};

const cmd cmdtab[] = {
    {'S', kStart, 0, 0, 3, "Starts nodelinkd"},
    {'n', TUQ_ACT_STOP, TUQ_STOP_NORMAL, 0, 4, "Terminates nodelinkd normally"},
    {'f', TUQ_ACT_STOP, TUQ_STOP_FORCED, 0, 5, "Terminates nodelinkd, forced"},
    {'c', TUQ_ACT_STOP, TUQ_STOP_CANCEL, 0, 6, "Terminates nodelinkd, cancel"},
    {'t', TUQ_ACT_TRACE, TUQ_TRACE_LONG, TUQ_TRACE_ON, 7, "Enables tracing of nodelinkd"},
    {'o', TUQ_ACT_TRACE, 0, TUQ_TRACE_OFF, 8, "Disables tracing of nodelinkd"},
    {'r', TUQ_ACT_REFRESH, 0, 0, 9, "Refreshes nodelinkd"},
    {'d', TUQ_ACT_OTHER, 0, 0, 10, "Disables nodelinkd connections"},
    {'e', TUQ_ACT_OTHER, 1, 0, 11, "Enables nodelinkd connections"},
    {0, 0, 0, 0, 0, nullptr},
};

const char *msg(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), kSet, number, const_cast<char *>(text));
}

int usage(const char *prog) {
    clmsg::print(stderr, CL_UTILITIES_CAT, kSet, 1, "Usage: %s OPTION\n", prog);
    std::fputs(msg(2, "where OPTION is one of:\n"), stderr);
    for (const cmd *c = cmdtab; c->option != 0; ++c)
        std::printf("  -%c: %s\n", c->option, msg(c->msg, c->help));
    return 1;
}

const cmd *row_of(int option) {
    for (const cmd *c = cmdtab; c->option != 0; ++c)
        if (c->option == option) return c;
    return nullptr;
}

int send_request(const cmd *c, tuqrep &reply) {
    subreq req{};
    req.object = TUQ_OBJ_SUBSYS;
    req.action = c->action;
    req.parm1 = c->parm;
    req.parm2 = c->parm2;
    std::strncpy(req.objname, NLK_SUBSYSTEM, sizeof req.objname - 1);
    int cont = TUQ_NEWREQUEST;
    int rc;
    // Informational packets may come before the final reply; the final one
    // decides.
    do {
        short replen = TUQ_REP_LEN;
        rc = tuqsrqt("", NLK_SUBSYSTEM, 0, TUQ_SUBREQ_LEN, &req, &replen, &reply, 0, &cont);
    } while (rc == 0 && cont != TUQ_END);
    return rc;
}

void report(int rc, const tuqrep &reply) {
    if (rc == TUQ_ENOTACTIVE) {
        tuqerr(TUQ_ERR_SUBSYS, rc, 1, NLK_SUBSYSTEM);
        return;
    }
    char object[TUQ_OBJNAME_LEN + 1] = "";
    char text[TUQ_RTNMSG_LEN + 1] = "";
    if (rc != TUQ_ENOREPLY)
        std::snprintf(object, sizeof object, "%.*s", TUQ_OBJNAME_LEN, reply.svrreply.objname);
    std::snprintf(text, sizeof text, "%.*s", TUQ_RTNMSG_LEN, reply.svrreply.rtnmsg);
    tuqerr(TUQ_ERR_CMD, rc, 1, object, "", 0, text);
}

}  // namespace

int main(int argc, char **argv) {
    setlocale(LC_ALL, "");
    const char *prog = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    const cmd *chosen = nullptr;
    int c;
    while ((c = getopt(argc, argv, "Snfctorde")) != -1) {
        const cmd *row = row_of(c);
        if (row == nullptr) {
            tuqerr(TUQ_ERR_CMD, -1, 1, prog);
            return usage(prog);
        }
        if (chosen != nullptr) return usage(prog);
        chosen = row;
    }
    if (chosen == nullptr) return usage(prog);

    int rc;
    tuqrep reply{};
    if (chosen->action == kStart) {
        rc = tuqstrt("", NLK_SUBSYSTEM, "", "", 0);
        if (rc != 0) report(rc, reply);
    } else {
        rc = send_request(chosen, reply);
        if (rc != 0) report(rc, reply);
    }
    if (rc != 0) return 1;
    std::fputs("Command successful\n", stdout);
    return 0;
}
