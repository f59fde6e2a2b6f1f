// Peer acceptance, message keys and message signing.
#include "nodelinkd_sec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cluster_paths.h"
#include "logging.h"
#include "nodelinkd_frame.h"

namespace {

// Decides which peers may connect and signs, checks and optionally encrypts each message under a
// security mode word. The word is an index into two tables, one of connection checks and one of
// signing operations, so set_secmode builds it from configured names and check_connect, check_sign
// and get_sign_size later look rows up by its bits. init_security has to run first, because the
// table sizes are 0 until then. Keys live in shared slots: read_key fills them from files,
// derive_connection_key makes a key for one login out of them, and sign_message and verify_sign
// work on a reference they copy out at the start.
constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr int kLineSize = 1024;     // lines of the peer list and the hosts file
constexpr int kMaxDomains = 6;
constexpr int kDomainSize = 256;

// Deleter of the shared key pointers, so a key is released when its last user lets go. A
// shared_ptr built from a null pointer with a deleter still runs it, so emptying a slot leads here
// with a null key later on.
struct Releaser {
    void operator()(sec_typed_key *k) const { sec_release_typed_key(&k); }
};

// A library buffer that is released whatever happens.
struct LibBuf {
    // Starts out empty because the destructor also runs when the library call failed or was never
    // reached.
    sec_buffer_desc b{0, nullptr};
    ~LibBuf() { sec_release_buffer(&b); }
};

// unique_ptr skips its deleter for null, so a failed fopen does not reach fclose.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Its functions are empty until set_sec_config_source is called, so each use tests the function
// first. No lock covers it here: set it before other threads use this code.
sec_config_source config_source;

// Key file and key type of each message-mode index (0: no key).
struct KeySlot {
    const char *path;
    unsigned int type;
    key *k;
};
// The position in this table is the message-mode index, the same as in sec_modes_msg, so rows of
// both must stay in step. Row 0 has neither path nor key, and code that walks the table has to
// skip it.
const KeySlot kKeySlots[] = {
    {nullptr, 0, nullptr},
    {NLK_KEY_MD5_DES, SEC_KEY_MD5_DES, &md5_des_key},
    {NLK_KEY_MD5_3DES, SEC_KEY_MD5_3DES, &md5_3des_key},
    {NLK_KEY_MD5_AES, SEC_KEY_MD5_AES, &md5_aes_key},
};

unsigned char *payload_of(server *hdr) { return reinterpret_cast<unsigned char *>(hdr + 1); }

// Strips the line end of a line read with fgets.
void chomp(char *line) {
    // strcspn stops at the terminator when there is no newline, so a last line without one is left
    // unchanged.
    line[strcspn(line, "\n")] = '\0';
}

// Only blanks separate words, so callers turn tabs into blanks first. Runs of blanks give no empty
// words: " a  b " yields "a" and "b".
std::vector<std::string> split_blanks(const char *line) {
    std::vector<std::string> words;
    const char *p = line;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ') ++p;
        // After trailing blanks p has not moved from start, and no word is added.
        if (p > start) words.emplace_back(start, p);
    }
    return words;
}

// Domains of the last "domain" or "search" line of the resolver
// configuration; none when it cannot be read.
std::vector<std::string> resolver_domains() {
    std::vector<std::string> domains;
    File f(fopen(CL_ETC_RESOLV_CONF, "r"));
    if (!f) return domains;
    char line[kLineSize];
    while (fgets(line, sizeof line, f.get()) != nullptr) {
        chomp(line);
        remove_tabs(line);
        auto words = split_blanks(line);
        if (words.empty() || (words[0] != "domain" && words[0] != "search")) continue;
        // A later matching line replaces what an earlier one gave; the two are not merged.
        domains.clear();
        // Starts at 1 to leave out the keyword itself.
        for (std::size_t i = 1; i < words.size() && domains.size() < kMaxDomains; ++i)
            domains.push_back(words[i].substr(0, kDomainSize - 1));
    }
    return domains;
}

