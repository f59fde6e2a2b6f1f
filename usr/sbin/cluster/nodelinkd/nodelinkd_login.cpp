// Connection set-up: the address search, the privileged source port, the
// connecting side's login (node thread) and the accepting side's thread.
//
// The login: LOGIN (names, the count of messages received, the mode word,
// the connecting side's random challenge) -> LOGIN_OK (the accepting side's
// random challenge) -> that challenge echoed in a signed __OK__ -> the
// accepting side's signed final answer (__OK__ with its count, or
// REJECTED_EMPTY on a node without configuration, answered by LABEL_LIST).
// From the echo on, signatures use the connection's key, derived from the
// cluster key, these two messages and the connection's two addresses as
// each end sees them (nodelinkd_sec.h): a recorded login or message passes
// on no other connection, and a login carried on by a host in between
// fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_ring.h"
#include "nodelinkd_util.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr int kIcmpPacket = 28;
constexpr int kIcmpReadMax = 1024;
constexpr int kIcmpRcvBuf = 61440;
constexpr int kProbeRoom = 1024;  // what one probe held in the kernel counts of a socket's send room, at most
constexpr int kProbeTable = NLK_MAX_SEARCH_CONNECTIONS;
constexpr int kRounds = NLK_PROBE_ROUNDS;
constexpr int kFirstWaitUs = NLK_PROBE_FIRST_WAIT_US;
constexpr int kLaterWaitUs = NLK_PROBE_LATER_WAIT_US;
constexpr int kConnectWait = NLK_CONNECT_WAIT;  // seconds for a TCP connect in progress
constexpr int kMaxAttempts = NLK_CONNECT_ATTEMPTS;
constexpr int kPrivPortHigh = 1023;
constexpr int kPrivPortLow = 513;
constexpr int kListMax = 8192;      // address lists of INFO and LABEL_LIST

// A descriptor closed when it goes out of scope unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct Buf {
    alignas(server) unsigned char b[NLK_HEADER_SIZE + kListMax + NLK_SEND_ROOM + 1];
    server *hdr() { return reinterpret_cast<server *>(b); }
    char *payload() { return reinterpret_cast<char *>(b + NLK_HEADER_SIZE); }
};

bool same_addr(const in_addr &a, const in_addr &b) { return a.s_addr == b.s_addr; }

// Closes a connection of the address search with a reset: an orderly close
// keeps its privileged port in TIME_WAIT, or in FIN_WAIT_2 towards a host
// that never closes, for a minute, and hosts that hold many labels would so
// use up the node's 511 ports within a few searches.  That holds for a far
// side that answered the address query as a daemon does too (any host can,
// and one that crosses its own end with ours leaves ours in TIME_WAIT): a
// daemon reads the reset after its answer as the end of the query.  Only a
// connection whose login was done, a member's, ends in order; its port is
// free once the far side has taken the close (no FIN_WAIT_2, TCP_LINGER2
// below 0), or within a second when it does not (TCP_USER_TIMEOUT).
void close_search_connection(int fd, bool orderly) {
    if (!orderly) {
        const linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    } else {
        const int no_fin_wait = -1;
        const unsigned int unacknowledged_ms = 1000;
        setsockopt(fd, IPPROTO_TCP, TCP_LINGER2, &no_fin_wait, sizeof no_fin_wait);
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
    }
    close(fd);
}

const char *dotted(in_addr a, char *buf) {
    inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
    return buf;
}

// Network address of a label: the same network when the names match.
bool same_network(const ip_label &a, const ip_label &b) { return a.net[0] != '\0' && std::strcmp(a.net, b.net) == 0; }

// The local label on the network of `remote` (persistent-label mode).
// Caller holds the node-table lock.
const ip_label *local_label_on_network_of(const ip_label &remote) {
    if (localnodedata == nullptr) return nullptr;
    const label_struct &l = localnodedata->node_labels;
    for (int i = 0; i < l.nr; ++i)
        if (same_network(l.labels[i], remote)) return &l.labels[i];
    return nullptr;
}

// Reads one header with its payload up to `max` bytes; the type or -1.
// `closed`, when given, tells whether the peer had closed the connection,
// in order or with a reset, before a header.
int read_message(int sock, Buf &m, unsigned min, unsigned max, bool *closed = nullptr) {
    const int rc = Read(sock, m.hdr(), NLK_HEADER_SIZE, NLK_NET_TIMEOUT);
    if (closed != nullptr) *closed = rc == -3 || (rc == -1 && errno == ECONNRESET);
    if (rc != 0) return -1;
    int type = check_message(m.hdr(), min, max);
    if (type < 0) return -1;
    if (m.hdr()->size > 0 && Read(sock, m.payload(), static_cast<int>(m.hdr()->size), NLK_NET_TIMEOUT) != 0)
        return -1;
    m.payload()[m.hdr()->size] = '\0';
    return type;
}

void reread_keys_if_pending() {
    std::unique_lock<std::mutex> g(readinkey_mutex);
    if (!readinkey) return;
    readinkey = 0;
    g.unlock();
    read_in_keys();
}

// One unsigned message with a text payload.
int send_text(int sock, unsigned type, const char *text) {
    Buf m;
    int n = static_cast<int>(std::strlen(text));
    if (n > kListMax) return -1;
    std::memcpy(m.payload(), text, static_cast<std::size_t>(n));
    int len = build_header(m.hdr(), type, 0, 0, 0, n, NLK_SEC_UNSIGNED);
    return Write(sock, m.hdr(), len, 0);
}

enum LoginResult { kUp = 0, kRetry = -1, kFail = -2, kAgain = -3 };

// One login on a connection this node opened, driven without waiting, so
// that the address search can run one on every service label whose answer
// names the node, all at once.  Nothing of the node record but login_fresh
// changes before commit_login.
class LoginAttempt {
public:
    enum Step { kPending, kFailed, kDone };

    LoginAttempt(nodedata *node, int fd, ip_label *label, long until_us)
        : node_(node), fd_(fd), label_(label), until_us_(until_us), progress_us_(steady_now_us()) {}

    int fd() const { return fd_; }
    ip_label *label() const { return label_; }
    bool done() const { return stage_ == kStageDone; }
    bool failed() const { return stage_ == kStageFailed; }
    // The signed echo went out: a far daemon with the key may have taken
    // the login already.
    bool echoed() const { return echoed_; }
    // A write or read that failed or ran out of time, which another
    // attempt may mend; otherwise the far side refused or sent what no
    // daemon with the key sends.
    bool retry() const { return retry_; }
    const char *why() const { return why_; }
    int own() const { return own_; }
    key &own_key() { return own_key_; }
    const server &final_answer() const { return fin_; }
    // Past its deadline, or its far side has sent nothing for a read's
    // time-out.
    bool overdue(long now) const { return now >= until_us_ || now - progress_us_ >= NLK_NET_TIMEOUT * 1000000L; }
    bool past_deadline(long now) const { return now >= until_us_; }
    // Microseconds until overdue.
    long left(long now) const { return std::min(until_us_, progress_us_ + NLK_NET_TIMEOUT * 1000000L) - now; }
    Step time_out() { return fail(true, "no answer in time"); }

    // Sends the LOGIN.
    Step start() {
        reread_keys_if_pending();
        {
            std::lock_guard<std::mutex> g(secmode_mutex);
            if (global_secmode == NLK_SEC_UNSIGNED) global_secmode = 0;
            own_ = global_secmode;
        }
        // This side's challenge: the login, and so the connection's key, is
        // this connection's alone.
        uint32_t challenge[NLK_CHALLENGE_WORDS];
        if (!fresh_challenge(challenge, NLK_CHALLENGE_WORDS)) {
            log_printf(kMain, "%s: Cannot make a login challenge\n", "ERROR");
            return fail(false, "no challenge");
        }
        Buf m;
        int n = std::snprintf(m.payload(), kListMax, "%s,%s", node_->l_nodename, node_->nodename);
        unsigned type = (static_cast<unsigned>(own_) << NLK_MODE_SHIFT) |
                        (static_cast<unsigned>(node_->flags) & NLK_NO_HISTORY) | LOGIN;
        node_->login_fresh = (type & NLK_NO_HISTORY) != 0;
        int len = build_header(m.hdr(), type, challenge[0], challenge[1], node_->nr_receive, n, NLK_SEC_UNSIGNED);
        transcript_.assign(reinterpret_cast<const char *>(m.b), static_cast<std::size_t>(len));
        if (Write(fd_, m.hdr(), len, 0) != 0) return fail(true, "LOGIN not sent");
        stage_ = kStageLoginOk;
        want_ = NLK_HEADER_SIZE;
        return kPending;
    }

    // Reads what has come and answers it, without waiting.
    Step advance() {
        while (stage_ != kStageDone && stage_ != kStageFailed) {
            if (in_.size() < want_) {
                char buf[NLK_HEADER_SIZE + NLK_SEND_ROOM];
                const std::size_t ask = std::min(sizeof buf, want_ - in_.size());
                const ssize_t n = recv(fd_, buf, ask, MSG_DONTWAIT);
                if (n == 0) return fail(true, "connection closed");
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kPending;
                    return fail(true, "read failed");
                }
                progress_us_ = steady_now_us();
                in_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            const Step s = take();
            if (s != kPending) return s;
        }
        return stage_ == kStageDone ? kDone : kFailed;
    }

private:
    enum Stage { kStageNone, kStageLoginOk, kStageFinalHeader, kStageFinalPayload, kStageDone, kStageFailed };

