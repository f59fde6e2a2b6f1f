// Stand-in of the mail command, for a node without a mail system (shipped
// as "mail" among the stand-ins; standins_install puts it in place).
//
// "mail -s SUBJECT ADDRESS" appends the message on its standard input,
// after a From line and the headers To and Subject, to the mailbox of the
// address's local part in the mail spool ("/var/mail", made when missing);
// a body line that begins "From " gets a '>' in front, as a mailbox file
// needs.  Each call is recorded as a line of "/var/standin/mail.calls", its
// arguments separated by tabs.
//
// Root runs it for others (alert_send) in a spool that the group mail can
// write: the mailbox is opened in the spool's descriptor without following
// a link, and only a regular file with one link that is root's or the
// recipient's is written.  A new mailbox is 0600, the recipient's when the
// local part names a local user, else root's.  A subject or an address with
// a control character (of the set the logs escape, the C1 controls
// included) is refused: it would start lines of the mailbox.
//
// Exit status: 0 delivered; 1 any other use, a control character, or a
// local part that cannot name a mailbox; 2 the mailbox cannot be written
// (or is not one it may write), and then the mailbox is left as it was.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cluster_paths.h"
#include "log_text.h"
#include "mail_spool.h"
#include "nlk_safefile.h"

namespace {

// The set the logs escape: the C0 controls, DEL, the C1 controls in UTF-8
// and the bytes 0x80 to 0x9f (a terminal or a mail reader obeys them too).
bool has_control(const std::string &s) { return logtext::has_control(s); }

bool write_all(int fd, const std::string &text) {
    for (size_t off = 0; off < text.size();) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void record(int argc, char **argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "\t" : "") + argv[i];
    ::mkdir(CL_STANDIN_DIR, 0755);
    NlkFd fd(nlk_open_own_file(CL_STANDIN_DIR "/mail.calls", O_WRONLY | O_CREAT | O_APPEND, 0644));
    if (fd.get() >= 0) write_all(fd.get(), line + "\n");
}

std::string read_input() {
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// The mailbox entry: From line, headers, the body with its "From " lines
// quoted, a final empty line.
std::string message(const std::string &to, const std::string &subject, const std::string &body) {
    char date[64] = "";
    std::time_t now = std::time(nullptr);
    struct tm tm {};
    if (::gmtime_r(&now, &tm) != nullptr) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
    std::string m = std::string("From root ") + date + "\nTo: " + to + "\nSubject: " + subject + "\n\n";
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        std::string line = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        m += (line.rfind("From ", 0) == 0 ? ">" : "") + line + "\n";
        at = end == std::string::npos ? body.size() : end + 1;
    }
    return m + "\n";
}

int refuse(const std::string &why) {
    std::fprintf(stderr, "mail: %s: nothing delivered\n", why.c_str());
    return 2;
}

// The mailbox `user` in the spool, opened for appending: an existing one
// only when it is a regular file with one link that root or `owner` (-1:
// none) owns; a new one 0600, given to `owner` (and `group`) when there is
// one (*created_out says so).  The descriptor, or -1 after the message.
int open_mailbox(int spool, const std::string &user, uid_t owner, gid_t group, bool has_owner, bool *created_out) {
    const std::string path = CL_MAIL_SPOOL_DIR "/" + user;
    auto refused = [&path](const std::string &why) {
        refuse(path + ": " + why);
        return -1;
    };
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    NlkFd fd;
    bool created = false;
    // A name that comes and goes between the two opens is tried again.
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        fd.reset(::openat(spool, user.c_str(), flags));
        if (fd.get() >= 0 || errno != ENOENT) break;
        fd.reset(::openat(spool, user.c_str(), flags | O_CREAT | O_EXCL, 0600));
        created = fd.get() >= 0;
        if (fd.get() < 0 && errno != EEXIST) break;
    }
    // A link (ELOOP) or a FIFO without a reader (ENXIO) is no mailbox.
    if (fd.get() < 0) return refused(errno == ELOOP || errno == ENXIO ? "not a regular file" : std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(std::strerror(errno));
    if (created && has_owner && st.st_uid != owner && ::fchown(fd.get(), owner, group) != 0) {
        int err = errno;
        // Take the empty file away again, unless someone has put another
        // one under its name meanwhile.
        struct stat now {};
        if (::fstatat(spool, user.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino)
            ::unlinkat(spool, user.c_str(), 0);
        return refused(std::strerror(err));
    }
    if (!created) {
        if (!S_ISREG(st.st_mode)) return refused("not a regular file");
        if (st.st_nlink != 1) return refused("a file with more than one link");
        if (st.st_uid != 0 && !(has_owner && st.st_uid == owner)) return refused("neither root's nor " + user + "'s file");
    }
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    *created_out = created;
    return fd.release();
}

// Appends the entry to the mailbox; when that fails (a full spool, a
// quota) the mailbox is left as it was: cut back to its old size, or a new
// one taken away again, so that no part of the entry stays for the next
// one to join.  The mailbox's lock (flock, which the stand-in's other runs
// take too) is held meanwhile.
bool deliver(int spool, int box, const std::string &user, bool created, const std::string &entry) {
    while (::flock(box, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat before {};
    if (::fstat(box, &before) != 0) return false;
    if (write_all(box, entry)) {
        ::flock(box, LOCK_UN);
        return true;
    }
    const int err = errno;
    bool gone = false;
    if (created && before.st_size == 0) {
        struct stat now {};
        gone = ::fstatat(spool, user.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == before.st_dev &&
               now.st_ino == before.st_ino && ::unlinkat(spool, user.c_str(), 0) == 0;
    }
    if (!gone && ::ftruncate(box, before.st_size) != 0) {
        // Nothing more can be done; the caller's message says what failed.
    }
    ::flock(box, LOCK_UN);
    errno = err;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    record(argc, argv);
    if (argc != 4 || std::strcmp(argv[1], "-s") != 0) return 1;
    const std::string subject = argv[2], to = argv[3];
    if (has_control(subject) || has_control(to)) {
        std::fputs("mail: a control character in the subject or the address: nothing delivered\n", stderr);
        return 1;
    }
    const std::string user = to.substr(0, to.find('@'));
    if (user.empty() || user[0] == '.' || user[0] == '-' || user.find('/') != std::string::npos) return 1;
    const std::string body = read_input();

    NlkFd spool(mailspool::open_spool(true));
    if (spool.get() < 0) return refuse(std::string(CL_MAIL_SPOOL_DIR ": ") + std::strerror(errno));
    const struct passwd *pw = ::getpwnam(user.c_str());
    bool created = false;
    NlkFd box(open_mailbox(spool.get(), user, pw != nullptr ? pw->pw_uid : 0, pw != nullptr ? pw->pw_gid : 0,
                           pw != nullptr, &created));
    if (box.get() < 0) return 2;
    if (!deliver(spool.get(), box.get(), user, created, message(to, subject, body)))
        return refuse(CL_MAIL_SPOOL_DIR "/" + user + ": " + std::strerror(errno));
    return 0;
}