bool is_own_address(const std::string &addr) {
    if (!config_source.own_addresses) return false;
    // One byte is held back from the length passed on, so there is room for the terminator written
    // below.
    char buf[kLineSize] = "";
    if (config_source.own_addresses(buf, sizeof buf - 1) != 0) return false;
    buf[sizeof buf - 1] = '\0';
    std::string list = buf;
    std::size_t pos = 0;
    // Compares whole items between commas. For "a,bc" the items start at 0 and 2; then pos becomes
    // 5, past the size of 4, and the loop ends.
    while (pos <= list.size()) {
        std::size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        if (list.compare(pos, comma - pos, addr) == 0 && comma - pos == addr.size()) return true;
        pos = comma + 1;
    }
    return false;
}

// Strength of a message-mode index: none < md5_des < md5_3des < md5_aes.
int msg_index(int mode) { return (mode & NLK_SEC_MSG_MASK) >> NLK_SEC_MSG_SHIFT; }

}  // namespace

// ---- Tables and state --------------------------------------------------

key md5_des_key, md5_3des_key, md5_aes_key;

// check_connect indexes this table with the connection bits of the mode word, so each row's
// position must equal its mode value. A null function means there is nothing to do at that point:
// the connecting side of the Standard mode makes no check of its own.
security_connect sec_modes_connect[] = {
    {"Standard", STANDARD, check_rhosts, nullptr, stan_pass_connect},
    {"Kerberos", ENHANCED, nullptr, kerb_act_conn, kerb_pass_conn},
};

// Row 0 stands for messages without a signature and is recognised by its null verify_sign. The
// other positions must equal their mode values, as msg_index is used directly as the index. The
// encrypt and decrypt members are null because sign_message and verify_sign do that work
// themselves.
security_message sec_modes_msg[] = {
    {"", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"md5_des", MD5DES, check_keys, des_sign, des_verify, nullptr, nullptr, NLK_SIGN_SIZE},
    {"md5_3des", MD5DES3, check_keys, des3_sign, des3_verify, nullptr, nullptr, NLK_SIGN_SIZE},
    {"md5_aes", MD5AES, check_keys, aes_sign, aes_verify, nullptr, nullptr, NLK_SIGN_SIZE},
};

// While the sizes are 0, set_secmode matches no name and check_connect refuses every mode.
int sec_tbl_conn_size = 0;
int sec_tbl_msg_size = 0;

int global_secmode = NLK_SEC_UNSIGNED;
int encryption_flag = 0;
int persistent_flag = 0;
int key_distribution = 0;
int readinkey = 0;
std::mutex secmode_mutex;
std::mutex readinkey_mutex;

// The copy is taken under the lock because a shared_ptr must not be read while another thread
// swaps it. The caller then works on its copy with the lock released.
std::shared_ptr<sec_typed_key> key::get() const {
    std::lock_guard<std::mutex> g(m_);
    return k_;
}

// Locals are destroyed in reverse order, so the lock is released before `fresh`, which by then
// holds the old key. A key release in the library therefore does not run under the mutex.
void key::set(sec_key_t k) {
    std::shared_ptr<sec_typed_key> fresh(k, Releaser());
    std::lock_guard<std::mutex> g(m_);
    k_.swap(fresh);
}

// The old key ends up in the parameter and is dropped after the lock is released, as in set.
void key::set_shared(std::shared_ptr<sec_typed_key> k) {
    std::lock_guard<std::mutex> g(m_);
    k_.swap(k);
}

void set_sec_config_source(sec_config_source src) { config_source = std::move(src); }

std::string node_of_address(const char *addr) {
    if (!config_source.node_of_address || addr == nullptr) return {};
    return config_source.node_of_address(addr);
}

bool bound_service_label(const char *addr) {
    if (!config_source.bound_service_label || addr == nullptr) return false;
    return config_source.bound_service_label(addr);
}

// Without a source the answer is -1, "no definition to tell", which callers must keep apart from
// 0, a refusal.
int check_peer_name(const char *name, const char *addr) {
    if (!config_source.node_owns_address) return -1;
    return config_source.node_owns_address(name, addr);
}

void init_security() {
    sec_tbl_conn_size = static_cast<int>(sizeof sec_modes_connect / sizeof sec_modes_connect[0]);
    sec_tbl_msg_size = static_cast<int>(sizeof sec_modes_msg / sizeof sec_modes_msg[0]);
    log_printf(kDiag, "Sec Table Connection Size = %d, Security Message Table Size = %d\n",
               sec_tbl_conn_size, sec_tbl_msg_size);
}

