// The controller channel of a daemon: set-up during dae_init, and serving
// one controller request at a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dae_internal.h"
#include "tuq.h"

namespace {

// The profile is read through this reference on each request as well as at set-up, so the
// callbacks in force are those it holds when the request arrives.
dae_profile &prof = dae_prof__INTERNAL__;

// Request buffer: the first 4 bytes hold a queue message's type, the request
// starts at byte 4.  A daemon without an other-request callback takes no
// request data.  One byte more than the length ends the data with a NUL.
constexpr int kReqbufShort = 160;
// Also sizes the message text in receive(). At most 2000 - 4 = 1996 bytes are asked for there, so
// a queue message fits.
constexpr int kReqbufLong = 2000;
constexpr int kReqOffset = 4;

// Signals from this number up cannot be stop signals.
constexpr int kSignalLimit = 31;

// A queue id or a socket descriptor, depending on the channel kind. It stays -1 on the signal
// channel.
int TUQ_d = -1;
// Stays null on the signal channel, and dae_TUQ_req does nothing while it is null.
char *TUQ_reqbuf = nullptr;
int TUQ_reqbuf_len = 0;
// Reply header of the request being served.
tuqhdr reply_hdr;

// Runs as a signal handler, so it calls _exit: exit would run atexit functions and flush stdio,
// which is not async-signal-safe.
void end_process(int) { _exit(0); }

// The signals in the mask stay blocked while the handler runs. Without the restart option, a
// blocking system call that the signal interrupts fails with EINTR.
bool install(int sig, dae_sighandler handler, const sigset_t &mask) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_mask = mask;
    sa.sa_flags = prof.restart ? SA_RESTART : 0;
    if (sigaction(sig, &sa, nullptr) != 0) {
        DAE_DETAIL_ERRNO("sigaction", errno);
        return false;
    }
    return true;
}

bool sig_refused() {
    DAE_DETAIL_ERROR("DAE_EM_TUQ_SIG");
    return false;
}

// Checks the pair of stop signals against their handlers and installs what is needed. A signal
// number of 0 means that kind of stop has no signal. Both stop signals go into every handler's
// mask, so one stop handler is not interrupted by the other stop signal.
bool setup_signals() {
    int normal = prof.stop_normal_sig, forced = prof.stop_forced_sig;
    if (normal < 0 || normal >= kSignalLimit || forced < 0 || forced >= kSignalLimit)
        return sig_refused();
    sigset_t mask;
    sigemptyset(&mask);
    if (normal) sigaddset(&mask, normal);
    if (forced) sigaddset(&mask, forced);

    // Without a signal the handler could never run, so naming one is refused.
    if (normal == 0) {
        if (prof.stop_normal_handler) return sig_refused();
    } else if (normal == SIGTERM) {
        // SIGTERM is installed once, at the end, with the cancel handler. A stop that shares the
        // signal must therefore name the same handler.
        if (prof.stop_normal_handler != prof.cancel_handler) return sig_refused();
    } else if (normal == forced) {
        // One signal can have only one handler. Nothing is installed here, as the forced branch
        // below does it: with 10 for both, only that branch calls install.
        if (prof.stop_normal_handler != prof.stop_forced_handler) return sig_refused();
    } else if (!install(normal, prof.stop_normal_handler ? prof.stop_normal_handler : end_process,
                        mask)) {
        return false;
    }
    if (forced == 0) {
        if (prof.stop_forced_handler) return sig_refused();
    } else if (forced == SIGTERM) {
        if (prof.stop_forced_handler != prof.cancel_handler) return sig_refused();
    } else if (!install(forced, prof.stop_forced_handler ? prof.stop_forced_handler : end_process,
                        mask)) {
        return false;
    }
    // Comes last and covers a stop signal that is SIGTERM, which the branches above only check.
    // Without a cancel handler the default action ends the process.
    return install(SIGTERM, prof.cancel_handler ? prof.cancel_handler : SIG_DFL, mask);
}

bool privileged(const char *refusal) {
    if (geteuid() == 0 || getegid() == 0) return true;
    DAE_DETAIL_ERROR(refusal);
    return false;
}

// The recorded length leaves out the extra NUL byte. Less the 4 type bytes, a request can take 156
// bytes, or 1996 with an other-request callback.
bool alloc_reqbuf() {
    TUQ_reqbuf_len = prof.other_req ? kReqbufLong : kReqbufShort;
    TUQ_reqbuf = static_cast<char *>(std::calloc(1, TUQ_reqbuf_len + 1));
    if (!TUQ_reqbuf) DAE_DETAIL_ERRNO("malloc", errno);
    return TUQ_reqbuf != nullptr;
}