    Step fail(bool retry, const char *why) {
        retry_ = retry;
        why_ = why;
        stage_ = kStageFailed;
        return kFailed;
    }

    // One whole part has been read.
    Step take() {
        if (stage_ == kStageLoginOk) {
            transcript_.append(in_.data(), NLK_HEADER_SIZE);
            Buf m;
            std::memcpy(m.b, in_.data(), NLK_HEADER_SIZE);
            in_.clear();
            int t = check_message(m.hdr(), 0, 0);
            if (t != LOGIN_OK) {
                log_printf(kDiag, "%s: Bad login reply = %d\n", "ERROR", t);
                return fail(false, "no LOGIN_OK");
            }
            const server ok = *m.hdr();
            peer_ = static_cast<int>(ok.type >> NLK_MODE_SHIFT);
            log_printf(kDiag, "LOGIN_OK, type=%x, nr=%d, sec_mode=%x\n", ok.type, static_cast<int>(ok.nr), peer_);
            if ((peer_ & NLK_SEC_CONN_MASK) >= sec_tbl_conn_size) {
                log_printf(kDiag, "Authentication failed, unknown server connection authentication mode = %d\n",
                           peer_ & NLK_SEC_CONN_MASK);
                return fail(false, "unknown mode");
            }
            if (((peer_ & NLK_SEC_MSG_MASK) >> NLK_SEC_MSG_SHIFT) >= sec_tbl_msg_size) {
                log_printf(kDiag, "Authentication failed, unknown server message authentication mode = %d\n",
                           (peer_ & NLK_SEC_MSG_MASK) >> NLK_SEC_MSG_SHIFT);
                return fail(false, "unknown mode");
            }
            // The echo is signed with the key of this login's transcript
            // under the accepting side's mode, the answers and the
            // connection's messages with that of this side's mode.  The
            // transcript ends with this connection's addresses: a host that
            // carries the login on to the node from a connection of its own
            // gets no echo the node takes.
            if (!connection_ends_to_transcript(fd_, true, transcript_)) return fail(true, "connection gone");
            key peer_key;
            if (derive_connection_key(peer_, transcript_.data(), transcript_.size(), &peer_key) != 0 ||
                derive_connection_key(own_, transcript_.data(), transcript_.size(), &own_key_) != 0)
                return fail(false, "no connection key");
            int len = build_header(m.hdr(), __OK__, ok.local, ok.remote, 0, 0, peer_, &peer_key);
            if (len < 0) return fail(false, "echo not signed");
            if (Write(fd_, m.hdr(), len, 0) != 0) return fail(true, "echo not sent");
            echoed_ = true;
            if (check_connect(fd_, peer_, 1, label_) != 0) return fail(false, "connection check");
            stage_ = kStageFinalHeader;
            want_ = NLK_HEADER_SIZE;
            return kPending;
        }
        if (stage_ == kStageFinalHeader) {
            std::memcpy(final_.b, in_.data(), NLK_HEADER_SIZE);
            final_type_ = check_message(final_.hdr(), 0, static_cast<unsigned>(get_sign_size(own_)));
            if (final_type_ < 0) return fail(false, "malformed answer");
            if (final_.hdr()->size > 0) {
                stage_ = kStageFinalPayload;
                want_ = NLK_HEADER_SIZE + final_.hdr()->size;
                return kPending;
            }
        } else {
            std::memcpy(final_.payload(), in_.data() + NLK_HEADER_SIZE, final_.hdr()->size);
        }
        in_.clear();
        if (check_sign(final_.hdr(), own_, &own_key_) != 0) {
            log_printf(kMain, "Invalid signature from a remote node\n");
            return fail(false, "invalid signature");
        }
        if (final_type_ == REJECTED_EMPTY && (peer_ & NLK_SEC_CONN_MASK) == STANDARD && !sent_list_) {
            log_printf(kDiag, " Sending the list of labels\n");
            char list[kListMax + 1];
            if (build_hwsetting_info(list, kListMax) != 0) return fail(false, "no address list");
            if (send_text(fd_, LABEL_LIST, list) != 0) return fail(false, "address list not sent");
            sent_list_ = true;
            stage_ = kStageFinalHeader;
            want_ = NLK_HEADER_SIZE;
            return kPending;
        }
        if (final_type_ != __OK__) {
            log_printf(kDiag, "%s: Bad final login reply = %d\n", "ERROR", final_type_);
            return fail(false, "refused");
        }
        fin_ = *final_.hdr();
        stage_ = kStageDone;
        return kDone;
    }

    nodedata *node_;
    int fd_;
    ip_label *label_;
    long until_us_, progress_us_;
    Stage stage_ = kStageNone;
    std::string in_;  // the part being read
    std::size_t want_ = 0;
    std::string transcript_;
    int own_ = 0, peer_ = 0, final_type_ = -1;
    bool echoed_ = false, sent_list_ = false, retry_ = false;
    const char *why_ = "";
    key own_key_;
    Buf final_;
    server fin_{};
};


enum ProbeState { kConnecting = 1, kInfoSent = 2, kFinished = 3, kLoggingIn = 4 };

struct Probe {
    int fd;
    int state;
    int service;          // index into service_labels; -1 for the raw socket
    long since_us = 0;    // when its connection was started (steady_now_us)
    std::string answer;   // the INFO answer read so far: header, then payload
    std::unique_ptr<LoginAttempt> login;  // kLoggingIn: the login on this label
};

// A probe target: an ICMP echo request to `addr` with sequence `seq`, sent
// without waiting.  Probes to addresses that nobody answers wait in the
// kernel for the neighbour's address, counted against the raw socket's send
// room, for seconds: a definition of hundreds of such labels fills it.  A
// probe that finds no room is not sent and the next round sends it again;
// the search never stops for it.  0 when sent, else sendto's error.
int probe(int raw, unsigned char *packet, in_addr addr, int seq) {
    packet[6] = static_cast<unsigned char>(seq >> 8);
    packet[7] = static_cast<unsigned char>(seq);
    packet[2] = packet[3] = 0;
    unsigned short sum = icmp_checksum(reinterpret_cast<unsigned short *>(packet), kIcmpPacket);
    std::memcpy(packet + 2, &sum, 2);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = addr;
    return sendto(raw, packet, kIcmpPacket, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), sizeof a) >= 0 ? 0 : errno;
}