// Turns the configured names into the mode word. The connection mode is assigned and so overwrites
// the whole word, which is why it comes before the message mode and the encryption bit, both of
// which are added with OR. A name found in neither table changes nothing in the word.
void set_secmode(const char *sec_level, const char *sec_level_msg, const char *sec_encryption,
                 const char *sec_persistent) {
    {
        std::lock_guard<std::mutex> g(secmode_mutex);
        encryption_flag = 0;
        persistent_flag = 0;
        for (int i = 0; i < sec_tbl_conn_size && sec_level != nullptr; ++i) {
            const security_connect &c = sec_modes_connect[i];
            if (strcmp(c.modestr, sec_level) != 0) continue;
            log_printf(kMain, "Connection Secmode = %s\n", sec_level);
            global_secmode = c.mode;
            if (c.mode == ENHANCED)
                log_printf(kMain, "%s: No ticket service exists here: peers of the %s mode are "
                                  "accepted by the rules of the Standard mode\n",
                           "WARNING", c.modestr);
            // The result of init is not used: check_rhosts and check_keys log the faults they
            // find, and the mode stays set.
            if (c.init != nullptr) c.init(i);
        }
        if (sec_level_msg != nullptr && sec_level_msg[0] != '\0') {
            for (int i = 0; i < sec_tbl_msg_size; ++i) {
                const security_message &m = sec_modes_msg[i];
                if (strcmp(m.modestr, sec_level_msg) != 0) continue;
                // A message mode needs a connection mode to sit beside.
                if (global_secmode == NLK_SEC_UNSIGNED) global_secmode = STANDARD;
                // For "Standard" with "md5_aes" this is 0 | 3 << NLK_SEC_MSG_SHIFT, from which
                // msg_index gets 3 back. The unset word is -1 with all bits on, where an OR would
                // have no effect, hence the replacement just before.
                global_secmode |= m.mode << NLK_SEC_MSG_SHIFT;
                if (m.init != nullptr) m.init(i);
                log_printf(kMain, "Message Secmode = %s\n", sec_level_msg);
                // Tested only within a matched message mode, so encryption is not switched on
                // without a signing mode beside it.
                if (sec_encryption != nullptr && strcmp(sec_encryption, "Enabled") == 0) {
                    encryption_flag = NLK_SEC_ENCRYPT;
                    global_secmode |= NLK_SEC_ENCRYPT;
                    log_printf(kMain, "Encryption is ON\n");
                }
            }
        }
    }
    if (sec_persistent != nullptr && strcmp(sec_persistent, "Enabled") == 0) persistent_flag = 1;
    if (key_distribution) log_printf(kMain, "The key distribution is Enabled\n");
}

// Checks that the peer's word is well formed before comparing strength, so an unknown index is
// refused even when this node has no mode configured.
int secmode_acceptable(int own_mode, int peer_mode) {
    // A negative word, the unset value included, has its high bits on and would give meaningless
    // indexes when masked.
    if (peer_mode < 0) return -1;
    if ((peer_mode & NLK_SEC_CONN_MASK) >= sec_tbl_conn_size ||
        msg_index(peer_mode) >= sec_tbl_msg_size)
        return -1;
    // Encryption is done by the signing operations: without them the bit
    // would promise a secrecy that nothing provides.
    if ((peer_mode & NLK_SEC_ENCRYPT) && msg_index(peer_mode) == 0) return -1;
    if (own_mode == NLK_SEC_UNSIGNED) return 0;
    // The index order is the order of strength: with an own index of 2, a peer with 3 passes and a
    // peer with 1 is refused.
    if (msg_index(peer_mode) < msg_index(own_mode)) return -1;
    if ((own_mode & NLK_SEC_ENCRYPT) && !(peer_mode & NLK_SEC_ENCRYPT)) return -1;
    return 0;
}

// ---- Peer acceptance -------------------------------------------------------

int check_connect(int sock, int mode, int active, ip_label *label) {
    // The index is worked out before the sign of mode is tested because the refusal message prints
    // it; the tables are not touched until both tests pass.
    int index = mode & NLK_SEC_CONN_MASK;
    if (mode < 0 || index >= sec_tbl_conn_size) {
        log_peer_refusal("%s: Unknown connection security mode = %d, peer refused\n", "ERROR", index);
        return -1;
    }
    const security_connect &c = sec_modes_connect[index];
    if (active) return c.active_connect != nullptr ? c.active_connect(sock, label) : 0;
    return c.passive_connect != nullptr ? c.passive_connect(sock) : 0;
}