// The mask is empty because on these channels stops arrive as requests, so there are no stop
// signals to hold back.
bool cancel_on_sigterm() {
    sigset_t mask;
    sigemptyset(&mask);
    return install(SIGTERM, prof.cancel_handler ? prof.cancel_handler : SIG_DFL, mask);
}

bool setup_queue(int *descriptor) {
    if (!privileged("DAE_EM_TUQ_MSQ_PERM") || !alloc_reqbuf()) return false;
    // IPC_CREAT is not given, so a key that names no queue is an error here; only IPC_PRIVATE
    // would make a new one.
    int id = msgget(static_cast<key_t>(prof.queue_key), 0660);
    if (id < 0) {
        DAE_DETAIL_ERRNO("msgget", errno);
        return false;
    }
    TUQ_d = *descriptor = id;
    return cancel_on_sigterm();
}

// The controller passes the request socket as descriptor 0; it moves to a
// descriptor of its own so that 0 can become /dev/null.
bool setup_socket(int *descriptor) {
    if (!privileged("DAE_EM_TUQ_SOCK_PERM") || !alloc_reqbuf()) return false;
    sockaddr_un addr;
    socklen_t len = sizeof addr;
    // The address itself is not used. The call fails when descriptor 0 is not a socket, which ends
    // the set-up before anything is moved.
    if (getsockname(0, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        DAE_DETAIL_ERRNO("getsockname", errno);
        return false;
    }
    // Descriptors 0 to 2 are refused as targets, and a negative value means any free one from 3
    // up.
    int wanted = prof.wanted_fd;
    if (wanted >= 0 && wanted < 3) {
        DAE_DETAIL_ERROR("DAE_EM_TUQ_SOCK_FD");
        return false;
    }
    // F_DUPFD gives the lowest free descriptor not below its argument. If 5 is wanted but in use,
    // the result is 6 or more, and the comparison below turns that into an error.
    int fd = fcntl(0, F_DUPFD, wanted >= 3 ? wanted : 3);
    if (fd < 0) {
        DAE_DETAIL_ERRNO("fcntl", errno);
        return false;
    }
    if (wanted >= 3 && fd != wanted) {
        close(fd);
        DAE_DETAIL_ERROR("DAE_EM_TUQ_SOCK_DUP");
        return false;
    }
    if (close(0) != 0) {
        DAE_DETAIL_ERRNO("close", errno);
        return false;
    }
    // O_NONBLOCK is added to the flags already set, so those are kept. FD_CLOEXEC keeps programs
    // the daemon executes from inheriting the socket.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || (!prof.keep_blocking && fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) ||
        fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        DAE_DETAIL_ERRNO("fcntl", errno);
        return false;
    }
    // Reads the flags back, so set-up succeeds only if they really took effect.
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 ||
        (!prof.keep_blocking && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0)) {
        DAE_DETAIL_ERROR("DAE_EM_FLAGSET");
        return false;
    }
    TUQ_d = *descriptor = fd;
    return cancel_on_sigterm();
}

// ---- serving requests ------------------------------------------------------

void reply(int rtncode, int16_t objtype, const char *objname, const char *rtnmsg) {
    // Sends the closing reply of a request, marked TUQ_END. The name is copied at its full field
    // length, so objname must point to at least TUQ_OBJNAME_LEN readable bytes. The record starts
    // zeroed, which keeps a cut message terminated, and only the used part of the message is sent:
    // "busy" adds 4 bytes to the fixed length.
    tuqrep r{};
    r.svrreply.rtncode = static_cast<int16_t>(rtncode);
    r.svrreply.objtype = objtype;
    std::memcpy(r.svrreply.objname, objname, TUQ_OBJNAME_LEN);
    r.svrreply.objname[TUQ_OBJNAME_LEN - 1] = '\0';
    size_t msglen = 0;
    if (rtnmsg) {
        std::strncpy(r.svrreply.rtnmsg, rtnmsg, TUQ_RTNMSG_LEN - 1);
        msglen = std::strlen(r.svrreply.rtnmsg);
    }
    tuqsrpy(&reply_hdr, &r, static_cast<int>(TUQ_RTNMSG_OFFSET + 2 + msglen), TUQ_END);
}