// A probe that found no room on the echo socket (the next round may).
bool no_room(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

// The probes of one round that could not be sent, by sendto's error: one
// diagnostic line for each error of the round, with its count and the
// address of the last such probe.
class UnsentProbes {
public:
    void add(int err, in_addr to) {
        auto &e = by_error_[err];
        ++e.first;
        e.second = to;
    }
    void log(int round) const {
        for (const auto &[err, e] : by_error_) {
            const char *why = strerrordesc_np(err);
            char text[INET_ADDRSTRLEN];
            log_printf(kDiag, "%d probe(s) of round %d not sent (sendto: %s), the last to %s\n", e.first, round,
                       why != nullptr ? why : "unknown error", dotted(e.second, text));
        }
    }

private:
    std::map<int, std::pair<int, in_addr>> by_error_;
};

// One address search of a connect, kept while a fixed address that
// answered it is tried: when that address fails, the search goes on where
// it was instead of starting its rounds again, with the same echo socket
// (replies on their way are still read), id and sequence numbers.  What
// the connect's earlier searches learnt is kept for the searches that go
// on: the addresses that did not answer, and those that answered and were
// not the node.
struct SearchRun {
    SearchRun() = default;
    SearchRun(const SearchRun &) = delete;
    SearchRun &operator=(const SearchRun &) = delete;
    ~SearchRun() {
        if (raw >= 0) close(raw);
    }

    // A new search of the connect, its rounds from the first: this one's
    // addresses that were probed and did not answer, whose probe could not
    // be sent, or that answered and were not the node (all but the fixed
    // addresses in `tried`, which were passed over) are settled.
    void start_again(const std::vector<in_addr_t> &tried) {
        for (in_addr_t a : probed)
            if (answered.count(a) == 0) settled.insert(a);
        settled.insert(unsendable.begin(), unsendable.end());
        for (in_addr_t a : answered)
            if (std::find(tried.begin(), tried.end(), a) == tried.end()) settled.insert(a);
        if (raw >= 0) close(raw);
        raw = -1;
        sent = EchoProbes{};
        rounds = 0;
        round_at = 0;
        wait_us = kFirstWaitUs;
        rounds_over = goes_on = false;
        probed.clear();
        unsendable.clear();
        answered.clear();
        connected.clear();
        interrupted.clear();
    }

    int raw = -1;  // the echo socket
    EchoProbes sent;
    int rounds = 0;        // rounds sent
    long round_at = 0;     // when the last was sent
    long wait_us = kFirstWaitUs;
    bool rounds_over = false;
    // The search returned a fixed address that answered, and it failed:
    // the next call goes on with this search.
    bool goes_on = false;
    std::set<in_addr_t> probed;      // a probe went out
    std::set<in_addr_t> unsendable;  // a probe could not be sent, for another reason than room
    std::set<in_addr_t> answered;    // an echo reply came
    std::set<int> connected;         // service labels connected to, by index
    std::vector<int> interrupted;    // labels that answered, whose connections the return closed
    std::set<in_addr_t> settled;     // of the connect's earlier searches, see start_again
    // The end of the connect's time for logins on service labels: the first
    // such login starts it, NLK_CONNECT_LOGIN_DEADLINE long, and every later
    // one of the connect, in this search or one started again, ends by it;
    // none starts after it.  0 while none has started.
    long label_logins_until = 0;
    bool label_logins_over(long now) const { return label_logins_until != 0 && now >= label_logins_until; }
};

// The send room the raw socket of a search asks for: every probe of its
// rounds at once, as many as wait for their neighbours' addresses together.
int probe_send_room(int probes) { return std::max(kRounds * probes * kProbeRoom, kIcmpRcvBuf); }

// Opens the search's echo socket, with room for a probe to each of
// `targets` in every round (as root the system's cap does not apply;
// without it the system's default stays), and draws the search's random id
// and first sequence number: a host that has not seen its probes cannot
// answer them in another's name.
bool open_echo_socket(SearchRun &run, int targets) {
    Fd raw(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (raw.get() < 0) {
        log_perror(kMain, "socket", __FILE__, __LINE__);
        return false;
    }
    if (Setsockopt(raw.get(), SOL_SOCKET, SO_RCVBUF, kIcmpRcvBuf) != 0) {
        log_perror(kDiag, "setsockopt", __FILE__, __LINE__);
        return false;
    }
    const int room = probe_send_room(targets);
    if (setsockopt(raw.get(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0)
        Setsockopt(raw.get(), SOL_SOCKET, SO_SNDBUF, room);
    nonblocking(raw.get());
    uint32_t word = 0;
    if (!fresh_challenge(&word, 1)) {
        log_printf(kMain, "%s: No random echo id for the address search\n", "ERROR");
        return false;
    }
    run.sent.id = static_cast<int>(word & 0xffff);
    run.sent.first_seq = static_cast<int>(word >> 16);
    run.raw = raw.release();
    return true;
}

// Starts a TCP connection to a service label that answered the probe;
// true when it entered the table.
bool start_service_connect(nodedata *node, std::vector<Probe> &table, int index) {
    ip_label &svc = node->service_labels.labels[index];
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        log_perror(kDiag, "socket", __FILE__, __LINE__);
        return false;
    }
    svc.inuse = 1;
    size_connection_buffers(fd);
    nonblocking(fd);
    if (bind_to_priv_port(fd, nullptr) != 0) {
        close(fd);
        return false;
    }
    char text[INET_ADDRSTRLEN];
    log_printf(kDiag, "Making a connection to %s\n", dotted(svc.addr, text));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = svc.addr;
    to.sin_port = htons(static_cast<uint16_t>(nodelinkd_port));
    int state;
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        if (send_info_request(fd) != 0) {
            close(fd);
            return false;
        }
        state = kInfoSent;
    } else if (errno == EINPROGRESS) {
        state = kConnecting;
    } else {
        log_perror(kMain, "connect", __FILE__, __LINE__);
        close(fd);
        return false;
    }
    if (static_cast<int>(table.size()) >= kProbeTable) {
        log_printf(kDiag, "Too many open connections\n");
        close(fd);
        return false;
    }
    table.push_back({fd, state, index, steady_now_us(), {}, {}});
    return true;
}

// Whether an INFO answer's list names the peer: a token equal to the
// service label's own address when it is bound to the node, or to one of
// the node's labels.  Logs the outcome.
bool label_list_names_node(const label_struct *node_labels, const char *payload, const ip_label *service) {
    const std::string list(payload);
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string token = list.substr(pos, comma - pos);
        pos = comma + 1;
        in_addr a{};
        if (inet_pton(AF_INET, token.c_str(), &a) != 1) continue;
        bool match = service->type == SERVICE_NB && same_addr(a, service->addr);
        for (int i = 0; !match && i < node_labels->nr; ++i) match = same_addr(a, node_labels->labels[i].addr);
        if (match) {
            log_printf(kDiag, "Match found = %s\n", token.c_str());
            return true;
        }
    }
    log_printf(kDiag, "No match found in the local HwSetting VYR of the node\n");
    return false;
}

// The check of an answer of `type` with `payload`: 0 on a match, -1 otherwise.
int check_info_answer(const label_struct *node_labels, int type, const char *payload, const ip_label *service) {
    if (type != INFO) {
        log_printf(kDiag, "%s: Bad INFO reply = %d\n", "ERROR", type);
        return -1;
    }
    return label_list_names_node(node_labels, payload, service) ? 0 : -1;
}

enum AnswerRead { kAnswerFailed = -1, kAnswerPartial = 0, kAnswerWhole = 1 };

// Reads what has arrived of a probe's INFO answer without waiting: a host
// that sends part of an answer and stops holds the probe only until its
// deadline, never the search.  The header is checked once whole (0 to
// kListMax bytes of payload, as read_label_list does); `type` is set with
// kAnswerWhole, the payload then following the header in p.answer.
AnswerRead read_answer_part(Probe &p, int *type) {
    constexpr std::size_t kHeader = NLK_HEADER_SIZE;
    for (;;) {
        std::size_t want = kHeader;
        if (p.answer.size() >= kHeader) {
            server hdr;
            std::memcpy(&hdr, p.answer.data(), sizeof hdr);
            *type = check_message(&hdr, 0, kListMax);
            if (*type < 0) return kAnswerFailed;
            want += hdr.size;
            if (p.answer.size() == want) return kAnswerWhole;
        }
        char buf[NLK_HEADER_SIZE + kListMax];
        const ssize_t n = recv(p.fd, buf, want - p.answer.size(), MSG_DONTWAIT);
        if (n == 0) return kAnswerFailed;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kAnswerPartial : kAnswerFailed;
        p.answer.append(buf, static_cast<std::size_t>(n));
    }
}

// Validates one token of an address list: a dotted address or a host name.
bool address_or_host_name(const std::string &t) {
    if (t.empty() || t.size() >= NLK_ADDR_SIZE * 8) return false;
    in_addr a{};
    if (inet_pton(AF_INET, t.c_str(), &a) == 1) return true;
    if (t.size() > 253 || t.front() == '-' || t.front() == '.') return false;
    for (char c : t)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

bool label_list_lines(const char *list, std::size_t len, std::string &lines) {
    lines.clear();
    std::string text(list, strnlen(list, len));
    std::size_t pos = 0;
    bool any = false;
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string token = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (token.empty()) continue;
        if (!address_or_host_name(token)) {
            lines.clear();
            return false;
        }
        lines += token + "\n";
        any = true;
    }
    return any;
}

// ---- ICMP -----------------------------------------------------------------------------

unsigned short icmp_checksum(unsigned short *buf, int len) {
    unsigned long sum = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(buf);
    for (; len > 1; len -= 2, p += 2) {
        unsigned short w;
        std::memcpy(&w, p, 2);
        sum += w;
    }
    if (len == 1) {
        unsigned short w = 0;
        std::memcpy(&w, p, 1);
        sum += w;
    }
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<unsigned short>(~sum);
}

int send_icmp(int sock, struct in_addr *to, void *packet) {
    if (sock_is_writable(sock) != 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = *to;
    if (sendto(sock, packet, kIcmpPacket, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        log_perror(kDiag, "sendto", __FILE__, __LINE__);
        return -1;
    }
    return 0;
}

int receive_check_icmp_packet(int sock, struct sockaddr_in *from, const EchoProbes &sent) {
    unsigned char buf[kIcmpReadMax];
    socklen_t len = sizeof *from;
    ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(from), &len);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        log_perror(kDiag, "recvfrom", __FILE__, __LINE__);
        return -1;
    }
    int hlen = (buf[0] & 0x0f) * 4;
    if (n < hlen + 8) return 0;
    if (buf[9] != IPPROTO_ICMP) {
        log_printf(kDiag, "Non-ICMP packet, prot = %d\n", buf[9]);
        return 0;
    }
    char text[INET_ADDRSTRLEN];
    log_printf(kDiag, "Received icmp packet, address = %s\n", dotted(from->sin_addr, text));
    const unsigned char *icmp = buf + hlen;
    const int id = (icmp[4] << 8) | icmp[5], seq = (icmp[6] << 8) | icmp[7];
    if (id != sent.id) return kIcmpForeignId;
    if (icmp[0] != 0) {
        log_printf(kDiag, "%s: Bad icmp type = %d\n", "WARNING", icmp[0]);
        return 0;
    }
    // Only the sequence numbers this search has sent are answers.
    if (((seq - sent.first_seq) & 0xffff) >= sent.seqs) {
        log_printf(kDiag, "Bad icmp sequence = %d\n", seq);
        return 0;
    }
    return 1;
}

// ---- Address search -----------------------------------------------------------------------

int read_label_list(label_struct *node_labels, int sock, ip_label *service) {
    Buf m;
    int type = read_message(sock, m, 0, kListMax);
    if (type < 0) return -1;
    return check_info_answer(node_labels, type, m.payload(), service);
}

namespace {

// The address search.  With `login` given, a service label whose answer
// names the node is logged in to at once, on every such label together;
// the result is then a connection whose login the key has completed (in
// *login, to be committed), never one that only answered the search.  A
// fixed address that answers is returned at once (0, in *chosen); when it
// then fails, the caller passes it over and calls again with `run` as it
// was left, and the search goes on: the probes sent stay answered, and
// only what no probe of the connect has reached yet is probed, once.  Such
// a search ends as soon as it has nothing left to probe but what did not
// answer before.
int search_node(nodedata *node, SearchRun &run, ip_label **chosen, std::vector<in_addr_t> *passed,
                std::unique_ptr<LoginAttempt> *login) {
    *chosen = nullptr;
    label_struct &nl = node->node_labels, &sl = node->service_labels, &cp = node->communication_paths;
    if (nl.nr == 0 && sl.nr == 0 && cp.nr == 0) {
        log_printf(kDiag, "No adapters were defined for node!!!!");
        log_printf(kMain, "No adapters were defined for node %s\n", node->nodename);
        return -1;
    }
    if (run.raw < 0 && !open_echo_socket(run, nl.nr + cp.nr + sl.nr)) return -1;
    const int raw = run.raw;
    const bool going_on = run.goes_on;
    run.goes_on = false;
    std::vector<Probe> table;
    table.reserve(kProbeTable);  // never moved: entries are held by reference while others are added
    table.push_back({raw, 0, -1, 0, {}, {}});
    int result = -1;
    // The echo socket (entry 0) stays with the run.
    auto close_table = [&](int keep) {
        for (std::size_t i = 1; i < table.size(); ++i)
            if (table[i].fd >= 0 && table[i].fd != keep) close_search_connection(table[i].fd, false);
    };
    // Service labels that answered while NLK_SEARCH_CONNECTIONS_AT_ONCE
    // connections were open: each is connected to once one of those ends,
    // or once one of them has gone NLK_SEARCH_PROBE_DEADLINE_US without
    // what it waits for (then closed: a host that answers nothing keeps no
    // place while others wait).  Those bound to the node wait before the
    // free ones, each kind in the order it answered: hosts holding free
    // labels, however many, keep no bound label of the node waiting.  A
    // finished connection is closed at once, so that the far side's thread
    // ends with it.
    std::deque<int> waiting;
    int open_now = 0;
    auto bound = [&](int index) { return sl.labels[index].type == SERVICE_NB; };
    auto start_connect = [&](int index) {
        sl.labels[index].inuse = 1;
        run.connected.insert(index);
        if (open_now >= NLK_SEARCH_CONNECTIONS_AT_ONCE) {
            const auto at = bound(index) ? std::find_if(waiting.begin(), waiting.end(), [&](int w) { return !bound(w); })
                                         : waiting.end();
            waiting.insert(at, index);
            return;
        }
        if (start_service_connect(node, table, index)) ++open_now;
    };
    // `orderly`: the far side logged in, a member.
    auto finish = [&](Probe &p, bool orderly = false) {
        p.state = kFinished;
        close_search_connection(p.fd, orderly);
        p.fd = -1;
        p.login.reset();
        --open_now;
        while (!waiting.empty() && open_now < NLK_SEARCH_CONNECTIONS_AT_ONCE) {
            const int next = waiting.front();
            waiting.pop_front();
            if (start_service_connect(node, table, next)) ++open_now;
        }
    };
    // A label whose login failed: passed over for the rest of this connect.
    auto pass_over = [&](Probe &p, const char *why) {
        const ip_label &svc = sl.labels[p.service];
        log_printf(kDiag, "Login via service label %s not done (%s), the label is passed over\n", svc.label, why);
        if (passed != nullptr) passed->push_back(svc.addr.s_addr);
        finish(p);
    };
    // The open connection that has held its place longest among those that
    // give it up at their deadline: every one while labels wait; once the
    // rounds are over, each that has not reached its login (a login keeps
    // its own deadline then).  0 when there is none.
    auto oldest_due = [&] {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < table.size(); ++i) {
            const Probe &p = table[i];
            if (p.state == kFinished || (p.state == kLoggingIn && p.login->done())) continue;
            if (waiting.empty() && (!run.rounds_over || p.state == kLoggingIn)) continue;
            if (oldest == 0 || p.since_us < table[oldest].since_us) oldest = i;
        }
        return oldest;
    };
    // Those past their deadline give their places up.
    auto pass_overdue = [&] {
        for (std::size_t i = 0; (i = oldest_due()) != 0 &&
                                steady_now_us() - table[i].since_us >= NLK_SEARCH_PROBE_DEADLINE_US;) {
            if (waiting.empty())
                log_printf(kDiag, "No answer in time via service label %s\n", sl.labels[table[i].service].label);
            else
                log_printf(kDiag, "No answer in time via service label %s, its place goes to %s\n",
                           sl.labels[table[i].service].label, sl.labels[waiting.front()].label);
            if (table[i].state == kLoggingIn)
                pass_over(table[i], "its place went to another label");
            else
                finish(table[i]);
        }
    };
    unsigned char packet[kIcmpPacket] = {8, 0};
    packet[4] = static_cast<unsigned char>(run.sent.id >> 8);
    packet[5] = static_cast<unsigned char>(run.sent.id);
    // An address passed over is never probed, never connected to (a
    // service label's is taken as in use).
    auto is_passed = [&](in_addr a) {
        return passed != nullptr && std::find(passed->begin(), passed->end(), a.s_addr) != passed->end();
    };
    // Going on, no probe of the connect reached it yet: it has not answered
    // already, not failed to answer, and was not found to be another node.
    auto unreached = [&](in_addr a) {
        return run.probed.count(a.s_addr) == 0 && run.unsendable.count(a.s_addr) == 0 &&
               run.answered.count(a.s_addr) == 0 && run.settled.count(a.s_addr) == 0;
    };
    // Going on, a label that this search has connected to already (and not
    // been interrupted in) or that settled earlier is not connected to again.
    for (int i = 0; i < sl.nr; ++i)
        sl.labels[i].inuse = is_passed(sl.labels[i].addr) ||
                             (going_on && (run.connected.count(i) != 0 || run.settled.count(sl.labels[i].addr.s_addr) != 0));
    // A probe sent and not answered, whose answer may still come: not one
    // to an address that did not answer an earlier search of the connect.
    auto awaiting_replies = [&] {
        for (in_addr_t a : run.probed)
            if (run.answered.count(a) == 0 && run.settled.count(a) == 0 && !is_passed(in_addr{a})) return true;
        return false;
    };
    // Sends a round of probes; going on, one to each address that no probe
    // of the connect has reached yet, if any.  False when no local label
    // shares a network with the node's persistent labels.
    auto send_round = [&] {
        const int offset = going_on ? std::max(run.sent.seqs - 1, 0) : (run.rounds < 2 ? 0 : run.rounds - 1);
        const int seq = (run.sent.first_seq + offset) & 0xffff;
        if (!going_on) run.sent.seqs = offset + 1;
        int sent_now = 0;
        UnsentProbes unsent;
        auto send = [&](in_addr a) {
            if (is_passed(a) || (going_on && !unreached(a))) return;
            const int err = probe(raw, packet, a, seq);
            if (err == 0) {
                ++sent_now;
                run.probed.insert(a.s_addr);
            } else {
                unsent.add(err, a);
                if (!no_room(err)) run.unsendable.insert(a.s_addr);
            }
        };
        bool local_net_found = false;
        for (int i = 0; i < nl.nr; ++i) {
            if (persistent_flag) {
                lock_nodedata("bind");
                bool on_local = local_label_on_network_of(nl.labels[i]) != nullptr;
                unlock_nodedata("bind");
                if (!on_local) continue;
                local_net_found = true;
            }
            send(nl.labels[i].addr);
        }
        if (persistent_flag && !local_net_found) {
            log_printf(kMain, "%s: Cannot find the persistent label to bind\n", "ERROR");
            return false;
        }
        if (!persistent_flag) {
            for (int i = 0; i < cp.nr; ++i) send(cp.labels[i].addr);
            // The labels bound to the node before the free ones.
            for (const bool bound_ones : {true, false}) {
                for (int i = 0; i < sl.nr; ++i) {
                    if (bound(i) != bound_ones || sl.labels[i].inuse) continue;
                    if (!going_on && run.rounds == 0 &&
                        !(nl.nr > 0 && same_addr(sl.labels[i].addr, node->last_service)))
                        continue;
                    send(sl.labels[i].addr);
                }
            }
        }
        if (going_on && sent_now == 0) {
            unsent.log(run.rounds + 1);
            return true;
        }
        const long now = steady_now_us();
        ++run.rounds;
        if (going_on) {
            // The answers to the round before keep their time.
            run.wait_us = std::max(run.round_at + run.wait_us, now + kFirstWaitUs) - now;
        } else {
            run.wait_us = run.rounds == 1 ? kFirstWaitUs : kLaterWaitUs;
        }
        run.round_at = now;
        log_printf(kDiag, "Round %d of the address search for node %s%s: %d probe(s) sent\n", run.rounds,
                   node->nodename, going_on ? ", going on after a pass-over" : "", sent_now);
        unsent.log(run.rounds);
        return true;
    };
    int foreign = 0;  // replies with another id
    bool broken = false;
    if (going_on) {
        // Labels that had answered when the fixed address was returned get
        // their connections again, and the rest that no probe reached yet
        // are probed once; the rounds are not sent again.
        std::vector<int> again;
        again.swap(run.interrupted);
        for (int i : again)
            if (!is_passed(sl.labels[i].addr) && !sl.labels[i].inuse) start_connect(i);
        broken = !send_round();
    }

    // The latest login that the key completed (its table index, 0: none),
    // and until when the others whose echo went out may still complete.
    std::size_t won = 0;
    long settle_until = 0;
    auto echoed_logins_under_way = [&] {
        for (std::size_t i = 1; i < table.size(); ++i)
            if (table[i].state == kLoggingIn && !table[i].login->done() && table[i].login->echoed()) return true;
        return false;
    };
    while (result < 0 && !broken) {
        if (going_on) {
            if (!run.rounds_over &&
                (steady_now_us() - run.round_at >= run.wait_us || !awaiting_replies())) {
                // Whatever is left did not answer before: no more probes.
                // Labels that answered still get their places in turn.
                run.rounds_over = true;
                log_printf(kDiag, "The address search for node %s has nothing left to probe but what did not "
                                  "answer\n", node->nodename);
            }
        } else if (!run.rounds_over && (run.rounds == 0 || steady_now_us() - run.round_at >= run.wait_us)) {
            if (run.rounds == kRounds) {
                // The rounds are over: labels that have not answered them
                // are given up.  Those that did still get their places in
                // turn, each for its deadline, and logins under way go on to
                // theirs: the search ends once none is left.
                run.rounds_over = true;
            } else if (!send_round()) {
                break;
            }
        }
        long now = steady_now_us();
        // Logins past their time are passed over.
        for (std::size_t i = 1; i < table.size(); ++i) {
            Probe &p = table[i];
            if (p.state != kLoggingIn || p.login->done() || !p.login->overdue(now)) continue;
            if (p.login->past_deadline(now)) {
                char text[INET_ADDRSTRLEN];
                log_printf(kMain, "%s: Login to node %s at %s not done within %d seconds\n", "ERROR",
                           node->nodename, dotted(sl.labels[p.service].addr, text), NLK_CONNECT_LOGIN_DEADLINE);
            }
            p.login->time_out();
            pass_over(p, p.login->why());
        }
        if (won != 0 && (now >= settle_until || !echoed_logins_under_way())) {
            result = table[won].fd;
            *chosen = &sl.labels[table[won].service];
            *login = std::move(table[won].login);
            break;
        }
        if (run.rounds_over && won == 0 && open_now == 0 && waiting.empty()) break;
        pass_overdue();
        std::vector<pollfd> fds;
        char text[LOG_LINE_SIZE];
        int used = std::snprintf(text, sizeof text, "get_pingable_addr: Listen on");
        for (const Probe &p : table) {
            const bool listen = p.state != kFinished && !(p.state == kLoggingIn && p.login->done());
            short ev = listen ? POLLIN : 0;
            if (p.state == kConnecting) ev |= POLLOUT;
            fds.push_back({listen ? p.fd : -1, ev, 0});
            if (listen && used < static_cast<int>(sizeof text))
                used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), " %d", p.fd);
        }
        log_printf(kDiag, "%s\n", text);
        now = steady_now_us();
        long left = run.rounds_over ? NLK_CONNECT_LOGIN_DEADLINE * 1000000L : run.wait_us - (now - run.round_at);
        // Wake when the oldest place falls due.
        if (const std::size_t due = oldest_due(); due != 0)
            left = std::min(left, table[due].since_us + NLK_SEARCH_PROBE_DEADLINE_US - now);
        for (const Probe &p : table)
            if (p.state == kLoggingIn && !p.login->done()) left = std::min(left, p.login->left(now));
        if (won != 0) left = std::min(left, settle_until - now);
        int rc = poll(fds.data(), fds.size(), left > 0 ? static_cast<int>((left + 999) / 1000) : 0);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (rc == 0) {
            log_printf(kDiag, "Select timeout\n");
            continue;
        }
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            int r = receive_check_icmp_packet(raw, &from, run.sent);
            if (r < 0) break;
            foreign += r == kIcmpForeignId;
            // A fixed address passed over in this connect is no answer.
            if (r == 1 && !is_passed(from.sin_addr)) {
                run.answered.insert(from.sin_addr.s_addr);
                for (int i = 0; i < nl.nr && *chosen == nullptr; ++i)
                    if (same_addr(nl.labels[i].addr, from.sin_addr)) *chosen = &nl.labels[i];
                for (int i = 0; i < cp.nr && *chosen == nullptr && !persistent_flag; ++i)
                    if (same_addr(cp.labels[i].addr, from.sin_addr)) *chosen = &cp.labels[i];
                if (*chosen != nullptr) {
                    node->last_service.s_addr = 0;
                    result = 0;
                    break;
                }
                log_printf(kDiag, "%s: No node bound IP address match\n", "WARNING");
                for (int i = 0; i < sl.nr && !persistent_flag && won == 0; ++i)
                    if (same_addr(sl.labels[i].addr, from.sin_addr) && !sl.labels[i].inuse) start_connect(i);
            }
        }
        for (std::size_t i = 1; i < fds.size() && i < table.size() && result < 0; ++i) {
            Probe &p = table[i];
            if (p.state == kFinished || fds[i].revents == 0) continue;
            if (p.state == kConnecting) {
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                    log_perror(kDiag, "getsockopt", __FILE__, __LINE__);
                    err = errno;
                }
                if (err == 0 && send_info_request(p.fd) == 0) {
                    log_printf(kDiag, "connected = %d\n", p.fd);
                    p.state = kInfoSent;
                } else {
                    log_printf(kDiag, "Cannot establish connection via service label %s\n",
                               sl.labels[p.service].label);
                    finish(p);
                }
            } else if (p.state == kInfoSent) {
                ip_label *svc = &sl.labels[p.service];
                int type = -1;
                const AnswerRead r = read_answer_part(p, &type);
                if (r == kAnswerPartial) continue;
                if (r != kAnswerWhole || check_info_answer(&nl, type, p.answer.c_str() + NLK_HEADER_SIZE, svc) != 0) {
                    finish(p);
                } else if (login == nullptr) {
                    *chosen = svc;
                    result = p.fd;
                } else if (won != 0) {
                    finish(p);  // a login is taken already
                } else if (const long at = steady_now_us(); run.label_logins_over(at)) {
                    pass_over(p, "the connect's time for logins on service labels is over");
                } else {
                    // The answer is unsigned, as any host may give it: the
                    // login tells whether the key answers here.  It ends
                    // with the connect's time for such logins.
                    if (run.label_logins_until == 0)
                        run.label_logins_until = at + NLK_CONNECT_LOGIN_DEADLINE * 1000000L;
                    p.login = std::make_unique<LoginAttempt>(node, p.fd, svc, run.label_logins_until);
                    p.state = kLoggingIn;
                    if (p.login->start() == LoginAttempt::kFailed) pass_over(p, p.login->why());
                }
            } else if (p.state == kLoggingIn && !p.login->done()) {
                const LoginAttempt::Step s = p.login->advance();
                if (s == LoginAttempt::kFailed) {
                    pass_over(p, p.login->why());
                } else if (s == LoginAttempt::kDone) {
                    // The far daemon takes the last of a node's logins that
                    // reach it and closes the earlier ones: so does this
                    // side, among those whose echo had gone out.  The rest
                    // are closed before their echo.
                    log_printf(kDiag, "Login via service label %s done\n", sl.labels[p.service].label);
                    waiting.clear();
                    if (won != 0) finish(table[won], true);
                    won = i;
                    if (settle_until == 0) settle_until = steady_now_us() + NLK_SEARCH_LOGIN_SETTLE_US;
                    for (std::size_t j = 1; j < table.size(); ++j) {
                        Probe &q = table[j];
                        if (j == won || q.state == kFinished) continue;
                        if (q.state != kLoggingIn || !q.login->echoed())
                            finish(q);
                    }
                }
            }
        }
    }
    if (foreign > 0) log_printf(kDiag, "%d ICMP packet(s) with a foreign id ignored\n", foreign);
    if (result == 0) {
        // A fixed address answered: the labels whose connections are closed
        // here are connected to again if the search goes on.
        for (std::size_t i = 1; i < table.size(); ++i)
            if (table[i].state != kFinished) {
                run.interrupted.push_back(table[i].service);
                run.connected.erase(table[i].service);
            }
        for (int i : waiting) {
            run.interrupted.push_back(i);
            run.connected.erase(i);
        }
    }
    close_table(result > 0 ? result : -1);
    return result;
}

}  // namespace