void remove_tabs(char *line) {
    for (; *line != '\0'; ++line)
        if (*line == '\t') *line = ' ';
}

// Compacts the string in place. The write position is never ahead of the read position, so no
// unread character is overwritten.
void remove_spaces(char *line) {
    char *out = line;
    for (; *line != '\0'; ++line)
        if (*line != ' ') *out++ = *line;
    *out = '\0';
}

// Returns the number of faults, 0 meaning usable. The unnamed argument is there to fit the init
// member of the connection table, which passes a row index.
int check_rhosts(int) {
    if (SSAA) return 0;
    struct stat st;
    if (stat(NLK_RHOSTS_FILE, &st) != 0) {
        log_peer_refusal("%s: %s does not exist\n", "ERROR", NLK_RHOSTS_FILE);
        return 1;
    }
    int faults = 0;
    // Loose permissions only warn and are not counted, while a wrong owner is. Mode 0600 gives 0
    // here; 0640 leaves 040 and logs the warning.
    if (st.st_mode & 0177)
        log_peer_refusal("%s: %s permissions must be -rw------- or stricter\n", "WARNING", NLK_RHOSTS_FILE);
    if (st.st_uid != 0) {
        log_peer_refusal("%s: File %s must be owned by root\n", "ERROR", NLK_RHOSTS_FILE);
        ++faults;
    }
    return faults;
}

// Accepting side of the Standard mode: the peer needs a privileged port and then an address that
// is either configured or tied to the peer list through the hosts file. The cheap checks on the
// socket come before any configuration or hosts lookup. Returns 0, -1 or -2 as check_connect
// passes them on.
int stan_pass_connect(int sock) {
    if (check_rhosts(0) != 0) return -1;

    struct sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) {
        // A host that resets its connection at once gets here as often as
        // it likes: the line is counted as the peer checks' others are.
        const int err = errno;
        // errno is saved first because later calls may change it. strerrordesc_np returns null for
        // an unknown error number, which must not reach a %s.
        const char *text = strerrordesc_np(err);
        log_peer_refusal("%s (%s:%d): %s\n", "getpeername", __FILE__, __LINE__, text != nullptr ? text : "?");
        return -1;
    }
    if (ss.ss_family != AF_INET) {
        log_peer_refusal("%s: Peer address family %d is not supported\n", "ERROR", ss.ss_family);
        return -1;
    }
    const auto &sin = reinterpret_cast<const sockaddr_in &>(ss);
    const int port = ntohs(sin.sin_port);
    // Binding a port below 1024 normally takes privilege on the peer's host. Here 513 and 1023
    // pass, while 512 and 1024 are refused.
    if (port < 513 || port > 1023) {
        log_peer_refusal("%s: Non-privileged port was used for connection = %d\n", "ERROR", port);
        return -1;
    }
    char addrbuf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sin.sin_addr, addrbuf, sizeof addrbuf);
    const std::string addr = addrbuf;

    // Becomes true as soon as any configured address or peer list entry exists, matching or not.
    // It separates "this node knows nobody yet" from "this peer is not one of ours" at the end.
    bool config_seen = false;
    if (config_source.configured_addresses) {
        for (const std::string &row : config_source.configured_addresses()) {
            config_seen = true;
            // A configured address is enough by itself; the peer list and the hosts file are then
            // not opened.
            if (row == addr) return 0;
        }
    }

    File rhosts(fopen(NLK_RHOSTS_FILE, "r"));
    if (!rhosts) {
        log_peer_refusal("Cannot open file %s\n", NLK_RHOSTS_FILE);
        return -1;
    }
    File hosts(fopen(CL_ETC_HOSTS, "r"));
    if (!hosts) {
        log_peer_refusal("Cannot open file %s\n", CL_ETC_HOSTS);
        return -1;
    }
    // The peer list is read whole: whether it is empty decides between "no
    // configuration" (-2) and a plain refusal, whatever the hosts file says.
    std::vector<std::string> peers;
    char line[kLineSize];
    while (fgets(line, sizeof line, rhosts.get()) != nullptr) {
        chomp(line);
        remove_tabs(line);
        // Takes out every blank, so a line of blanks only becomes empty and is skipped, and
        // indentation around a name does not matter.
        remove_spaces(line);
        if (line[0] != '\0') peers.emplace_back(line);
    }
    if (!peers.empty()) config_seen = true;
    const std::vector<std::string> domains = resolver_domains();

    bool in_hosts = false;
    while (fgets(line, sizeof line, hosts.get()) != nullptr) {
        chomp(line);
        remove_tabs(line);
        auto words = split_blanks(line);
        // Text comparison with what inet_ntop wrote, so the hosts line must spell the address in
        // the same dotted form.
        if (words.empty() || words[0] != addr) continue;
        in_hosts = true;
        // Includes the first word, the address itself, so a peer list entry may be an address as
        // well as a name. The search goes on over later hosts lines with the same address.
        for (const std::string &word : words) {
            for (const std::string &peer : peers) {
                if (peer == word) return 0;
                // A name with a dot is taken as complete. One without is also tried with each
                // resolver domain: "nodea" with the domain "lab" matches the hosts word
                // "nodea.lab".
                if (peer.find('.') != std::string::npos) continue;
                for (const std::string &domain : domains)
                    if (peer + "." + domain == word) return 0;
            }
        }
    }
    if (!in_hosts)
        log_peer_refusal("The following IP address was not found in /etc/hosts: %s\n", addr.c_str());
    if (!config_seen) return -2;
    // Reached when addresses are configured but the peer list is empty: a connection from one of
    // this node's own addresses gets -2 rather than a plain refusal.
    if (in_hosts && peers.empty() && is_own_address(addr)) return -2;
    return -1;
}

