// Record stream: record lines and chunked file data on one descriptor.
//
// One buffer serves both directions.  Reading, [index, length) are the
// bytes held and not yet handed out; writing (put_string, a stream with
// OFlag 1), [index, length) are the bytes waiting.  Whenever everything held
// has been consumed both return to 0, so a chunk (2 + 8192 bytes) always
// fits behind what a line left over.
//
// record_write and the sending of file data never go through the buffer:
// a reading stream's buffer may hold bytes the peer sent right behind the
// line just read (its next answer, say), and those must still be there for
// the next read.  Dropping them leaves both ends waiting for each other.
// On a writing stream (OFlag 1) they first write out what is waiting, so
// that the bytes keep their order.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cl_record.h"

namespace {

const char *const kRecordImages[] = {"ERROR", "vyr", "file", "total", "OK",
                                     "rcp", "filecollintro", "filecollresp"};
const char *const kTransferImages[] = {"ERROR", "updated", "not updated", "normal",
                                       "mandatory"};
constexpr int kRecordCount = sizeof kRecordImages / sizeof kRecordImages[0];
constexpr int kTransferCount = sizeof kTransferImages / sizeof kTransferImages[0];
constexpr size_t kMaxLine = RECORD_LINE_SIZE - 1;

std::atomic<int> g_lock_wait_ms{RECORD_LOCK_WAIT_MS};

// One write; a socket write never raises SIGPIPE.
ssize_t write_once(int fd, const void *p, size_t n) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
    return w;
}

ssize_t read_once(int fd, void *p, size_t n) {
    ssize_t r;
    do r = ::read(fd, p, n);
    while (r < 0 && errno == EINTR);
    return r;
}

// Writes all n bytes (repeating partial writes): 0, or -1 (errno).
int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write_once(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// A writing stream's waiting bytes go out before anything written around
// the buffer.  A reading stream's held bytes are left alone.  0, or -1.
int flush_waiting(FP fp) {
    if (fp->OFlag != 1 || fp->length <= fp->index) return 0;
    if (write_buffer(fp, fp->fd, fp->length - fp->index) < 0) return -1;
    fp->index = fp->length = 0;
    return 0;
}

void rewind_if_consumed(FP fp) {
    if (fp->index >= fp->length) fp->index = fp->length = 0;
}

// Makes `need` bytes follow `index`, reading exactly what is missing so
// that nothing beyond the chunk leaves the descriptor.  0, or -1 (errno;
// ECONNRESET at end of input).
int hold(FP fp, int need) {
    if (fp->index + need > RECORD_BUFFER_SIZE) {
        int held = fp->length - fp->index;
        std::memmove(fp->buffer, fp->buffer + fp->index, static_cast<size_t>(held));
        fp->index = 0;
        fp->length = held;
    }
    while (fp->length - fp->index < need) {
        ssize_t r = read_once(fp->fd, fp->buffer + fp->length,
                              static_cast<size_t>(need - (fp->length - fp->index)));
        if (r <= 0) {
            if (r == 0) errno = ECONNRESET;
            return -1;
        }
        fp->length += static_cast<int>(r);
    }
    return 0;
}

// Receives `length` bytes of chunks; fd < 0 only consumes them.
ssize_t receive_chunks(FP fp, int fd, long length) {
    long remaining = length;
    ssize_t received = 0;
    int write_error = 0;
    while (remaining > 0) {
        int n = read_message(fp);
        if (n == -2) {
            errno = RECORD_NO_FILE_ERRNO;
            return -2;
        }
        if (n < 0) return -1;
        int start = fp->index;
        if (write_error == 0 && fd >= 0 && write_buffer(fp, fd, n) != n)
            write_error = errno != 0 ? errno : EIO;
        fp->index = start + n;
        rewind_if_consumed(fp);
        remaining -= n;
        received += n;
    }
    if (write_error != 0) {
        std::fprintf(stderr, "Error = %d\n", write_error);
        errno = write_error;
        return -1;
    }
    return received;
}

// The file goes out in chunks of at most RECORD_MAX_CHUNK bytes, each its
// length word and data; several chunks leave in one write, from a buffer of
// their own (the stream's buffer may hold read-ahead).  One read fills the
// chunks' data in place, each chunk full but the last; a read of nothing
// (the file became shorter than announced) sends the empty chunk and ends.
ssize_t send_chunks(FP fp, int fd, long length) {
    constexpr int kChunksPerWrite = 8;
    constexpr std::size_t kFrame = 2 + RECORD_MAX_CHUNK;
    if (flush_waiting(fp) != 0) return -1;
    std::unique_ptr<char[]> out(new (std::nothrow) char[kChunksPerWrite * kFrame]);
    if (!out) {
        errno = ENOMEM;
        return -1;
    }
    long remaining = length;
    ssize_t sent = 0;
    while (remaining > 0) {
        iovec data[kChunksPerWrite];
        int chunks = 0;
        for (long want = remaining; want > 0 && chunks < kChunksPerWrite; want -= RECORD_MAX_CHUNK, ++chunks)
            data[chunks] = {out.get() + chunks * kFrame + 2,
                            static_cast<std::size_t>(std::min<long>(want, RECORD_MAX_CHUNK))};
        ssize_t n;
        do n = ::readv(fd, data, chunks);
        while (n < 0 && errno == EINTR);
        if (n < 0) return -1;
        std::size_t used = 0;
        ssize_t left = n;
        do {
            const auto piece = static_cast<std::size_t>(std::min<ssize_t>(left, RECORD_MAX_CHUNK));
            out[used] = static_cast<char>((piece >> 8) & 0xff);
            out[used + 1] = static_cast<char>(piece & 0xff);
            used += 2 + piece;
            left -= static_cast<ssize_t>(piece);
        } while (left > 0);
        if (write_all(fp->fd, out.get(), used) != 0) {
            std::perror("r_write");
            return -1;
        }
        if (n == 0) return sent;  // the file became shorter than announced
        sent += n;
        remaining -= n;
    }
    return sent;
}

// Creates every missing directory above the file, from the top down.
// Empty on success, else the directory that could not be made.
std::string make_parents(const std::string &file) {
    size_t last = file.rfind('/');
    if (last == 0 || last == std::string::npos) return {};
    std::string dir = file.substr(0, last);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return {};
    for (size_t pos = file.find('/', 1); pos != std::string::npos && pos <= last;
         pos = file.find('/', pos + 1)) {
        std::string part = file.substr(0, pos);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return part;
    }
    return {};
}

}  // namespace

