/*
 * Carries a command's request to a subsystem and turns what comes back into output. request()
 * builds the subreq and calls tuqsrqt until the continuation is TUQ_END, passing packets to the
 * caller's callback as they arrive. That callback may use print_status_packet() for status
 * records, and a command that gets a nonzero result passes it with the final message to report().
 */
#include "cmdcommon.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace tuqcmd {

const char *base_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

int request(const char *name, pid_t pid, int action, int parm1, int parm2, const PacketFn &packet,
            std::string *message) {
    subreq sr{};
    sr.object = TUQ_OBJ_SUBSYS;
    sr.action = static_cast<int16_t>(action);
    sr.parm1 = static_cast<int16_t>(parm1);
    sr.parm2 = static_cast<int16_t>(parm2);
    // sr is zeroed and the copy stops one byte short, so objname stays NUL-terminated.
    if (name) std::strncpy(sr.objname, name, TUQ_OBJNAME_LEN - 1);
    std::vector<char> buf(TUQ_PACKET_MAX);
    int cont = TUQ_NEWREQUEST;
    int rc;
    do {
        // len is both input and output, so it is set back to the full buffer size before each
        // call.
        short len = static_cast<short>(buf.size());
        rc = tuqsrqt("", name, pid, sizeof sr, &sr, &len, buf.data(), 0, &cont);
        if (len > 0 && packet) packet(buf.data(), len, cont);
        if (cont == TUQ_END && message && len > TUQ_RTNMSG_OFFSET) {
            const char *m = buf.data() + TUQ_RTNMSG_OFFSET;
            *message = std::string(m, strnlen(m, len - TUQ_RTNMSG_OFFSET));
        }
    } while (cont != TUQ_END);
    return rc;
}

namespace {
// Status text has every '%' doubled; print it as meant.
void put_text(const char *s, size_t max) {
    // "50%%" prints as "50%". The bound matters because a full field may have no NUL.
    for (size_t i = 0; i < max && s[i]; ++i) {
        std::fputc(s[i], stdout);
        if (s[i] == '%' && i + 1 < max && s[i + 1] == '%') ++i;
    }
}
}  // namespace

void print_status_packet(const char *packet, int len) {
    // A partial record at the end of the packet is left out.
    for (int off = TUQ_HDR_LEN; off + TUQ_STATCODE_LEN <= len; off += TUQ_STATCODE_LEN) {
        statcode s;
        std::memcpy(&s, packet + off, sizeof s);
        put_text(s.objname, sizeof s.objname);
        put_text(s.objtext, sizeof s.objtext);
        std::fputc('\n', stdout);
    }
}

void report(const char *name, int code, const std::string &message) {
    tuqerr(TUQ_ERR_SUBSYS, code, 1, name, "", 0, message.c_str());
}

}  // namespace tuqcmd