namespace {

// Both addresses of the socket must be readable.
bool socket_addresses_readable(int sock, bool active) {
    struct sockaddr_storage ss;
    socklen_t sl = sizeof ss;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) {
        // Failures on the accepting side can be caused by any remote host, so they go through
        // log_peer_refusal; those of a connection this node opened go to the diagnostic log.
        if (active)
            log_perror(kDiag, "kerberos:getsockname", __FILE__, __LINE__);
        else
            log_peer_refusal("%s: Kerberos: getsockname error = %d\n", "ERROR", errno);
        return false;
    }
    // getsockname has overwritten the length with the size it used, so it is set back to the full
    // buffer.
    sl = sizeof ss;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) {
        if (active)
            log_perror(kDiag, "kerberos:getpeername", __FILE__, __LINE__);
        else
            log_peer_refusal("%s: Kerberos: getpeername error= %d\n", "ERROR", errno);
        return false;
    }
    return true;
}

}  // namespace

// No ticket service exists on this system.  A peer in the Kerberos mode is
// therefore held to the Standard rules: privileged port, configured or listed
// address.  Accepting it on the socket checks alone would let anyone in.
int kerb_act_conn(int sock, ip_label *) { return socket_addresses_readable(sock, true) ? 0 : -1; }

// The result of the Standard check is passed on unchanged, so -2 is possible here too.
int kerb_pass_conn(int sock) {
    if (!socket_addresses_readable(sock, false)) return -1;
    return stan_pass_connect(sock);
}

// ---- Keys ------------------------------------------------------------------

void read_key(const char *path, key *k) {
    // The slot is emptied before the file is read, so after a failed read signing with this slot
    // fails instead of going on with the previous key. Calls already running keep the reference
    // they took.
    k->set(nullptr);
    log_printf(kDiag, "Reading in the key %s\n", path);
    // Stays 0 for a key that is not in the table, in which case a file of any type is accepted.
    unsigned int type = 0;
    for (const KeySlot &s : kKeySlots)
        if (s.k == k) type = s.type;
    sec_key_t fresh = nullptr;
    // The slot's own type is required: a key file of another type would make
    // a mode sign or encrypt with a weaker cipher than its name says.
    int rc = sec_read_typed_key(path, type != 0 ? static_cast<int>(type) : SEC_KEY_ANY, &fresh);
    if (rc != SEC_OK) {
        log_printf(kMain, "%s: Cannot read the key %s\n", "WARNING", path);
        return;
    }
    // The slot takes ownership here, so `fresh` must not be released in this function.
    k->set(fresh);
}

void read_in_keys() {
    for (const KeySlot &s : kKeySlots)
        if (s.k != nullptr) read_key(s.path, s.k);
}

