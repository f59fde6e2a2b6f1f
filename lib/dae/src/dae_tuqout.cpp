// Output channels of the request callbacks: status lines, informational
// text and error text, placed into the controller's reply records.
//
// Each channel keeps one line being built.  Text is placed line by line; a
// line too long for the channel is broken at its last column (before a
// multibyte character that does not fit whole, and never between the two
// characters of a doubled '%').  Completed lines go to the channel's pack
// function; a flush packs the partial line too.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "dae_internal.h"
#include "tuq.h"

namespace {

// Limits of the channels.
constexpr int kPrintfBuf = 4096;
// Margin and width together size the status line buffer, 29 + 64 = 93 bytes. status_pack splits a
// line into name and text at the margin in force.
constexpr int kStatusMargin = 29;
constexpr int kStatusWidth = 64;
constexpr int kInformWidth = 137;
constexpr int kErrorWidth = 136;
constexpr int kStatusSlots = 80;
constexpr int kStatusReplyLen = TUQ_HDR_LEN + kStatusSlots * TUQ_STATCODE_LEN;  // 8118
constexpr int kShortReplyLen = TUQ_HDR_LEN + 2 * TUQ_STATCODE_LEN;             // 318
// 136 bytes of text, one line end and the NUL.
constexpr int kErrorTextLen = kErrorWidth + 2;                                   // 138
// The inform reply's length is this plus its text; the error reply's, the
// next one.
constexpr int kInformBaseLen = 218;
// Set for the status and error channels, whose text gets every '%' doubled; inform text is placed
// as it is.
constexpr uint32_t kDoublePercent = 0x80000000u;

// One channel's state. The line being built is the first fill bytes of buf, which carries no NUL,
// so pack gets the length. The margin in force never exceeds max_margin, and size is max_margin +
// width.
struct output_ctl {
    int max_margin;
    int cur_margin;
    int width;
    uint32_t flags;
    void (*pack)(output_ctl &c, const char *line, int len);
    void (*flush)(output_ctl &c);
    char *buf;
    int size;
    int fill;
    bool open;
};

void status_pack(output_ctl &, const char *, int);
void status_flush(output_ctl &);
void inform_pack(output_ctl &, const char *, int);
void inform_flush(output_ctl &);
void error_pack(output_ctl &, const char *, int);
// Nothing to send: the error text stays in ERROR_msgs, and dae_out_close__INTERNAL__ returns it.
void error_flush(output_ctl &) {}

output_ctl ctl_status{kStatusMargin, 0, kStatusWidth, kDoublePercent, status_pack, status_flush,
                      nullptr, kStatusMargin + kStatusWidth, 0, false};
output_ctl ctl_inform{0, 0, kInformWidth, 0, inform_pack, inform_flush,
                      nullptr, kInformWidth, 0, false};
output_ctl ctl_error{0, 0, kErrorWidth, kDoublePercent, error_pack, error_flush,
                     nullptr, kErrorWidth, 0, false};

// Shared by the printf calls of all channels, so formatted text must be placed before the next one
// is formatted.
char *printf_buf = nullptr;
char *STATUS_statrep = nullptr;
// Slot being filled, 0 to 79. Lower slots are complete and wait to be sent.
int STATUS_cur_statcode = 0;
constexpr int STATUS_lst_statcode = kStatusSlots - 1;
char *STATUS_short_statrep = nullptr;
tuqrep *INFORM_tuqrep = nullptr;
int INFORM_reply_len = 0;
char *ERROR_msgs = nullptr;
int ERROR_msgs_len = 0;
// Borrowed from the caller of dae_out_open__INTERNAL__ and dropped again at close.
const tuqhdr *TUQ_tuqhdr = nullptr;
const tuqhdr *STATUS_tuqhdr = nullptr;

char *alloc(size_t n) {
    char *p = static_cast<char *>(std::calloc(1, n));
    if (!p) DAE_DETAIL_ERRNO("malloc", errno);
    return p;
}

// ---- status ----------------------------------------------------------------

statcode *slot(int i) {
    return reinterpret_cast<statcode *>(STATUS_statrep + TUQ_HDR_LEN) + i;
}

bool slot_empty(const statcode *s) { return s->objname[0] == '\0' && s->objtext[0] == '\0'; }

// A slot that holds only line ends stands for empty lines; the reader ends
// every slot with a line end of its own, so one of them goes.
void trim_blank_slot(statcode *s) {
    // Two empty lines are held as "\n\n" and become "\n". A slot with "abc\n" does not begin with
    // a line end and is left alone.
    size_t n = strnlen(s->objtext, sizeof s->objtext);
    if (s->objname[0] == '\0' && n > 0 && s->objtext[0] == '\n' && s->objtext[n - 1] == '\n')
        s->objtext[n - 1] = '\0';
}

// Sends the first count slots as a continued reply, then clears all slots even when nothing was
// sent. The clearing matters because slot_empty and the copies in status_pack rely on zeroed
// slots.
void status_send(int count) {
    if (count > 0 && STATUS_tuqhdr)
        tuqsrpy(STATUS_tuqhdr, STATUS_statrep, TUQ_HDR_LEN + count * TUQ_STATCODE_LEN,
                TUQ_STATCONTINUED);
    std::memset(STATUS_statrep + TUQ_HDR_LEN, 0, kStatusSlots * TUQ_STATCODE_LEN);
    STATUS_cur_statcode = 0;
}

// Ends the current slot. After the last one the whole set is sent and filling starts again at slot
// 0, so callers must fetch the slot anew.
void status_move_on() {
    trim_blank_slot(slot(STATUS_cur_statcode));
    if (STATUS_cur_statcode == STATUS_lst_statcode)
        status_send(kStatusSlots);
    else
        ++STATUS_cur_statcode;
}

// Puts a line with text into a slot of its own, while an empty line only adds a line end to the
// current slot. With a margin of 10, a line of 25 bytes gives 10 to the name and 15 to the text.
void status_pack(output_ctl &c, const char *line, int len) {
    statcode *s = slot(STATUS_cur_statcode);
    if (len == 0) {
        // The line end and its NUL need two free bytes; otherwise the empty line goes to the next
        // slot.
        if (strnlen(s->objtext, sizeof s->objtext) > sizeof s->objtext - 2) {
            status_move_on();
            s = slot(STATUS_cur_statcode);
        }
        std::strcat(s->objtext, "\n");
        return;
    }
    if (!slot_empty(s)) {
        status_move_on();
        s = slot(STATUS_cur_statcode);
    }
    int name_len = std::min(len, std::min(c.cur_margin, kStatusMargin));
    std::memcpy(s->objname, line, name_len);
    int text_len = std::min(len - name_len, kStatusWidth);
    std::memcpy(s->objtext, line + name_len, text_len);
}

void status_flush(output_ctl &) {
    statcode *s = slot(STATUS_cur_statcode);
    // Slots below the current one are full, and the current one counts only if it holds something:
    // text in slot 3 means 4 slots are sent.
    int used = STATUS_cur_statcode;
    if (!slot_empty(s)) {
        trim_blank_slot(s);
        ++used;
    }
    status_send(used);
}

// ---- inform ----------------------------------------------------------------

void inform_send() {
    if (INFORM_reply_len == 0) return;
    // The last line end becomes the terminator, so the length sent includes the NUL. One line "ab"
    // has a length of 3 and gives 218 + 3 = 221.
    INFORM_tuqrep->svrreply.rtnmsg[INFORM_reply_len - 1] = '\0';
    if (TUQ_tuqhdr)
        tuqsrpy(TUQ_tuqhdr, INFORM_tuqrep, kInformBaseLen + INFORM_reply_len, TUQ_CONTINUED);
    std::memset(INFORM_tuqrep->svrreply.rtnmsg, 0, sizeof INFORM_tuqrep->svrreply.rtnmsg);
    INFORM_reply_len = 0;
}

void inform_pack(output_ctl &, const char *line, int len) {
    int n = std::min(len, kInformWidth);
    // Lines are gathered into one reply while they fit. With 100 bytes held, a line of 37 still
    // fits (137), but one of 38 sends the held text first. The line end may bring the total to
    // 138.
    if (INFORM_reply_len > 0 && INFORM_reply_len + n > kInformWidth) inform_send();
    std::memcpy(INFORM_tuqrep->svrreply.rtnmsg + INFORM_reply_len, line, n);
    INFORM_reply_len += n;
    INFORM_tuqrep->svrreply.rtnmsg[INFORM_reply_len++] = '\n';
}

void inform_flush(output_ctl &) { inform_send(); }

// ---- error -----------------------------------------------------------------

void error_pack(output_ctl &, const char *line, int len) {
    if (ERROR_msgs_len > kErrorWidth) return;  // full; the rest is dropped
    // Cuts the line to the space left. With 130 bytes held, a line of 20 gives 6; the line end
    // makes the length 137, and later lines are dropped.
    int n = std::min(len, std::max(0, kErrorWidth - ERROR_msgs_len));
    std::memcpy(ERROR_msgs + ERROR_msgs_len, line, n);
    ERROR_msgs_len += n;
    ERROR_msgs[ERROR_msgs_len++] = '\n';
    ERROR_msgs[ERROR_msgs_len] = '\0';
}

// ---- placing text ----------------------------------------------------------

void pack_line(output_ctl &c) {
    c.pack(c, c.buf, c.fill);
    c.fill = 0;
}

// Places text on a channel; margin_text: the text belongs to the margin.
// The number of bytes taken, or -1 for an invalid multibyte character.
int place(output_ctl &c, const char *text, bool margin_text) {
    const char *p = text;
    const char *end = text + std::strlen(text);
    std::mbstate_t st{};
    while (p < end) {
        // Packs even when nothing is held, which is how an empty line reaches the channel.
        if (*p == '\n') {
            pack_line(c);
            ++p;
            continue;
        }
        // Margin text may use columns 0 up to the margin, other text the columns after it. With a
        // status margin of 10, other text runs from column 10 and stops before 74.
        int start = margin_text ? 0 : c.cur_margin;
        int limit = margin_text ? c.cur_margin : c.cur_margin + c.width;
        // Pads with blanks so the text starts at its column, also on each continuation line, since
        // packing empties the buffer.
        if (!margin_text && c.fill < c.cur_margin) {
            std::memset(c.buf + c.fill, ' ', c.cur_margin - c.fill);
            c.fill = c.cur_margin;
        }
        // Character lengths follow the current locale. An invalid or incomplete character ends the
        // call, but text placed before it stays on the channel.
        size_t clen = std::mbrlen(p, end - p, &st);
        if (clen == static_cast<size_t>(-1) || clen == static_cast<size_t>(-2)) return -1;
        if (clen == 0) clen = 1;
        // A doubled '%' needs both columns at once. On the error channel with 135 of 136 used, the
        // line is packed first and the pair opens the next one.
        bool twice = !margin_text && (c.flags & kDoublePercent) && clen == 1 && *p == '%';
        int need = static_cast<int>(twice ? 2 : clen);
        if (c.fill + need > limit) {
            // The character is tried again on a fresh line. Without this test, one that does not
            // fit an empty line would loop forever, as any margin text would with a margin of 0.
            if (c.fill <= start) return -1;  // it would never fit
            pack_line(c);
            continue;
        }
        std::memcpy(c.buf + c.fill, p, clen);
        c.fill += static_cast<int>(clen);
        if (twice) c.buf[c.fill++] = '%';
        p += clen;
    }
    // Counts the caller's bytes, without padding or added '%' characters.
    return static_cast<int>(end - text);
}

int format(const char *fmt, va_list ap) {
    // Text beyond 4095 bytes is cut without an error; only a negative result counts as failure.
    int n = std::vsnprintf(printf_buf, kPrintfBuf, fmt, ap);
    return n < 0 ? -1 : 0;
}

int margin_text(int margin, const char *text) {
    output_ctl &c = ctl_status;
    if (!c.open || !text || std::strchr(text, '%')) return -1;
    // A negative margin keeps the one in force, and a larger one than allowed is lowered: 40
    // becomes 29.
    if (margin >= 0) {
        int m = std::min(margin, c.max_margin);
        if (m != c.cur_margin) {
            // The pending line is packed under the old margin, because status_pack splits name
            // from text at the margin in force at that moment.
            if (c.fill > 0) pack_line(c);
            c.cur_margin = m;
        }
    }
    // With no margin there is no room for margin text, so only line ends are accepted.
    if (c.cur_margin == 0 && text[std::strspn(text, "\n")] != '\0') return -1;
    return place(c, text, true);
}

int plain_text(output_ctl &c, const char *text) {
    if (!c.open || !text) return -1;
    return place(c, text, false);
}

// printf into one output channel: nothing is formatted while it is closed.
int channel_vprintf(output_ctl &c, const char *fmt, va_list ap) {
    if (!c.open) return -1;
    return format(fmt, ap) < 0 ? -1 : plain_text(c, printf_buf);
}

// Packs the partial line first, so that the channel's own flush sends it too.
int flush(output_ctl &c) {
    if (!c.open) return -1;
    if (c.fill > 0) pack_line(c);
    c.flush(c);
    return 0;
}

void open_ctl(output_ctl &c) {
    c.open = true;
    c.fill = 0;
    c.cur_margin = 0;
}

}  // namespace

