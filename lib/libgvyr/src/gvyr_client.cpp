// Client calls of the global object database: one request, one reply, on
// the two streams of a conversation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_msgcat.h"
#include "gvyr.h"
#include "gvyr_xdr.h"
#include "nodelinkd_common.h"

// Each call checks the handle, writes a request id and its arguments, flushes, and then reads the
// reply in exactly the order the server writes it. Both directions are buffered streams without
// message framing, so a reply that is not read to its end leaves the conversation out of step for
// the next call. Failures of the exchange itself are reported in gvyrerrno, while server statuses,
// refused arguments and lack of memory go to vyrerrno. The current and the old protocol share the
// code for mounting a class and reading a list, and differ only in a table of ids and encoders.
int gvyrerrno = 0;

namespace {

// Fresh XDR streams on the conversation's two FILE streams for one call.
struct Call {
    XDR in{};
    XDR out{};
    // The XDR streams only wrap the FILE streams; destroying them closes neither, and bytes
    // already buffered for reading stay in the FILE for the next call.
    explicit Call(gvyr_t sd) {
        xdrstdio_create(&in, sd->in, XDR_DECODE);
        xdrstdio_create(&out, sd->out, XDR_ENCODE);
    }
    ~Call() {
        xdr_destroy(&in);
        xdr_destroy(&out);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
};

// For calls that return pointers, where -1 means failure because NULL can be a valid result, such
// as an empty list.
template <typename T> T fail_xdr() {
    gvyrerrno = GVYR_E_XDR;
    return reinterpret_cast<T>(-1);
}

int fail_int() {
    gvyrerrno = GVYR_E_XDR;
    return -1;
}

// Clears only gvyrerrno. vyrerrno keeps its old value, so it is meaningful only after a call has
// failed.
bool begin(gvyr_t sd) {
    if (!GVYR_HANDLE_VALID(sd)) {
        gvyrerrno = GVYR_E_BADHANDLE;
        return false;
    }
    gvyrerrno = 0;
    return true;
}

bool send_id(XDR *out, int32_t id) { return xdr_int32_t(out, &id); }

// Reads the status; a non-zero one goes to vyrerrno.  0 XDR failure, 1 ok,
// -1 server refused.
int read_status(XDR *in) {
    int32_t status = 0;
    if (!xdr_int32_t(in, &status)) return 0;
    if (status != 0) {
        vyrerrno = status;
        return -1;
    }
    return 1;
}

bool flush(gvyr_t sd) { return std::fflush(sd->out) == 0; }

// The record encodings of one protocol: the current one (requests 31, 22)
// or the old one (16, 4).
struct Codec {
    int32_t mount_id, get_list_id;
    int (*cls)(XDR *, Class *);
    int (*info)(XDR *, listinfo *);
    int (*obj)(XDR *, char **, Class *);
};
const Codec kCurrent{GVYR_REQ_MOUNT_CLASS, GVYR_REQ_GET_LIST, xdr_Class, xdr_listinfo, xdr_objects};
const Codec kOld{GVYR_REQ_OLD_MOUNT_CLASS, GVYR_REQ_OLD_GET_LIST, xdr_OLDClass, xdr_OLDlistinfo,
                 xdr_OLDobjects};

Class *mount_class(gvyr_t sd, char *classname, const Codec &k);

// The server's class after a call: its run-time words go back into the
// caller's record; its descriptor parts stay the caller's own, so a
// caller's descriptor is never freed or replaced behind its back.
// 1 decoded, 0 XDR failure, -1 no memory (vyrerrno set).
int read_back_class(XDR *in, Class *cls, int (*decode)(XDR *, Class *)) {
    // Zeroed, so that gvyr_free_class can release the record even when decoding stops halfway.
    Class *back = static_cast<Class *>(std::calloc(1, sizeof(Class)));
    if (!back) {
        vyrerrno = VYR_E_NOMEM;
        return -1;
    }
    bool ok = decode(in, back);
    // The three words are copied only after a full decode; a broken reply leaves the caller's
    // class as it was.
    if (ok) {
        cls->open = back->open;
        cls->fd = back->fd;
        cls->current = back->current;
    }
    gvyr_free_class(back);
    return ok ? 1 : 0;
}
char *get_list(gvyr_t sd, Class *cls, char *criteria, struct listinfo *info, int expect, int depth,
               const Codec &k);

}  // namespace

extern "C" {

gvyr_t gvyr_open_fds(int infd, int outfd) {
    int sent = 0;
    gvyr_t sd = gvyr_open_fds_send(infd, outfd, &sent);
    return sd != nullptr ? gvyr_open_fds_answer(sd, sent) : nullptr;
}

// The descriptors are dup'ed one by one, so infd and outfd may be the same socket: each FILE then
// owns a descriptor of its own, and closing both streams does not close one descriptor twice.
gvyr_t gvyr_open_fds_send(int infd, int outfd, int *sent) {
    *sent = 0;
    int a = dup(infd);
    int b = a < 0 ? -1 : dup(outfd);
    FILE *in = a < 0 ? nullptr : fdopen(a, "r");
    FILE *out = b < 0 ? nullptr : fdopen(b, "w");
    if (!in || !out) {
        // Once fdopen succeeds the FILE owns the descriptor and fclose releases both; close is
        // only for a dup that got no stream.
        if (in) std::fclose(in); else if (a >= 0) close(a);
        if (out) std::fclose(out); else if (b >= 0) close(b);
        return nullptr;
    }
    // Requests are flushed whole before the reply is read.
    setvbuf(out, nullptr, _IOFBF, 1 << 14);
    gvyr_t sd = static_cast<gvyr_t>(std::malloc(sizeof(gvyr_t_def)));
    if (!sd) {
        std::fclose(in);
        std::fclose(out);
        vyrerrno = VYR_E_NOMEM;
        return nullptr;
    }
    sd->in = in;
    sd->out = out;
    {
        // A failed send still returns the handle, with *sent 0; the second half then closes it and
        // reports the failure.
        Call call(sd);
        *sent = send_id(&call.out, GVYR_REQ_INITIALIZE) && flush(sd) ? 1 : 0;
    }
    return sd;
}

gvyr_t gvyr_open_fds_answer(gvyr_t sd, int sent) {
    // Stays 0 when the request was not sent, so that case ends like an unreadable answer, with
    // gvyrerrno 2. A refusal gives -1 and has already set vyrerrno.
    int r = 0;
    if (sent) {
        Call call(sd);
        r = read_status(&call.in);
    }
    if (r != 1) {
        if (r == 0) gvyrerrno = GVYR_E_XDR;
        gvyr_close_conversation(sd);
        return nullptr;
    }
    return sd;
}

gvyr_t gvyr_initialize(char *nodename) {
    int sock = cl_socket(GVYR);
    if (sock < 0) return nullptr;
    // One byte longer than strncpy may fill and zeroed, so the name is terminated even when it is
    // cut off.
    char node[CL_NODENAME_SIZE + 1] = {};
    if (nodename) std::strncpy(node, nodename, CL_NODENAME_SIZE);
    gvyr_t sd = nullptr;
    if (cl_connect(sock, node) == 0) sd = gvyr_open_fds(sock, sock);
    // Closed on success too, since the conversation works on its own duplicates.
    close(sock);
    return sd;
}

void gvyr_close_conversation(gvyr_t sd) {
    if (!GVYR_HANDLE_VALID(sd)) return;
    if (sd->in) std::fclose(sd->in);
    if (sd->out) std::fclose(sd->out);
    std::free(sd);
}

char *gvyr_set_path(gvyr_t sd, char *path) {
    if (!begin(sd)) return reinterpret_cast<char *>(-1);
    size_t n = path ? std::strlen(path) : 0;
    // Checked before anything is written, so a refused path leaves the conversation usable: 4096
    // characters pass, 4097 do not.
    if (n == 0 || n > GVYR_MAX_PATH) {
        vyrerrno = VYR_E_BADPATH;
        return reinterpret_cast<char *>(-1);
    }
    Call call(sd);
    if (!send_id(&call.out, GVYR_REQ_SET_PATH) || !xdr_string(&call.out, &path, GVYR_MAX_PATH) ||
        !flush(sd))
        return fail_xdr<char *>();
    int r = read_status(&call.in);
    if (r == 0) return fail_xdr<char *>();
    if (r < 0) return reinterpret_cast<char *>(-1);
    char *prev = nullptr;
    if (!xdr_String(&call.in, &prev, GVYR_MAX_PATH)) {
        std::free(prev);
        return fail_xdr<char *>();
    }
    // An empty previous path arrives as length 0 alone; give the caller a
    // text all the same, so that only -1 means failure.
    if (!prev) prev = strdup("");
    return prev;
}

Class *gvyr_mount_class(gvyr_t sd, char *classname) { return mount_class(sd, classname, kCurrent); }
Class *OLDgvyr_mount_class(gvyr_t sd, char *classname) { return mount_class(sd, classname, kOld); }

char *gvyr_get_list(gvyr_t sd, Class *cls, char *criteria, struct listinfo *info, int expect,
                    int depth) {
    return get_list(sd, cls, criteria, info, expect, depth, kCurrent);
}
char *OLDgvyr_get_list(gvyr_t sd, Class *cls, char *criteria, struct listinfo *info, int expect,
                       int depth) {
    return get_list(sd, cls, criteria, info, expect, depth, kOld);
}

}  // extern "C"

namespace {

Class *mount_class(gvyr_t sd, char *classname, const Codec &k) {
    if (!begin(sd)) return reinterpret_cast<Class *>(-1);
    // xdr_string needs a text to measure, so a NULL name is sent as an empty one.
    if (!classname) classname = const_cast<char *>("");
    Call call(sd);
    if (!send_id(&call.out, k.mount_id) ||
        !xdr_string(&call.out, &classname, GVYR_MAX_CLASSNAME) || !flush(sd))
        return fail_xdr<Class *>();
    int r = read_status(&call.in);
    if (r == 0) return fail_xdr<Class *>();
    if (r < 0) return reinterpret_cast<Class *>(-1);
    Class *cls = static_cast<Class *>(std::calloc(1, sizeof(Class)));
    if (!cls) {
        vyrerrno = VYR_E_NOMEM;
        return reinterpret_cast<Class *>(-1);
    }
    if (!k.cls(&call.in, cls)) {
        gvyr_free_class(cls);
        return fail_xdr<Class *>();
    }
    return cls;
}

// The reply holds the class, the list information and then the objects. Each part is needed to
// read the next, and the objects are decoded in place into one zeroed array.
char *get_list(gvyr_t sd, Class *cls, char *criteria, struct listinfo *info, int expect, int depth,
               const Codec &k) {
    char *const failed = reinterpret_cast<char *>(-1);
    if (!begin(sd)) return failed;
    if (!cls) {
        vyrerrno = VYR_E_NULLCLASS;
        return failed;
    }
    // Stands in when the caller wants no list information. The class decoded into it then belongs
    // to this call, so the exits after a successful decode must free it.
    listinfo scratch;
    if (!info) info = &scratch;
    std::memset(info, 0, sizeof *info);
    int32_t e = expect, d = depth;
    Call call(sd);
    if (!send_id(&call.out, k.get_list_id) || !k.cls(&call.out, cls) ||
        !xdr_String(&call.out, &criteria, GVYR_MAX_CRIT) || !xdr_int32_t(&call.out, &e) ||
        !xdr_int32_t(&call.out, &d) || !flush(sd))
        return fail_xdr<char *>();
    int r = read_status(&call.in);
    if (r == 0) return fail_xdr<char *>();
    if (r < 0) return failed;

    int back = read_back_class(&call.in, cls, k.cls);
    if (back < 0) return failed;
    if (back == 0 || !k.info(&call.in, info)) {
        gvyr_free_class(info->class_);
        std::memset(info, 0, sizeof *info);
        return fail_xdr<char *>();
    }
    // No match is a success and gives NULL. From here on num is positive, so the cast in the size
    // check cannot turn a negative count into a huge one.
    if (info->num < 1) {
        if (info == &scratch) gvyr_free_class(scratch.class_);
        return nullptr;
    }
    // Objects are laid out by the caller's descriptor, as its array is sized.
    Class *ocls = cls;
    // The layout is checked before any object is written through it, and the product is taken in
    // 64 bits so that it cannot wrap. 65536 objects of 32768 bytes make exactly 2^31 and pass; one
    // more object is refused.
    if (!gvyr_class_fits(ocls) ||
        static_cast<unsigned long long>(info->num) * static_cast<unsigned long long>(ocls->structsize) >
            (1ull << 31)) {
        if (info == &scratch) gvyr_free_class(scratch.class_);
        return fail_xdr<char *>();
    }
    size_t size = static_cast<size_t>(ocls->structsize);
    char *list = static_cast<char *>(std::calloc(static_cast<size_t>(info->num), size));
    if (!list) {
        vyrerrno = VYR_E_NOMEM;
        if (info == &scratch) gvyr_free_class(scratch.class_);
        return failed;
    }
    for (int i = 0; i < info->num; ++i) {
        // With a structsize of 40, objects 0, 1 and 2 start at bytes 0, 40 and 80. Passing the
        // address of a non-null pointer makes the decoder fill this slot.
        char *obj = list + static_cast<size_t>(i) * size;
        if (!k.obj(&call.in, &obj, ocls)) {
            // Works on a copy, because the count and class are changed for the release only. A
            // failure at i = 2 frees the parts of three objects; their unfilled text slots are
            // still NULL from calloc.
            listinfo done = *info;
            done.num = i + 1;  // the failing object may hold texts already
            done.class_ = ocls;
            gvyr_free_list(sd, list, &done);
            if (info != &scratch) {
                gvyr_free_class(info->class_);
                std::memset(info, 0, sizeof *info);
            }
            if (info == &scratch) gvyr_free_class(scratch.class_);
            return fail_xdr<char *>();
        }
    }
    if (info == &scratch) gvyr_free_class(scratch.class_);
    return list;
}

}  // namespace

extern "C" {

int gvyr_close_class(gvyr_t sd, Class *cls) {
    if (!begin(sd)) return -1;
    if (!cls) {
        vyrerrno = VYR_E_NULLCLASS;
        return -1;
    }
    Call call(sd);
    if (!send_id(&call.out, GVYR_REQ_CLOSE_CLASS) || !xdr_Class(&call.out, cls) || !flush(sd)) {
        gvyrerrno = GVYR_E_XDR;
        return -1;
    }
    int r = read_status(&call.in);
    // Only an unreadable status is an XDR failure; for a refusal read_status has already put the
    // number in vyrerrno.
    if (r == 0) gvyrerrno = GVYR_E_XDR;
    return r == 1 ? 0 : -1;
}

int gvyr_add_obj(gvyr_t sd, Class *cls, void *object) {
    if (!begin(sd)) return -1;
    if (!cls) {
        vyrerrno = VYR_E_NULLCLASS;
        return -1;
    }
    char *obj = static_cast<char *>(object);
    Call call(sd);
    if (!send_id(&call.out, GVYR_REQ_ADD_OBJ) || !xdr_Class(&call.out, cls) ||
        !xdr_objects(&call.out, &obj, cls) || !flush(sd))
        return fail_int();
    int32_t status = 0;
    if (!xdr_int32_t(&call.in, &status)) return fail_int();
    // The class follows the status whether or not the object was added, so it is read before the
    // status is judged. The id comes last and only on success.
    int back = read_back_class(&call.in, cls, xdr_Class);
    if (back < 0) return -1;
    if (back == 0) return fail_int();
    if (status != 0) {
        vyrerrno = status;
        return -1;
    }
    int32_t id = 0;
    if (!xdr_int32_t(&call.in, &id)) return fail_int();
    return id;
}

int gvyr_rm_obj(gvyr_t sd, Class *cls, char *criteria) {
    if (!begin(sd)) return -1;
    if (!cls) {
        vyrerrno = VYR_E_NULLCLASS;
        return -1;
    }
    Call call(sd);
    if (!send_id(&call.out, GVYR_REQ_RM_OBJ) || !xdr_Class(&call.out, cls) ||
        !xdr_String(&call.out, &criteria, GVYR_MAX_CRIT) || !flush(sd))
        return fail_int();
    int32_t status = 0, value = 0;
    // The second word is the number removed or, when the first is non-zero, the error number. A
    // reply of 0, 3 returns 3; a reply of 1, 5925 sets vyrerrno to 5925 and returns -1. Both come
    // before the class, which is read in either case.
    if (!xdr_int32_t(&call.in, &status) || !xdr_int32_t(&call.in, &value)) return fail_int();
    int back = read_back_class(&call.in, cls, xdr_Class);
    if (back < 0) return -1;
    if (back == 0) return fail_int();
    if (status != 0) {
        vyrerrno = value;
        return -1;
    }
    return value;
}

// Indexed by gvyrerrno, so the order must follow the numbers. These are the fallbacks that catgets
// returns when the catalogue has no such message.
static const char *const kErrText[GVYR_E_MAX_TEXT + 1] = {
    "No Problem\n",
    "Access Denied to remote server\n",
    "Communication to server lost.\n",
    "Invalid GVYR request.\n",
    "Unknown host.\n",
    "Cannot find port to remote host.\n",
    "Cannot open socket to remote host.\n",
    "Connection to remote host refused.\n",
    "Bad token.\n",
    "No route to remote host.\n",
};

// Numbers 1 to 9 use the table, and 0 looks up the current vyrerrno. Others, such as 5925, go to
// the database's own texts unchanged. The text is static and must not be freed.
void gvyr_err_msg(gvyr_t, int number, char **text) {
    if (!text) return;
    if (number >= 1 && number <= GVYR_E_MAX_TEXT) {
        *text = catgets(get_catd(GVYR_CATALOGUE), GVYR_CAT_SET, number, kErrText[number]);
        return;
    }
    vyr_err_msg(number == 0 ? vyrerrno : number, text);
}

}  // extern "C"