// Init function of the signing modes; returns the number of faults in the key file. An index
// without a key file counts as faultless.
int check_keys(int index) {
    if (index < 1 || index >= static_cast<int>(sizeof kKeySlots / sizeof kKeySlots[0])) return 0;
    const char *path = kKeySlots[index].path;
    struct stat st;
    if (stat(path, &st) != 0) {
        log_printf(kMain, "%s: %s does not exist\n", "ERROR", path);
        return 1;
    }
    int faults = 0;
    // Any bit other than owner read is a fault, set-id and sticky bits included: 0600 leaves 0200
    // and is refused, 0400 leaves 0.
    if ((st.st_mode & 07777) & ~0400) {
        log_printf(kMain, "%s: File %s permissions must be -r--------\n", "ERROR", path);
        ++faults;
    }
    if (st.st_uid != 0) {
        log_printf(kMain, "%s: File %s must be owned by root\n", "ERROR", path);
        ++faults;
    }
    return faults;
}

// ---- Signatures ------------------------------------------------------------

int get_sign_size(int mode) {
    // Must come before msg_index: the unset word is -1, and masking it would yield a large index
    // instead of "no signature".
    if (mode == NLK_SEC_UNSIGNED) return 0;
    int index = msg_index(mode);
    return index < sec_tbl_msg_size ? sec_modes_msg[index].signsize : 0;
}

int check_sign(server *hdr, int mode, key *k) {
    if (mode == NLK_SEC_UNSIGNED) return 0;
    int index = msg_index(mode);
    if (index >= sec_tbl_msg_size) {
        log_peer_refusal("%s: Unknown message security mode = %x\n", "ERROR", static_cast<unsigned>(mode));
        return -1;
    }
    const security_message &m = sec_modes_msg[index];
    // Row 0 has nothing that could decrypt, so a word with the encryption bit but no message mode
    // is refused rather than passed as plain.
    if (m.verify_sign == nullptr && (mode & NLK_SEC_ENCRYPT)) {
        log_peer_refusal("%s: Encryption without a message security mode = %x\n", "ERROR",
                         static_cast<unsigned>(mode));
        return -1;
    }
    if (m.verify_sign == nullptr) return 0;
    // A connection key is used when it is given and filled; otherwise the table's function checks
    // with the cluster key of the mode.
    return k != nullptr && !k->empty() ? verify_sign(hdr, mode, k) : m.verify_sign(hdr, mode);
}

// Returns the slot, not its contents. The slot may still be empty, so callers have to check for a
// key themselves.
key *cluster_key(int mode) {
    if (mode == NLK_SEC_UNSIGNED) return nullptr;
    const int index = msg_index(mode);
    if (index < 1 || index >= static_cast<int>(sizeof kKeySlots / sizeof kKeySlots[0])) return nullptr;
    return kKeySlots[index].k;
}

int derive_connection_key(int mode, const void *transcript, std::size_t len, key *out) {
    key *base = cluster_key(mode);
    if (base == nullptr) {
        // Clears a key left from an earlier login, so check_sign does not pick it up.
        out->set(nullptr);
        return 0;
    }
    // The reference keeps the cluster key alive through the derivation even if read_key replaces
    // it meanwhile. On the failure paths below, `out` keeps what it held.
    std::shared_ptr<sec_typed_key> kk = base->get();
    if (!kk) {
        log_peer_refusal("%s: Cannot derive the connection key, error = %d\n", "ERROR", SEC_E_NOKEY);
        return -1;
    }
    // The descriptor's pointer is not const, hence the cast.
    sec_buffer_desc ctx{len, const_cast<void *>(transcript)};
    sec_key_t derived = nullptr;
    int rc = sec_derive_typed_key(kk.get(), &ctx, &derived);
    if (rc != SEC_OK) {
        log_peer_refusal("%s: Cannot derive the connection key, error = %d\n", "ERROR", rc);
        return -1;
    }
    out->set(derived);
    return 0;
}