// ---- channel set-up, used by the request handling ------------------------

int dae_out_alloc__INTERNAL__(bool with_status) {
    if (!(printf_buf = alloc(kPrintfBuf)) || !(ctl_inform.buf = alloc(ctl_inform.size)) ||
        !(ctl_error.buf = alloc(ctl_error.size)) ||
        !(INFORM_tuqrep = reinterpret_cast<tuqrep *>(alloc(sizeof(tuqrep)))) ||
        !(ERROR_msgs = alloc(kErrorTextLen)))
        return -1;
    // Without these buffers ctl_status.buf stays null, and opening then skips the status channel.
    if (with_status &&
        (!(ctl_status.buf = alloc(ctl_status.size)) || !(STATUS_statrep = alloc(kStatusReplyLen)) ||
         !(STATUS_short_statrep = alloc(kShortReplyLen))))
        return -1;
    return 0;
}

// Starts each request with empty channels, discarding whatever an earlier one left. A channel
// without a buffer stays closed.
void dae_out_open__INTERNAL__(const tuqhdr *hdr, bool status) {
    TUQ_tuqhdr = hdr;
    if (ctl_inform.buf) open_ctl(ctl_inform);
    if (ctl_error.buf) open_ctl(ctl_error);
    INFORM_reply_len = 0;
    ERROR_msgs_len = 0;
    if (ERROR_msgs) ERROR_msgs[0] = '\0';
    if (status && ctl_status.buf) {
        STATUS_tuqhdr = hdr;
        open_ctl(ctl_status);
        std::memset(STATUS_statrep + TUQ_HDR_LEN, 0, kStatusSlots * TUQ_STATCODE_LEN);
        STATUS_cur_statcode = 0;
    }
}