int get_pingable_IP_address(nodedata *node, ip_label **chosen, const std::vector<in_addr_t> *passed) {
    std::vector<in_addr_t> skip;
    if (passed != nullptr) skip = *passed;
    SearchRun run;
    return search_node(node, run, chosen, &skip, nullptr);
}

// ---- Privileged port --------------------------------------------------------------------

int bind_to_priv_port(int sock, ip_label *remote) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (persistent_flag && remote != nullptr) {
        lock_nodedata("bind");
        const ip_label *l = local_label_on_network_of(*remote);
        if (l != nullptr) a.sin_addr = l->addr;
        unlock_nodedata("bind");
        if (l == nullptr) {
            log_printf(kMain, "%s: Cannot find the persistent label on the local node to bind to\n", "ERROR");
            return -1;
        }
        char text[INET_ADDRSTRLEN];
        log_printf(kDiag, "Binding to address %s\n", dotted(a.sin_addr, text));
    }
    for (int port = kPrivPortHigh; port >= kPrivPortLow; --port) {
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            log_printf(kDiag, "Bound to %d port\n", port);
            return 0;
        }
    }
    log_printf(kMain, "Cannot obtain priveleged port in the range 512-1023\n");
    return -1;
}

// ---- Connecting side ----------------------------------------------------------------------