bool connection_ends_to_transcript(int sock, bool connecting, std::string &transcript) {
    sockaddr_in own{}, far{};
    socklen_t own_len = sizeof own, far_len = sizeof far;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&own), &own_len) != 0) {
        log_perror(kDiag, "getsockname", __FILE__, __LINE__);
        return false;
    }
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&far), &far_len) != 0) {
        log_perror(kDiag, "getpeername", __FILE__, __LINE__);
        return false;
    }
    if (own.sin_family != AF_INET || far.sin_family != AF_INET) return false;
    // With A connecting to B, A takes its own address and then the far one, while B takes the far
    // one and then its own. Both append A, B.
    const in_addr &from = connecting ? own.sin_addr : far.sin_addr;
    const in_addr &to = connecting ? far.sin_addr : own.sin_addr;
    // s_addr is in network byte order already.
    transcript.append(reinterpret_cast<const char *>(&from.s_addr), sizeof from.s_addr);
    transcript.append(reinterpret_cast<const char *>(&to.s_addr), sizeof to.s_addr);
    return true;
}

bool fresh_challenge(uint32_t *words, int count) {
    const std::size_t n = sizeof(uint32_t) * static_cast<std::size_t>(count);
    // An error (-1) and a short result both differ from n, so partly filled words are reported as
    // a failure.
    return getrandom(words, n, 0) == static_cast<ssize_t>(n);
}

// Verifies with the old key, which also decrypts in place, and then signs the plaintext with the
// new one. Used on stored messages, whose length has to stay as it was.
int resign_message(server *hdr, int len, int mode, key *from, key *to) {
    if (get_sign_size(mode) == 0) return 0;
    // An empty `from` counts as null, matching the choice check_sign makes.
    key *old_key = from != nullptr && !from->empty() ? from : cluster_key(mode);
    if (old_key == nullptr || to == nullptr || to->empty()) return -1;
    if (verify_sign(hdr, mode, old_key) != 0) return -1;
    // verify_sign has set `size` to plaintext plus signature. Unencrypted, a 100-byte payload has
    // size 116 here, giving 100; signing returns 100, size becomes 116 again, and with the 20-byte
    // header the total is 136, which must equal `len`.
    const int plain = static_cast<int>(hdr->size) - NLK_SIGN_SIZE;
    hdr->size = 0;
    const int sent = sign_message(hdr, plain, mode, to);
    if (sent < 0) return -1;
    hdr->size = static_cast<uint32_t>(sent + NLK_SIGN_SIZE);
    return NLK_HEADER_SIZE + static_cast<int>(hdr->size) == len ? 0 : -1;
}

// Signs header and plaintext together, then encrypts the payload in place and puts the signature
// behind it. The buffer needs room behind `size` bytes of payload for NLK_ENCRYPT_GROWTH and the
// signature. On return `size` in the header is still 0, and the caller sets it to the result plus
// NLK_SIGN_SIZE, as resign_message does.
int sign_message(server *hdr, int size, int mode, key *k) {
    unsigned char *payload = payload_of(hdr);
    // Clears the signature area so that a failed signing leaves no old bytes there.
    std::memset(payload + size, 0, NLK_SIGN_SIZE);
    std::shared_ptr<sec_typed_key> kk = k->get();
    if (!kk) {
        log_printf(kMain, "%s: Cannot sign a message, error code = %d\n", "ERROR", SEC_E_NOKEY);
        return -1;
    }
    // The signature covers the header as it travels, with `size` still 0.
    hdr->size = 0;
    byteorder_hn(hdr);
    sec_buffer_desc msg{static_cast<std::size_t>(NLK_HEADER_SIZE + size), hdr};
    LibBuf sig;
    int rc = sec_sign_message(kk.get(), &msg, &sig.b);
    // Done before the result is looked at, so the caller gets the header back in host order on
    // failure too.
    byteorder_nh(hdr);
    if (rc != SEC_OK || sig.b.length != NLK_SIGN_SIZE) {
        log_printf(kMain, "%s: Cannot sign a message, error code = %d\n", "ERROR", rc);
        return -1;
    }
    // The signature is already made at this point, so it covers the plaintext. An empty payload is
    // signed but not encrypted.
    if ((mode & NLK_SEC_ENCRYPT) && size > 0) {
        log_printf(kDiag, "Encrypt: size=%d\n", size);
        sec_buffer_desc plain{static_cast<std::size_t>(size), payload};
        LibBuf enc;
        rc = sec_encrypt_message(kk.get(), &plain, &enc.b);
        // The growth limit keeps the copy below, with the signature after it, inside the room
        // callers reserve.
        if (rc != SEC_OK || enc.b.length > static_cast<std::size_t>(size + NLK_ENCRYPT_GROWTH)) {
            log_printf(kMain, "%s: Cannot encrypt a message, error code = %d\n", "ERROR", rc);
            // Nothing of the plaintext may be left where a caller could send it.
            std::memset(payload, 0, static_cast<std::size_t>(size));
            return -1;
        }
        std::memcpy(payload, enc.b.value, enc.b.length);
        size = static_cast<int>(enc.b.length);
    }
    // `size` is now the length as sent, so the signature follows the encrypted bytes directly.
    std::memcpy(payload + size, sig.b.value, NLK_SIGN_SIZE);
    return size;
}