const char *dae_out_close__INTERNAL__(void) {
    // Status goes out before inform text. Flushing the error channel only moves its partial line
    // into ERROR_msgs.
    if (ctl_status.open) flush(ctl_status);
    if (ctl_inform.open) flush(ctl_inform);
    if (ctl_error.open) flush(ctl_error);
    ctl_status.open = ctl_inform.open = ctl_error.open = false;
    TUQ_tuqhdr = STATUS_tuqhdr = nullptr;
    return ERROR_msgs_len > 0 ? ERROR_msgs : nullptr;
}

// ---- output calls ----------------------------------------------------------

extern "C" int dae_margin_puts(int margin, const char *text) {
    dae_errno_guard guard;
    return margin_text(margin, text);
}

extern "C" int dae_margin_printf(int margin, const char *fmt, ...) {
    dae_errno_guard guard;
    // Checked before formatting, since printf_buf may not be allocated while the channel is
    // closed.
    if (!ctl_status.open) return -1;
    va_list ap;
    va_start(ap, fmt);
    int rc = format(fmt, ap);
    va_end(ap);
    return rc < 0 ? -1 : margin_text(margin, printf_buf);
}

extern "C" int dae_status_puts(const char *text) {
    dae_errno_guard guard;
    return plain_text(ctl_status, text);
}