extern "C" {

void record_set_lock_wait_ms(int ms) { g_lock_wait_ms = ms > 0 ? ms : RECORD_LOCK_WAIT_MS; }

FP associate(int fd) {
    FP fp = static_cast<FP>(std::calloc(1, sizeof(FP_T)));
    if (fp != nullptr) fp->fd = fd;
    return fp;
}

void dissociate(FP fp) {
    if (fp == nullptr) return;
    if (fp->OFlag == 1 && fp->length > fp->index) write_buffer(fp, fp->fd, fp->length - fp->index);
    std::free(fp);
}

ssize_t get_line(FP fp, ssize_t length, char *buffer, ssize_t *actual) {
    ssize_t n = 0;
    bool complete = false;
    while (n < length) {
        if (fp->index >= fp->length) {
            fp->index = fp->length = 0;
            ssize_t r = read_once(fp->fd, fp->buffer, RECORD_READ_PIECE);
            if (r <= 0) break;
            fp->length = static_cast<int>(r);
        }
        char c = fp->buffer[fp->index++];
        buffer[n++] = c;
        if (c == '\n') {
            complete = true;
            break;
        }
    }
    if (n == length) complete = true;
    rewind_if_consumed(fp);
    buffer[n] = '\0';
    if (actual != nullptr) *actual = n;
    return complete ? n : -1;
}

ssize_t write_buffer(FP fp, int fd, ssize_t amount) {
    if (fp == nullptr) return -1;
    ssize_t done = 0;
    while (done < amount) {
        ssize_t w = write_once(fd, fp->buffer + fp->index, static_cast<size_t>(amount - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        fp->index += static_cast<int>(w);
        done += w;
    }
    return done;
}

ssize_t put_string(FP fp, char *s) {
    ssize_t written = 0;
    auto flush = [&]() -> bool {
        ssize_t w = write_buffer(fp, fp->fd, fp->length - fp->index);
        if (w < 0) return false;
        written += w;
        fp->index = fp->length = 0;
        return true;
    };
    for (const char *p = s != nullptr ? s : ""; *p != '\0'; ++p) {
        if (fp->length == RECORD_BUFFER_SIZE && !flush()) return -1;
        fp->buffer[fp->length++] = *p;
        if (*p == '\n' && !flush()) return -1;
    }
    return written;
}

char *strnchr(char *s, char c, int length) {
    if (s == nullptr || length <= 0) return nullptr;
    return static_cast<char *>(std::memchr(s, c, static_cast<size_t>(length)));
}

ssize_t put_line(FP fp, char *line, ssize_t length) {
    char *nl = strnchr(line, '\n', static_cast<int>(length));
    ssize_t n = nl != nullptr ? nl - line : length;
    ssize_t done = 0;
    while (done < n) {
        ssize_t w = write_once(fp->fd, line + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += w;
    }
    return done;
}

int read_message(FP fp) {
    if (hold(fp, 2) != 0) {
        std::perror("r_header_read");
        return -1;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(fp->buffer + fp->index);
    int length = (p[0] << 8) | p[1];
    if (length > RECORD_MAX_CHUNK) {
        std::fprintf(stderr, "Message is too long = %d\n", length);
        return -1;
    }
    if (length == 0) {
        // Consumed, so that what follows it is read as the next record.
        fp->index += 2;
        rewind_if_consumed(fp);
        return -2;
    }
    if (hold(fp, 2 + length) != 0) {
        std::perror("r_read");
        return -1;
    }
    fp->index += 2;
    return length;
}

ssize_t copy_file(FP fp, int fd, long length, int OFlag) {
    if (fp == nullptr) return -1;
    return OFlag == 0 ? receive_chunks(fp, fd, length) : send_chunks(fp, fd, length);
}

record_t *record_new(void) {
    auto *r = static_cast<record_t *>(std::calloc(1, sizeof(record_t)));
    return r;
}

void record_delete(record_t *record) { std::free(record); }

namespace {

// A refused line leaves no type and no fields behind (its text stays in the
// buffer for the caller's message): a caller that looks at the type after
// a failure must not act on a record that was cut short.
int refuse_record(record_t *record) {
    record->type = RECORD_UNKNOWN;
    record->argc = 0;
    std::fill(std::begin(record->args), std::end(record->args), nullptr);
    return -1;
}

}  // namespace

int record_parse(record_t *record, const char *line, size_t length) {
    refuse_record(record);
    if (length > kMaxLine) length = kMaxLine;
    std::memcpy(record->_buffer, line, length);
    record->_buffer[length] = '\0';
    char *buf = record->_buffer;

    if (length == 0 || buf[0] != '[') return -1;
    size_t i = 1;
    while (i < length && std::isalnum(static_cast<unsigned char>(buf[i]))) ++i;
    if (i >= length || buf[i] != ' ') return -1;
    record->type = type_to_value(buf + 1, static_cast<int>(i - 1));

    char last = '\0';
    size_t start = i + 1;
    for (size_t j = start; j < length; ++j) {
        char c = buf[j];
        if ((c != ',' && c != ']') || buf[j - 1] == '\\') continue;
        if (record->argc == RECORD_MAX_FIELDS) return refuse_record(record);
        buf[j] = '\0';
        record->args[record->argc++] = buf + start;
        start = j + 1;
        last = c;
    }
    return last == ']' ? 0 : refuse_record(record);
}

int record_get_next(FP fp, record_t *record) {
    char line[RECORD_LINE_SIZE];
    ssize_t n = 0;
    if (fp == nullptr || record == nullptr ||
        get_line(fp, static_cast<ssize_t>(kMaxLine), line, &n) < 0)
        return -1;
    return record_parse(record, line, static_cast<size_t>(n));
}

int record_write(FP fp, record_enum type, int argc, ...) {
    const char *word = type_to_image(type);
    if (fp == nullptr || word == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string line = "[";
    line += word;
    va_list ap;
    va_start(ap, argc);
    bool bad = false;
    for (int i = 0; i < argc; ++i) {
        const char *field = va_arg(ap, const char *);
        if (field == nullptr) field = "";
        // A field holding a delimiter would reach the reader as other
        // fields or another record.
        if (std::strpbrk(field, ",]\n") != nullptr) bad = true;
        line += i == 0 ? " " : ",";
        line += field;
    }
    va_end(ap);
    line += "]\n";
    if (bad || line.size() > kMaxLine) {
        errno = EINVAL;
        return -1;
    }
    // Straight to the descriptor: read-ahead in the buffer stays for the
    // next read.
    if (flush_waiting(fp) != 0) return -1;
    return write_all(fp->fd, line.data(), line.size());
}

int record_lockfile(char *filename) {
    int fd = ::open(filename, O_WRONLY);
    if (fd < 0) return -1;
    for (int attempt = 1;; ++attempt) {
        if (::lockf(fd, F_TLOCK, 0) == 0) return fd;
        if (attempt == RECORD_LOCK_TRIES) break;
        std::fprintf(stderr, "cannot lock file %s, trying again, error = %d\n", filename, errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(g_lock_wait_ms.load()));
    }
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
}

// HAZARD: this writes wherever an absolute path points and creates the
// directories on the way.  The daemon's file services run it as root with
// names a peer sent; they must confine the path before calling it.
int record_save_file(FP fp, long length, char *filename) {
    auto refuse = [&](int err) {
        receive_chunks(fp, -1, length);  // keep the stream in step
        errno = err;
        return -1;
    };
    if (filename == nullptr || filename[0] != '/') {
        std::fputs("Please define the absolute path to VYR cache\n", stderr);
        return refuse(EINVAL);
    }
    std::string name = filename;
    if (std::string failed = make_parents(name); !failed.empty()) {
        int err = errno;
        std::fprintf(stderr, "Cannot create the directory %s\n", failed.c_str());
        return refuse(err);
    }
    int fd = ::open(filename, O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (fd < 0) return refuse(errno);
    ssize_t got = copy_file(fp, fd, length, 0);
    int err = errno;
    ::close(fd);
    errno = err;
    return got == length ? static_cast<int>(length) : -1;
}

int record_load_file(FP fp, char *filename, long length) {
    int fd = ::open(filename, O_RDONLY);
    if (fd < 0) return -1;
    ssize_t sent = copy_file(fp, fd, length, 1);
    int err = errno;
    ::close(fd);
    errno = err;
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int record_load_fd(FP fp, int fd, long length) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t sent = copy_file(fp, fd, length, 1);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int eat_newline(FP fp) {
    if (fp->index < fp->length) {
        ++fp->index;
        rewind_if_consumed(fp);
        return 1;
    }
    char c;
    return read_once(fp->fd, &c, 1) == 0 ? 0 : 1;
}

record_enum type_to_value(char *image, int length) {
    if (image == nullptr || length <= 0) return RECORD_UNKNOWN;
    for (int i = 0; i < kRecordCount; ++i)
        if (std::strlen(kRecordImages[i]) == static_cast<size_t>(length) &&
            std::memcmp(kRecordImages[i], image, static_cast<size_t>(length)) == 0)
            return static_cast<record_enum>(i);
    return RECORD_UNKNOWN;
}

char *type_to_image(record_enum value) {
    int v = static_cast<int>(value);
    return v >= 0 && v < kRecordCount ? const_cast<char *>(kRecordImages[v]) : nullptr;
}

char *transfer_to_image(transfer_enum value) {
    int v = static_cast<int>(value);
    return v >= 0 && v < kTransferCount ? const_cast<char *>(kTransferImages[v]) : nullptr;
}

transfer_enum transfer_to_value(char *image) {
    if (image != nullptr)
        for (int i = 0; i < kTransferCount; ++i)
            if (std::strcmp(kTransferImages[i], image) == 0) return static_cast<transfer_enum>(i);
    return static_cast<transfer_enum>(-1);
}

}  // extern "C"