namespace {

// A TCP connection to `label` from a privileged port; -1 for the next attempt.
int open_connection(nodedata *node, ip_label *label) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() < 0) {
        log_perror(kMain, "socket", __FILE__, __LINE__);
        return -2;
    }
    size_connection_buffers(fd.get());
    Setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    nonblocking(fd.get());
    if (bind_to_priv_port(fd.get(), label) != 0) return -1;
    char text[INET_ADDRSTRLEN];
    log_printf(kDiag, "Found IP=%s\n", dotted(label->addr, text));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = label->addr;
    to.sin_port = htons(static_cast<uint16_t>(nodelinkd_port));
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            log_perror(kDiag, "connect", __FILE__, __LINE__);
            return -1;
        }
        pollfd p{fd.get(), POLLIN | POLLOUT, 0};
        int rc = poll(&p, 1, kConnectWait * 1000);
        if (rc < 0) {
            log_printf(kDiag, "%s: select: error=%d\n", "ERROR", errno);
            return -1;
        }
        int err = ETIMEDOUT;
        socklen_t len = sizeof err;
        if (rc > 0 && getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            log_perror(kDiag, "getsockopt", __FILE__, __LINE__);
            return -1;
        }
        if (err != 0) {
            log_printf(kDiag, "%s: Cannot establish connection to node %s, error=%d\n", "ERROR", node->nodename,
                       err);
            return -1;
        }
    }
    return fd.release();
}