extern "C" int dae_status_printf(const char *fmt, ...) {
    dae_errno_guard guard;
    va_list ap;
    va_start(ap, fmt);
    int rc = channel_vprintf(ctl_status, fmt, ap);
    va_end(ap);
    return rc;
}

// Sends the lines gathered so far as a continued reply, so a long status can go out before the
// callback ends.
extern "C" int dae_status_flush(void) {
    dae_errno_guard guard;
    return flush(ctl_status);
}

// Copies the controller's own status entries for this process straight into slots, past the line
// buffer and its margin. Returns the number copied, or -1 when there are none.
extern "C" int dae_status_short(void) {
    dae_errno_guard guard;
    if (!ctl_status.open) return -1;
    // Moves to an empty slot first, so text already placed is not overwritten.
    if (!slot_empty(slot(STATUS_cur_statcode))) status_move_on();
    int cont = TUQ_NEWREQUEST;
    int copied = 0;
    do {
        // Set again on each pass, because tuqstat takes it by pointer and the entry count is
        // worked out from it afterwards.
        short len = kShortReplyLen;
        if (tuqstat("", "", getpid(), &len, STATUS_short_statrep, &cont) != 0) break;
        int n = (len - TUQ_HDR_LEN) / TUQ_STATCODE_LEN;
        for (int i = 0; i < n; ++i) {
            if (!slot_empty(slot(STATUS_cur_statcode))) status_move_on();
            std::memcpy(slot(STATUS_cur_statcode),
                        STATUS_short_statrep + TUQ_HDR_LEN + i * TUQ_STATCODE_LEN,
                        TUQ_STATCODE_LEN);
            ++copied;
        }
    } while (cont != TUQ_END);
    return copied > 0 ? copied : -1;
}

extern "C" int dae_inform_puts(const char *text) {
    dae_errno_guard guard;
    return plain_text(ctl_inform, text);
}

extern "C" int dae_inform_printf(const char *fmt, ...) {
    dae_errno_guard guard;
    va_list ap;
    va_start(ap, fmt);
    int rc = channel_vprintf(ctl_inform, fmt, ap);
    va_end(ap);
    return rc;
}

extern "C" int dae_inform_flush(void) {
    dae_errno_guard guard;
    return flush(ctl_inform);
}

// Error text gathers over the whole callback, and any of it turns the final reply into a failure.
extern "C" int dae_error_puts(const char *text) {
    dae_errno_guard guard;
    return plain_text(ctl_error, text);
}

extern "C" int dae_error_printf(const char *fmt, ...) {
    dae_errno_guard guard;
    va_list ap;
    va_start(ap, fmt);
    int rc = channel_vprintf(ctl_error, fmt, ap);
    va_end(ap);
    return rc;
}