// Runs a callback with the output channels open; the error text, empty when
// there is none.
template <typename F>
std::string with_channels(bool status, F callback) {
    // The channels keep this pointer until they are closed, so the header must outlive the
    // callback; reply_hdr is static for that reason.
    dae_out_open__INTERNAL__(&reply_hdr, status);
    callback();
    // Closing sends the held status and inform text, so it goes out before the caller's final
    // reply. The text is copied into a string because the buffer is reused at the next open.
    const char *err = dae_out_close__INTERNAL__();
    return err ? err : "";
}

// Any error text from the callback makes the request fail with TUQ_EFAIL and travels as the
// message. No text means success.
void answer(const subreq &sr, const std::string &err) {
    reply(err.empty() ? 0 : TUQ_EFAIL, sr.object, sr.objname, err.empty() ? nullptr : err.c_str());
}

// Checks the action first, then the object, then the action's own parameters, and refuses at the
// first mismatch. Except for a stop, the final reply follows the callback, since it carries the
// callback's result.
void serve(const subreq &sr, char *data, int datalen) {
    auto refuse = [&](int code) { reply(code, sr.object, sr.objname, nullptr); };
    int action = sr.action;
    bool known = action == TUQ_ACT_STOP || action == TUQ_ACT_STATUS || action == TUQ_ACT_TRACE ||
                 action == TUQ_ACT_REFRESH || action >= TUQ_ACT_OTHER;
    if (action == 0) return refuse(TUQ_ENOTSUPP);
    if (!known) return refuse(TUQ_EBADACTION);
    if (sr.object != TUQ_OBJ_SUBSYS) return refuse(TUQ_ENOTSUPP);

    switch (action) {
        case TUQ_ACT_STOP: {
            if (sr.parm1 != TUQ_STOP_NORMAL && sr.parm1 != TUQ_STOP_FORCED)
                return refuse(TUQ_EBADACTION);
            dae_callback cb = sr.parm1 == TUQ_STOP_NORMAL ? prof.stop_normal : prof.stop_forced;
            // The controller learns that the stop is accepted before the
            // daemon starts to end.
            reply(0, sr.object, sr.objname, nullptr);
            // Without a callback the daemon ends here through exit, so atexit functions run and
            // dae_TUQ_req does not return.
            if (!cb) std::exit(0);
            // The error text is dropped, because the final reply has already gone out.
            with_channels(false, cb);
            return;
        }
        case TUQ_ACT_TRACE: {
            // parm2 switches tracing on or off; parm1 matters only for on, where it selects long
            // (1) or short (0).
            if (sr.parm2 == TUQ_TRACE_ON) {
                if (!prof.trace_begin) return refuse(TUQ_ENOTSUPP);
                int long_trace = sr.parm1 == TUQ_TRACE_LONG ? 1 : 0;
                return answer(sr, with_channels(false, [&] { prof.trace_begin(long_trace); }));
            }
            if (sr.parm2 == TUQ_TRACE_OFF) {
                if (!prof.trace_end) return refuse(TUQ_ENOTSUPP);
                return answer(sr, with_channels(false, prof.trace_end));
            }
            return refuse(TUQ_EBADACTION);
        }
        case TUQ_ACT_STATUS:
            if (sr.parm1 != TUQ_STATUS_LONG || !prof.long_status) return refuse(TUQ_ENOTSUPP);
            // The only request that opens the status channel; in the others the status calls
            // return -1.
            return answer(sr, with_channels(true, prof.long_status));
        case TUQ_ACT_REFRESH:
            if (!prof.refresh) return refuse(TUQ_ENOTSUPP);
            return answer(sr, with_channels(false, prof.refresh));
        default: {
            if (!prof.other_req) return refuse(TUQ_ENOTSUPP);
            int rc = 0;
            std::string err = with_channels(false, [&] {
                rc = prof.other_req(action, sr.parm1, sr.parm2, data, datalen);
            });
            // A nonzero result means the callback did not take the request, and any error text it
            // placed is then not sent.
            if (rc != 0) return refuse(TUQ_ENOTSUPP);
            return answer(sr, err);
        }
    }
}