// The node's connection becomes the one on which the key completed the
// login `a`.
LoginResult commit_login(nodedata *node, LoginAttempt &a) {
    const int sock = a.fd();
    key &own_key = a.own_key();
    const int own = a.own();
    const server fin = a.final_answer();
    // What waits in the ring goes out over this connection, under its key.
    if (resign_ring(node, &own_key) != 0) {
        log_printf(kMain, "%s: Resend data error\n", "ERROR");
        flush_list(node);
    }
    if (node->conn_key != nullptr) node->conn_key->set_shared(own_key.get());
    node->secmode = own;
    node->last_connect = uptime;
    connect_info(sock, node->dstaddr, node->srcaddr, nullptr, nullptr);
    add_to_list(node, sock, -1);
    change_node_state(node, UP);
    node->last_pack = static_cast<uint32_t>(uptime);
    log_printf(kMain, "Connection to node %s, success, %s->%s\n", node->nodename, node->srcaddr, node->dstaddr);
    if (fin.type & NLK_NO_HISTORY) {
        // Also the conversations asked for since are taken as asked over
        // this connection (login_nr is 0 now).
        flush_keeping_requests(node, node->wire_nr);
        return kUp;
    }
    const bool had_history = !(node->flags & NLK_NODE_NO_HISTORY);
    const int resent = resend_data_up(node, static_cast<int>(fin.nr));
    if (had_history && (node->flags & NLK_NODE_NO_HISTORY)) {
        // The peer wanted more than the ring holds, and this side has
        // started its numbering again.  Log in anew at once, so that the
        // peer starts again too before anything new is numbered here.
        remove_from_list(node, 1);
        change_node_state(node, DOWN);
        return kAgain;
    }
    node->login_nr = node->nr_send;
    if (resent == 0) {
        change_state_all(node, UPALL);
    } else {
        change_state_all(node, WAITING);
        change_node_state(node, PENDING_WRITE);
    }
    return kUp;
}

// Logs in on `sock` (a fixed address of the node); over by `until_us`.
LoginResult login_on(nodedata *node, int sock, ip_label *label, long until_us) {
    LoginAttempt a(node, sock, label, until_us);
    LoginAttempt::Step s = a.start();
    while (s == LoginAttempt::kPending) {
        const long left = a.left(steady_now_us());
        if (left <= 0) {
            s = a.time_out();
            break;
        }
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((left + 999) / 1000)) < 0 && errno != EINTR) return kRetry;
        s = a.advance();
    }
    if (s == LoginAttempt::kFailed) return a.retry() ? kRetry : kFail;
    return commit_login(node, a);
}

}  // namespace

int connect_to_node(nodedata *node, bool relogin) {
    log_printf(kMain, "Trying to establish connection to node %s\n", node->nodename);
    // A failure tells the local requester whether some connection to the
    // node's daemon was opened (its log then says why no login came of it)
    // or none was (the node was not reached).
    node->refusal = 0;
    bool opened = false;
    auto failed = [&] {
        node->refusal = static_cast<int>(opened ? CL_CLIENT_LOGIN_REFUSED : CL_CLIENT_NOT_REACHED);
        return -1;
    };
    if (node->nr_connect > 1) {
        node->nr_connect = 0;
        log_printf(kDiag, "%s: Too many broken connections within %d seconds,%d,%d\n", "ERROR", ping_limit,
                   uptime, node->last_connect);
        return -1;
    }
    if (uptime - node->last_connect < ping_limit)
        ++node->nr_connect;
    else
        node->nr_connect = 0;
    node->orig = 1;
    // Addresses whose connect or login failed: service labels for the rest
    // of this connect, fixed addresses for the rest of this attempt (the
    // next one looks for them again).
    std::vector<in_addr_t> passed, fixed_passed;
    // A fixed address of this attempt failed otherwise than by a login
    // that the node refused: another attempt may reach it.
    bool retry = false;
    SearchRun run;
    // An echo reply is only a hint: a fixed address that answered and then
    // failed is passed over, and the search goes on where it was with what
    // else answers, at no cost of an attempt.
    auto pass_over_fixed = [&](const ip_label *label, bool refused) {
        char text[INET_ADDRSTRLEN];
        log_printf(kDiag, "Connection via %s not made, the address is passed over\n", dotted(label->addr, text));
        passed.push_back(label->addr.s_addr);
        fixed_passed.push_back(label->addr.s_addr);
        retry = retry || !refused;
        run.goes_on = true;
    };
    int attempt = 0;
    // The next attempt, whose search starts its rounds anew, with the fixed
    // addresses again; false when the connect has had its attempts.
    auto next_attempt = [&] {
        if (++attempt == kMaxAttempts) {
            log_printf(kDiag, "%s: Too many failed attempts to connect to node %s\n", "ERROR", node->nodename);
            return false;
        }
        run.start_again(fixed_passed);
        for (in_addr_t a : fixed_passed)
            if (const auto at = std::find(passed.begin(), passed.end(), a); at != passed.end()) passed.erase(at);
        fixed_passed.clear();
        retry = false;
        log_printf(kDiag, "Establishing connection to node %s\n", node->nodename);
        return true;
    };
    log_printf(kDiag, "Establishing connection to node %s\n", node->nodename);
    for (;;) {
        ip_label *label = nullptr;
        // A service label that answered the search is trusted only once the
        // key has completed a login on it: the search logs in on every one
        // that names the node, and passes over each whose login fails.
        std::unique_ptr<LoginAttempt> won;
        const std::size_t passed_before = passed.size();
        int found = search_node(node, run, &label, &passed, &won);
        if (found < 0 && passed.size() > passed_before && !run.label_logins_over(steady_now_us())) {
            // Every label that answered failed its login (its host showed
            // no key): while the connect's time for such logins lasts, a
            // new search goes on without them, as past a connect that
            // failed, and that costs no attempt.  After it the search counts
            // as one that found nothing.
            run.start_again(fixed_passed);
            continue;
        }
        if (found < 0 && fixed_passed.empty()) {
            log_printf(kDiag, "%s: Cannot find pingable IP address for node %s\n", "ERROR", node->nodename);
            // A lost connection's node may not answer yet for a while after
            // its network came back (its own address cache, emptied with
            // the link, drops what it answers meanwhile): its re-login
            // searches once more before the conversations end.
            if (!relogin || attempt + 1 >= kMaxAttempts || !next_attempt()) return failed();
            continue;
        }
        if (found < 0) {
            // Nothing answered but the fixed addresses that failed.  A login
            // that the node refused ends the connect; another failure (a
            // connect refused or not made in time, a login cut short) costs
            // an attempt, whose search looks for them again.
            if (!retry || !next_attempt()) return failed();
            continue;
        }
        if (found > 0) {
            opened = true;
            LoginResult r = commit_login(node, *won);
            if (r == kUp) {
                node->last_service = label->addr;
                return 0;
            }
            if (!next_attempt()) return failed();  // kAgain: the connection is closed already
            continue;
        }
        int sock = open_connection(node, label);
        if (sock == -2) return -1;
        if (sock < 0) {
            pass_over_fixed(label, false);
            continue;
        }
        opened = true;
        const long until_us = steady_now_us() + NLK_CONNECT_LOGIN_DEADLINE * 1000000L;
        LoginResult r = login_on(node, sock, label, until_us);
        if (r == kUp) return 0;
        if (r == kAgain) {  // the connection is closed already
            if (!next_attempt()) return failed();
            continue;
        }
        if (node->sock != sock) close(sock);
        if (r == kRetry && steady_now_us() >= until_us) {
            char text[INET_ADDRSTRLEN];
            log_printf(kMain, "%s: Login to node %s at %s not done within %d seconds\n", "ERROR", node->nodename,
                       dotted(label->addr, text), NLK_CONNECT_LOGIN_DEADLINE);
        }
        if (r == kFail) log_printf(kMain, "Connection to node %s, failed\n", node->nodename);
        pass_over_fixed(label, r == kFail);
    }
}

// ---- Accepting side -------------------------------------------------------------------------

int get_lr_nodenames(const char *payload, char *local, char *remote) {
    local[0] = remote[0] = '\0';
    const char *comma = std::strchr(payload, ',');
    if (comma == nullptr) return -1;
    const char *second = comma + 1;
    const char *end = std::strchr(second, ',');
    std::size_t n1 = static_cast<std::size_t>(comma - payload);
    std::size_t n2 = end != nullptr ? static_cast<std::size_t>(end - second) : std::strlen(second);
    if (n1 == 0 || n2 == 0 || n1 >= NLK_NODENAME_SIZE || n2 >= NLK_NODENAME_SIZE) return -1;
    std::memcpy(local, payload, n1);
    local[n1] = '\0';
    std::memcpy(remote, second, n2);
    remote[n2] = '\0';
    return 0;
}