// Reverses sign_message: takes the signature off, decrypts, and checks it against the header and
// plaintext. Under encryption a message can go through here only once, because its payload is
// plaintext afterwards.
int verify_sign(server *hdr, int mode, key *k) {
    int len = static_cast<int>(hdr->size) - NLK_SIGN_SIZE;
    // Checked before the payload is touched, since the size comes from the peer. A size of 10
    // gives -6 and is refused; an oversized one would place the signature beyond the largest
    // payload.
    if (len < 0 || hdr->size > static_cast<uint32_t>(NLK_MAX_PAYLOAD + NLK_SIGN_SIZE)) {
        log_peer_refusal("%s: Invalid signature length for mode %d\n", "ERROR", mode);
        return -1;
    }
    std::shared_ptr<sec_typed_key> kk = k->get();
    if (!kk) {
        log_peer_refusal("%s: Cannot verify signature, error = %d, msgtype=%d \n", "ERROR", SEC_E_NOKEY,
                         static_cast<int>(hdr->type & NLK_TYPE_MASK));
        return -1;
    }
    unsigned char *payload = payload_of(hdr);
    unsigned char signature[NLK_SIGN_SIZE];
    // Copied aside because the decrypted payload is written back into the same buffer.
    std::memcpy(signature, payload + len, NLK_SIGN_SIZE);
    if ((mode & NLK_SEC_ENCRYPT) && len > 0) {
        log_printf(kDiag, "Decrypt: size=%d,%d\n", static_cast<int>(hdr->size), len);
        sec_buffer_desc in{static_cast<std::size_t>(len), payload};
        LibBuf plain;
        int rc = sec_decrypt_message(kk.get(), &in, &plain.b);
        if (rc != SEC_OK) {
            log_peer_refusal("%s: Cannot decrypt a message, error = %d\n", "ERROR", rc);
            return -1;
        }
        std::memcpy(payload, plain.b.value, plain.b.length);
        len = static_cast<int>(plain.b.length);
    }
    const uint32_t type = hdr->type;
    // Rebuilds the exact bytes that were signed: size 0 and network byte order. Any change to the
    // header between receipt and this point makes the check fail.
    hdr->size = 0;
    byteorder_hn(hdr);
    sec_buffer_desc msg{static_cast<std::size_t>(NLK_HEADER_SIZE + len), hdr};
    sec_buffer_desc sig{NLK_SIGN_SIZE, signature};
    int rc = sec_verify_message(kk.get(), &msg, &sig);
    byteorder_nh(hdr);
    // Without encryption this restores the received value; with it, the size now describes the
    // plaintext, so a reader gets the payload length by taking off NLK_SIGN_SIZE.
    hdr->size = static_cast<uint32_t>(len + NLK_SIGN_SIZE);
    if (rc != SEC_OK) {
        log_peer_refusal("%s: Cannot verify signature, error = %d, msgtype=%d \n", "ERROR", rc,
                         static_cast<int>(type & NLK_TYPE_MASK));
        return -1;
    }
    return 0;
}

// These six tie a cluster key slot to each table row, whose function types have no key parameter.
// Code holding a connection key calls sign_message or verify_sign directly.
int des_sign(server *hdr, int size, int mode) { return sign_message(hdr, size, mode, &md5_des_key); }
int des3_sign(server *hdr, int size, int mode) { return sign_message(hdr, size, mode, &md5_3des_key); }
int aes_sign(server *hdr, int size, int mode) { return sign_message(hdr, size, mode, &md5_aes_key); }
int des_verify(server *hdr, int mode) { return verify_sign(hdr, mode, &md5_des_key); }
int des3_verify(server *hdr, int mode) { return verify_sign(hdr, mode, &md5_3des_key); }
int aes_verify(server *hdr, int mode) { return verify_sign(hdr, mode, &md5_aes_key); }