// One received request into the buffer from byte 4: its length, 0 when
// nothing came.
int receive() {
    // Input longer than this is cut to fit: the rest of a datagram is lost, and MSG_NOERROR does
    // the same for a queue message.
    int room = TUQ_reqbuf_len - kReqOffset;
    if (prof.channel == DAE_CH_SOCK) {
        sockaddr_un from;
        socklen_t fromlen = sizeof from;
        // MSG_DONTWAIT keeps the call from waiting even when the profile left the socket blocking.
        // Errors count as nothing received.
        ssize_t n = recvfrom(TUQ_d, TUQ_reqbuf + kReqOffset, room, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &fromlen);
        return n < 0 ? 0 : static_cast<int>(n);
    }
    // A queue message starts with a native long; the request buffer keeps
    // the type in its first 4 bytes.
    struct {
        long mtype;
        char text[kReqbufLong];
    } msg;
    // The returned size covers only the text, not the type, so it compares with the socket's byte
    // count.
    ssize_t n = msgrcv(TUQ_d, &msg, room, prof.msg_type, IPC_NOWAIT | MSG_NOERROR);
    if (n < 0) return 0;
    int32_t type = static_cast<int32_t>(msg.mtype);
    std::memcpy(TUQ_reqbuf, &type, sizeof type);
    std::memcpy(TUQ_reqbuf + kReqOffset, msg.text, n);
    return static_cast<int>(n);
}

}  // namespace

// Leaves the descriptor at -1 for the signal channel. The other kinds also need the output
// buffers, allocated once the channel is open.
int dae_TUQ_init__INTERNAL__(int *descriptor) {
    *descriptor = -1;
    bool ok;
    switch (prof.channel) {
        case DAE_CH_SIG: ok = setup_signals(); break;
        case DAE_CH_MSQ: ok = setup_queue(descriptor); break;
        case DAE_CH_SOCK: ok = setup_socket(descriptor); break;
        default:
            DAE_DETAIL_ERROR("DAE_EM_TUQ_COMM");
            ok = false;
    }
    if (ok && prof.channel != DAE_CH_SIG) ok = dae_out_alloc__INTERNAL__(prof.long_status != nullptr) == 0;
    return ok ? 0 : DAE_E_TUQ;
}

// Serves at most one request per call and returns at once when none is waiting. Input shorter than
// a full request is dropped without a reply.
extern "C" void dae_TUQ_req(void) {
    dae_errno_guard guard;
    dae_detail_init__INTERNAL__(nullptr, nullptr);
    if (!dae_process_is_the_daemon() || !TUQ_reqbuf || prof.channel == DAE_CH_SIG) return;
    int n = receive();
    if (n < TUQ_REQ_LEN) return;
    const char *req = TUQ_reqbuf + kReqOffset;
    reply_hdr = *tuqrrqs(req);
    char *data = nullptr;
    int datalen = 0;
    if (n > TUQ_REQ_LEN) {
        data = TUQ_reqbuf + kReqOffset + TUQ_REQ_LEN;
        datalen = n - TUQ_REQ_LEN;
        // The longest request ends exactly at the extra byte: with the short buffer 4 + 156 = 160,
        // the last index of 161 bytes.
        TUQ_reqbuf[kReqOffset + n] = '\0';
    }
    subreq sr;
    // Copied out because the request's place in the byte buffer need not suit the alignment of
    // subreq.
    std::memcpy(&sr, req + TUQ_HDR_LEN, sizeof sr);
    serve(sr, data, datalen);
}

// Asks the controller for the status of this process and takes the name from the second entry of
// the answer. The result is a fresh allocation for the caller to free, or null on failure.
extern "C" char *dae_subsysname(void) {
    dae_errno_guard guard;
    if (!dae_process_is_the_daemon()) return nullptr;
    char buf[TUQ_HDR_LEN + 2 * TUQ_STATCODE_LEN];
    short len = sizeof buf;
    int cont = TUQ_NEWREQUEST;
    if (tuqstat("", "", getpid(), &len, buf, &cont) != 0 ||
        len < TUQ_HDR_LEN + 2 * TUQ_STATCODE_LEN)
        return nullptr;
    // Drain a longer answer, so the next listing starts afresh.
    while (cont != TUQ_END) {
        char more[sizeof buf];
        short more_len = sizeof more;
        if (tuqstat("", "", getpid(), &more_len, more, &cont) != 0) break;
    }
    statcode second;
    std::memcpy(&second, buf + TUQ_HDR_LEN + TUQ_STATCODE_LEN, sizeof second);
    second.objname[TUQ_OBJNAME_LEN - 1] = '\0';
    // Takes the first blank-delimited word, so "  abc  " gives "abc". The zeroed allocation
    // supplies the final NUL.
    const char *p = second.objname + std::strspn(second.objname, " ");
    size_t wlen = std::strcspn(p, " ");
    char *name = static_cast<char *>(std::calloc(1, TUQ_OBJNAME_LEN));
    if (!name) return nullptr;
    std::memcpy(name, p, wlen < TUQ_OBJNAME_LEN - 1 ? wlen : TUQ_OBJNAME_LEN - 1);
    return name;
}