int find_in_nodelist(const char *name, const char *lname) {
    const bool self = std::strcmp(name, thisnode) == 0;
    const char *want = self ? NLK_LOCALNODE : name;
    for (int i = 0; i < nr_nodes && nodes != nullptr; ++i) {
        nodedata *n = nodes[i];
        if (n != nullptr && std::strcmp(n->nodename, want) == 0 && std::strcmp(n->l_nodename, lname) == 0)
            return i;
    }
    return self ? -2 : -1;
}

namespace {

// `what` is "signature" or "connection".
void refuse(const char *reason, const char *peer, const char *from, const char *to, const char *what) {
    log_message(CONNECTION, "REJECTED", peer, from, to, reason);
    log_printf(kDiag, "Authentication(%s) ERROR, closing the connection\n", what);
}

// Writes the caller's validated address list as the peer list.
bool write_peer_list(const char *list, std::size_t len) {
    std::string lines;
    if (!label_list_lines(list, len, lines)) {
        log_peer_refusal("%s: Invalid list of labels, peer list not written\n", "ERROR");
        return false;
    }
    std::string tmp = std::string(NLK_RHOSTS_FILE) + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log_perror(kMain, "fopen", __FILE__, __LINE__);
        return false;
    }
    bool ok = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), NLK_RHOSTS_FILE) != 0) {
        log_perror(kMain, "fopen", __FILE__, __LINE__);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The peer list as it was before a login's LABEL_LIST rewrote it, put back
// when that login is refused after all.
class PeerListBackup {
public:
    PeerListBackup() {
        int fd = open(NLK_RHOSTS_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        existed_ = true;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
        close(fd);
    }
    void restore() {
        if (!existed_) {
            unlink(NLK_RHOSTS_FILE);
            return;
        }
        std::string tmp = std::string(NLK_RHOSTS_FILE) + ".new";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        bool ok = write(fd, text_.data(), text_.size()) == static_cast<ssize_t>(text_.size());
        ok = close(fd) == 0 && ok;
        if (!ok || rename(tmp.c_str(), NLK_RHOSTS_FILE) != 0) unlink(tmp.c_str());
    }

private:
    bool existed_ = false;
    std::string text_;
};

// An accepted peer's mode becomes this node's when it has none yet.  False
// when another login has set a mode meanwhile that this one's may not join.
bool adopt_mode(int mode) {
    std::lock_guard<std::mutex> g(secmode_mutex);
    if (global_secmode == NLK_SEC_UNSIGNED) {
        global_secmode = mode;
        return true;
    }
    return global_secmode == mode || secmode_acceptable(global_secmode, mode) == 0;
}

// Until the peer has shown the cluster's key, its refusal lines are
// counted (log_refusal_scope): a host may connect as fast as it likes.
struct RefusalScope {
    explicit RefusalScope(const char *from) { log_refusal_scope(from); }
    ~RefusalScope() { log_refusal_scope(nullptr); }
    RefusalScope(const RefusalScope &) = delete;
    RefusalScope &operator=(const RefusalScope &) = delete;
};

// True when the socket has been handed to the node thread.
bool serve_login(int sock) {
    char local_ip[NLK_ADDR_SIZE], peer_ip[NLK_ADDR_SIZE];
    int local_port = 0, peer_port = 0;
    connect_info(sock, peer_ip, local_ip, &peer_port, &local_port);
    // The peer as accept saw it: a host that has reset the connection
    // meanwhile has no peer address any more, yet is named.
    sockaddr_in accepted{};
    if (pending_login_source(sock, &accepted)) {
        dotted(accepted.sin_addr, peer_ip);
        peer_port = ntohs(accepted.sin_port);
    }
    RefusalScope unproven(peer_ip);
    log_printf(kDiag, "Local IP=%s,local port=%d,remote IP=%s,remote port=%d\n", local_ip, local_port, peer_ip,
               peer_port);
    Buf m;
    int type = read_message(sock, m, 0, kListMax);
    if (type == INFO) {
        char list[kListMax + 1] = "";
        build_hwsetting_info(list, kListMax);
        log_printf(kDiag, "Returning the list of labels %s\n", list);
        if (send_text(sock, INFO, list) != 0) return false;
        // A member's address search reads the answer and closes, with a
        // reset: that ends the connection without a refusal.
        bool closed = false;
        type = read_message(sock, m, 0, kListMax, &closed);
        if (closed) {
            log_printf(kDiag, "Address query answered, connection closed by the peer\n");
            return false;
        }
    }
    if (type != LOGIN) {
        log_peer_refusal("%s: Message must be LOGIN,message received = %d\n", "ERROR", type);
        return false;
    }
    log_printf(kDiag, "LOGIN message\n");
    reread_keys_if_pending();
    const server login = *m.hdr();
    // The login's transcript: the LOGIN as it came (with the peer's
    // challenge), then this side's LOGIN_OK.
    server wire = login;
    byteorder_hn(&wire);
    std::string transcript(reinterpret_cast<const char *>(&wire), sizeof wire);
    transcript.append(m.payload(), login.size);
    const int peer = static_cast<int>(login.type >> NLK_MODE_SHIFT);
    int mode;
    {
        // A peer may pick a mode only while none is configured, and never one
        // weaker than the mode in force: otherwise it could switch signing off.
        // A node without a mode takes the peer's only once the peer has been
        // accepted (adopt_mode): a refused login changes nothing.
        std::lock_guard<std::mutex> g(secmode_mutex);
        if (global_secmode != peer && secmode_acceptable(global_secmode, peer) != 0) {
            log_peer_refusal("%s: Cannot determine security mode\n", "ERROR");
            return false;
        }
        mode = global_secmode == NLK_SEC_UNSIGNED ? peer : global_secmode;
    }
    char peer_name[NLK_NODENAME_SIZE], own_name[NLK_NODENAME_SIZE];
    if (get_lr_nodenames(m.payload(), peer_name, own_name) != 0) {
        log_peer_refusal("%s: Cannot determine the local and/or remote nodename\n", "ERROR");
        return false;
    }
    // This side's challenge: fresh random words, never a time a listener
    // could have seen answered before.
    uint32_t challenge[NLK_CHALLENGE_WORDS];
    if (!fresh_challenge(challenge, NLK_CHALLENGE_WORDS)) {
        log_printf(kMain, "%s: Cannot make a login challenge\n", "ERROR");
        return false;
    }
    int len = build_header(m.hdr(), (static_cast<unsigned>(mode) << NLK_MODE_SHIFT) | LOGIN_OK, challenge[0],
                           challenge[1], 0, 0, NLK_SEC_UNSIGNED);
    transcript.append(reinterpret_cast<const char *>(m.b), NLK_HEADER_SIZE);
    // The addresses as this side's socket has them: a login carried here by
    // a host between the peer and this node was signed for other ones.
    if (!connection_ends_to_transcript(sock, false, transcript)) return false;
    key mode_key, peer_key;
    if (derive_connection_key(mode, transcript.data(), transcript.size(), &mode_key) != 0 ||
        derive_connection_key(peer, transcript.data(), transcript.size(), &peer_key) != 0)
        return false;
    if (Write(sock, m.hdr(), len, 0) != 0) return false;

    int signsize = get_sign_size(mode);
    if (Read(sock, m.hdr(), NLK_HEADER_SIZE, NLK_NET_TIMEOUT) != 0) return false;
    type = check_message(m.hdr(), 0, static_cast<unsigned>(signsize));
    if (type != __OK__) {
        log_peer_refusal("%s: Message must be OK, received=%d\n", "ERROR", type);
        return false;
    }
    log_printf(kDiag, "OK LOGIN message\n");
    if (m.hdr()->size > 0 && Read(sock, m.payload(), static_cast<int>(m.hdr()->size), NLK_NET_TIMEOUT) != 0) return false;
    if (m.hdr()->local != challenge[0] || m.hdr()->remote != challenge[1]) {
        log_peer_refusal("%s: Controlling parameters dont match\n", "ERROR");
        return false;
    }
    if (check_sign(m.hdr(), mode, &mode_key) != 0) {
        refuse("Invalid signature", peer_name, peer_ip, local_ip,
               "signature");
        return false;
    }
    // A signed echo proves the key: this peer's refusals are written each.
    // Without signing any host gets this far, and they stay counted.
    if (signsize > 0) log_refusal_scope(nullptr);
    int rc = check_connect(sock, mode, 0, nullptr);
    if (rc == -2 && (mode & NLK_SEC_CONN_MASK) == STANDARD) {
        len = build_header(m.hdr(), REJECTED_EMPTY, 0, 0, 0, 0, peer, &peer_key);
        if (len < 0 || Write(sock, m.hdr(), len, 0) != 0) return false;
        type = read_message(sock, m, 0, kListMax);
        if (type != LABEL_LIST) {
            log_peer_refusal("%s: Message must be LABEL_LIST, received=%d\n", "ERROR", type);
            return false;
        }
        PeerListBackup backup;
        rc = write_peer_list(m.payload(), m.hdr()->size) ? check_connect(sock, mode, 0, nullptr) : -1;
        // A refused peer leaves the peer list as it was.
        if (rc != 0) backup.restore();
    }
    if (rc == -2) rc = -1;  // still no configuration: refused all the same
    if (rc == 0 && check_peer_name(peer_name, peer_ip) == 0) {
        // A peer logs in only as a node whose addresses the definition
        // holds: another member's name would let it answer for that node.
        log_peer_refusal("%s: Node %s may not log in from %s\n", "ERROR", peer_name, peer_ip);
        // Not the peer's address but this node is at fault then: without
        // the cluster manager the daemon knows no node but its own.
        if (SSAA)
            log_peer_refusal(
                       "%s: The cluster manager file %s is missing on this node: the daemon works as a single "
                       "system and accepts no other node\n",
                       "ERROR", CL_PILOTD_PATH);
        rc = -1;
    }
    if (rc != 0) {
        refuse("Invalid address", peer_name, peer_ip, local_ip,
               "connection");
        return false;
    }
    if (!adopt_mode(mode)) {
        log_peer_refusal("%s: Cannot determine security mode\n", "ERROR");
        return false;
    }
    // Logged in: the connection no longer counts against the caps and the
    // login's deadline.
    pending_login_release(sock);

    lock_nodedata("Network connection");
    int index = find_in_nodelist(peer_name, own_name);
    if (index < 0) index = find_in_nodelist(peer_name, own_name);
    unsigned flag = 0;
    uint32_t nr = 0;
    if (index < 0) {
        index = init_nodedata(index == -2 ? NLK_LOCALNODE : peer_name, own_name);
        flag = NLK_NO_HISTORY;
    }
    if (index < 0) {
        unlock_nodedata("Network connection");
        return false;
    }
    nodedata *node = nodes[index];
    if (flag == 0) {
        if (node->flags & NLK_NODE_NO_HISTORY) flag = NLK_NO_HISTORY;
        nr = node->nr_receive;
    }
    len = build_header(m.hdr(), __OK__ | flag, 0, 0, nr, 0, peer, &peer_key);
    if (len > 0 && Write(sock, m.hdr(), len, 0) == 0) {
        log_printf(kDiag, "Connection from %s\n", peer_name);
        std::snprintf(node->srcaddr, sizeof node->srcaddr, "%s", local_ip);
        std::snprintf(node->dstaddr, sizeof node->dstaddr, "%s", peer_ip);
        atomic_inuse_inc(node);
        server msg{};
        msg.type = login.type;
        msg.nr = login.nr;
        msg.local = static_cast<uint32_t>(sock);
        msg.remote = static_cast<uint32_t>(peer);
        msg.size = flag;  // what the peer was told: its numbering may start anew
        stash_connection_key(sock, &peer_key, nr);
        if (nodelinkdWriteW(node->pout, &msg, sizeof msg) == 0) {
            unlock_nodedata("Network connection");
            return true;  // the socket belongs to the node thread now
        }
        take_connection_key(sock, &peer_key);
        atomic_inuse_dec(node);
    }
    unlock_nodedata("Network connection");
    return false;
}

}  // namespace

namespace {
struct pending_login {
    std::shared_ptr<sec_typed_key> signing;
    uint32_t told_nr = 0;
};
std::mutex pending_keys_mutex;
std::map<int, pending_login> pending_keys;
}  // namespace

void stash_connection_key(int sock, key *k, uint32_t told_nr) {
    std::lock_guard<std::mutex> g(pending_keys_mutex);
    pending_keys[sock] = {k->get(), told_nr};
}

void take_connection_key(int sock, key *to, uint32_t *told_nr) {
    pending_login p;
    {
        std::lock_guard<std::mutex> g(pending_keys_mutex);
        auto it = pending_keys.find(sock);
        if (it != pending_keys.end()) {
            p = std::move(it->second);
            pending_keys.erase(it);
        }
    }
    if (told_nr != nullptr) *told_nr = p.told_nr;
    to->set_shared(std::move(p.signing));
}

// ---- Connections before their login --------------------------------------------------------

namespace {

// One kind of line about connections refused or closed before their login:
// the first of a burst is written at once, the later ones are counted into
// the next line, at most one every NLK_REFUSAL_LOG_INTERVAL seconds (the
// sweep writes the last one once the burst is over), each address of the
// burst named with its count.  Caller holds pending_mutex.
class BurstLog {
public:
    explicit BurstLog(const char *what) : what_(what) {}
    void note(long now, const char *detail, in_addr from, bool node) {
        char addr[INET_ADDRSTRLEN];
        n_.add(dotted(from, addr), node);
        std::snprintf(detail_, sizeof detail_, "%s", detail);
        flush(now);
    }
    void flush(long now) {
        if (!n_.due(now)) return;
        log_printf(kMain, "%s: %s (%s): %lu connection(s) closed%s\n", "WARNING", what_, detail_, n_.count,
                   n_.by_address().c_str());
        n_.wrote(now);
    }

private:
    const char *what_;
    char detail_[160] = "";
    LogCount n_;
};

struct PendingLogin {
    sockaddr_in from;
    std::string node;  // whose room it takes; empty: the hosts' outside
    bool label;        // the room of the node's bound service labels, not of its fixed addresses
    long since;        // monotonic seconds at the accept
    bool shut;         // shut down by the sweep; its thread has yet to close it
};

std::mutex pending_mutex;
std::map<int, PendingLogin> pending;  // by descriptor
BurstLog over_cap("Too many connections wait for their login");
BurstLog past_deadline("Login not done in time");
BurstLog no_thread("No thread for a connection");

// The source ports a member's login comes from (bind_to_priv_port), the
// only ones the peer check accepts.
bool privileged_source(const sockaddr_in &from) {
    const int port = ntohs(from.sin_port);
    return port >= kPrivPortLow && port <= kPrivPortHigh;
}

}  // namespace

bool pending_login_admit(int sock, const sockaddr_in &from) {
    char addr[INET_ADDRSTRLEN];
    dotted(from.sin_addr, addr);
    // Only a privileged source port at a node's own address takes that
    // node's room; every other connection counts with the hosts outside.
    // A service label bound to the node moves with its group, and another
    // host may hold it meanwhile: its connections have a room of their own
    // beside that of the node's fixed addresses, which they never take.
    const bool privileged = privileged_source(from);
    const std::string node = privileged ? node_of_address(addr) : std::string();
    const bool label = !node.empty() && bound_service_label(addr);
    std::lock_guard<std::mutex> g(pending_mutex);
    const long now = log_monotonic_seconds();
    int outside = 0, from_addr = 0, of_node = 0;
    for (const auto &e : pending) {
        const PendingLogin &p = e.second;
        if (!p.node.empty()) {
            if (p.node == node && p.label == label) ++of_node;
        } else {
            ++outside;
            if (p.from.sin_addr.s_addr == from.sin_addr.s_addr) ++from_addr;
        }
    }
    char detail[160] = "";
    if (!node.empty() && of_node >= NLK_MAX_PENDING_LOGINS_PER_NODE) {
        std::snprintf(detail, sizeof detail, "%d of node %s%s, last from %s", of_node, node.c_str(),
                      label ? "'s service labels" : "", addr);
    } else if (node.empty() && (outside >= NLK_MAX_PENDING_LOGINS || from_addr >= NLK_MAX_PENDING_LOGINS_PER_ADDR)) {
        // "in all": the hosts outside together, whose total is capped.
        std::snprintf(detail, sizeof detail, "%d in all, %d from %s%s", outside, from_addr, addr,
                      privileged ? "" : " (unprivileged ports)");
    }
    if (detail[0] != '\0') {
        over_cap.note(now, detail, from.sin_addr, !node.empty());
        return false;
    }
    pending[sock] = {from, node, label, now, false};
    return true;
}

void pending_login_release(int sock) {
    std::lock_guard<std::mutex> g(pending_mutex);
    pending.erase(sock);
}

bool pending_login_source(int sock, sockaddr_in *from) {
    std::lock_guard<std::mutex> g(pending_mutex);
    auto it = pending.find(sock);
    if (it == pending.end()) return false;
    *from = it->second.from;
    return true;
}

void pending_login_no_thread(int sock, int err) {
    std::lock_guard<std::mutex> g(pending_mutex);
    auto it = pending.find(sock);
    char addr[INET_ADDRSTRLEN] = "?", detail[96];
    in_addr from{};
    bool node = false;
    if (it != pending.end()) {
        from = it->second.from.sin_addr;
        node = !it->second.node.empty();
        dotted(from, addr);
        pending.erase(it);
    }
    std::snprintf(detail, sizeof detail, "pthread_create=%d, last from %s", err, addr);
    no_thread.note(log_monotonic_seconds(), detail, from, node);
}

void pending_login_sweep(void) {
    std::lock_guard<std::mutex> g(pending_mutex);
    const long now = log_monotonic_seconds();
    for (auto &e : pending) {
        PendingLogin &p = e.second;
        if (p.shut || now - p.since < NLK_LOGIN_DEADLINE) continue;
        // The thread owns the descriptor until it releases it under this
        // lock: shut down, not closed, so that its number is not reused
        // while the thread still reads it.
        shutdown(e.first, SHUT_RDWR);
        p.shut = true;
        char addr[INET_ADDRSTRLEN], detail[96];
        std::snprintf(detail, sizeof detail, "%d seconds, last from %s", NLK_LOGIN_DEADLINE,
                      dotted(p.from.sin_addr, addr));
        past_deadline.note(now, detail, p.from.sin_addr, !p.node.empty());
    }
    over_cap.flush(now);
    past_deadline.flush(now);
    no_thread.flush(now);
    log_refusals_due();
}

void *thread_func_net(void *arg) {
    pthread_detach(pthread_self());
    int *p = static_cast<int *>(arg);
    int sock = *p;
    Free(p);
    nonblocking(sock);
    size_connection_buffers(sock);
    log_printf(kDiag, "Net SOCK = %d\n", sock);
    if (!serve_login(sock)) {
        pending_login_release(sock);
        close(sock);
    }
    return nullptr;
}
