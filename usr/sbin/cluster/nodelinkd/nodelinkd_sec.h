// Peer acceptance, message keys and message signing.
//
// A connection mode decides which peers may log in; a message mode decides
// whether every message carries a signature made with a key that all nodes
// share (on a connection: the key derived from it for that connection),
// optionally with its payload encrypted.  The security mode word of
// nodelinkd_msg.h selects one of each.
//
// Signed message: header, payload (encrypted under NLK_SEC_ENCRYPT), 16-byte
// signature over the header in network byte order with `size` 0 followed by
// the plaintext payload.
//
// Locks: `secmode_mutex` around the configured mode, `readinkey_mutex`
// around a pending key re-read, and one mutex per key slot held only while a
// key pointer is copied or replaced.  None is held while another lock is
// taken; signing runs outside all of them.
#ifndef NODELINKD_SEC_H
#define NODELINKD_SEC_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodelinkd_msg.h"
#include "zq_sec.h"

struct ip_label;

// One message key, shared by every thread that signs.  read_key replaces it
// while other threads may still be using the previous one: they hold their
// own reference until their call ends.
class key {
public:
    std::shared_ptr<sec_typed_key> get() const;
    void set(sec_key_t k);  // takes ownership; null empties the slot
    void set_shared(std::shared_ptr<sec_typed_key> k);
    bool empty() const { return !get(); }
private:
    mutable std::mutex m_;
    std::shared_ptr<sec_typed_key> k_;
};

struct security_connect {
    char modestr[20];
    int mode;
    int (*init)(int);
    int (*active_connect)(int sock, ip_label *label);
    int (*passive_connect)(int sock);
};

struct security_message {
    char modestr[20];
    int mode;
    int (*init)(int);
    int (*sign)(server *hdr, int size, int mode);
    int (*verify_sign)(server *hdr, int mode);
    int (*encrypt)(server *hdr, int size, int mode);
    int (*decrypt)(server *hdr, int mode);
    int signsize;
};

enum secmodes_for_connections { STANDARD = 0, ENHANCED = 1 };
enum secmodes_for_signatures { MD5DES = 1, MD5DES3 = 2, MD5AES = 3 };

extern security_connect sec_modes_connect[];
extern security_message sec_modes_msg[];
extern int sec_tbl_conn_size;
extern int sec_tbl_msg_size;

extern int global_secmode;    // configured mode word, -1 while none
extern int encryption_flag;   // 0 or NLK_SEC_ENCRYPT
extern int persistent_flag;
extern int key_distribution;
extern int readinkey;         // a key re-read is pending
// Single-system mode: the peer list is not checked (set at start-up by
// check_for_ssaa_config of the core library, which owns it).
extern "C" int SSAA;
extern std::mutex secmode_mutex;
extern std::mutex readinkey_mutex;

extern key md5_des_key, md5_3des_key, md5_aes_key;

void init_security();
void set_secmode(const char *sec_level, const char *sec_level_msg, const char *sec_encryption,
                 const char *sec_persistent);

// 0 accepted, -1 refused, -2 (accepting role) refused because this node has
// no configuration and an empty peer list.  Unknown connection modes are
// refused.
int check_connect(int sock, int mode, int active, ip_label *label);

// 0 when a peer's mode word may be used on a connection of this node: known
// indexes, and not weaker than the configured mode (message mode at least as
// strong, encryption kept).  Any known mode is fine while none is configured.
int secmode_acceptable(int own_mode, int peer_mode);

int get_sign_size(int mode);

// ---- Keys of one connection ---------------------------------------------
// Every login binds its connection to fresh values of both sides (the
// connecting side's challenge in its LOGIN, the accepting side's in its
// LOGIN_OK) and to the connection's two addresses.  The connection's
// messages, from the echo of the challenge on, are signed (and encrypted)
// with a key derived from the cluster's key of the message mode and the
// login's transcript, so that nothing recorded from one connection passes
// on another, and a login carried between two connections fails.
//
// The transcript: the LOGIN as sent (header in network byte order, its
// payload) followed by the 20 header bytes of the LOGIN_OK as sent, then
// the connection's two addresses (connection_ends_to_transcript).
constexpr int NLK_CHALLENGE_WORDS = 2;  // `local` and `remote` of LOGIN and LOGIN_OK
// Appends the connection's addresses as this end sees them to a login's
// transcript: the connecting side's address, then the accepting side's,
// 4 bytes each in network byte order (`connecting`: this end opened the
// connection).  Both ends of one TCP connection see the same two, so
// their keys agree; a host that carries a login between two connections
// of its own (another address at either end) leaves each end with
// another key, and the login's signed echo fails.  False (logged) when
// the socket has no addresses any more (the peer is gone).
bool connection_ends_to_transcript(int sock, bool connecting, std::string &transcript);
// Fills `out` with the connection key of `mode`'s message mode: 0, or -1
// (logged) when the cluster key is missing or the derivation fails.  A mode
// without signing empties `out` and returns 0.
int derive_connection_key(int mode, const void *transcript, std::size_t len, key *out);
// The cluster key of a mode's message mode, or null for a mode without one.
key *cluster_key(int mode);
// Fresh random words for a challenge; false when there is no randomness.
bool fresh_challenge(uint32_t *words, int count);
// A stored message (header in host byte order, `len` bytes in all, room
// for NLK_SEND_ROOM more behind it) signed anew with `to` in place of
// `from` (null: the cluster key), its payload decrypted and encrypted anew
// under NLK_SEC_ENCRYPT.  Its length stays the same: 0, or -1 when it
// cannot be re-signed (the buffer is then undefined).
int resign_message(server *hdr, int len, int mode, key *from, key *to);
// Checks a received message (header in host byte order, payload and
// signature behind it); decrypts the payload in place; afterwards `size` is
// the plaintext length plus the signature size.  0 valid, -1 invalid.
int check_sign(server *hdr, int mode, key *k = nullptr);

// Signs (and encrypts) while the header is in host byte order with `size` 0;
// returns the payload size as sent, or -1 when the message must not be sent.
int sign_message(server *hdr, int size, int mode, key *k);
int des_sign(server *hdr, int size, int mode);
int des3_sign(server *hdr, int size, int mode);
int aes_sign(server *hdr, int size, int mode);
int verify_sign(server *hdr, int mode, key *k);
int des_verify(server *hdr, int mode);
int des3_verify(server *hdr, int mode);
int aes_verify(server *hdr, int mode);

void read_key(const char *path, key *k);
void read_in_keys();
int check_keys(int index);

int check_rhosts(int ignored);
int stan_pass_connect(int sock);
int kerb_act_conn(int sock, ip_label *label);
int kerb_pass_conn(int sock);

void remove_tabs(char *line);
void remove_spaces(char *line);

// What peer acceptance needs of the loaded configuration.  Until the
// configuration load is wired in, both are empty: no configured address and
// no own address.
struct sec_config_source {
    // The addresses a peer may come from: the values of the communication
    // paths and the identifiers of the interfaces.  Takes the configuration
    // lock itself.
    std::function<std::vector<std::string>()> configured_addresses;
    // This node's own configured addresses, comma-separated, at most `max`
    // characters; 0 or -1.
    std::function<int(char *buf, int max)> own_addresses;
    // 1 when the definition gives node `name` the address `addr` (an
    // interface of the node or one of its communication paths), 0 when
    // it does not, -1 when there is no definition to ask.
    std::function<int(const char *name, const char *addr)> node_owns_address;
    // The node of the definition whose own address `addr` is (an interface
    // the definition gives the node, service labels bound to it among them,
    // or one of its communication paths; this node for an address of its
    // own), empty when none.  A free service label (no node) belongs to no
    // node: it moves, and any host may hold it.
    std::function<std::string(const char *addr)> node_of_address;
    // True when `addr` is a service label that the definition binds to a
    // node: that node's own, yet an address that moves with its group and
    // that another host may hold while the node does not.
    std::function<bool(const char *addr)> bound_service_label;
};
void set_sec_config_source(sec_config_source src);

// The node whose own address `addr` (dotted) is, as node_of_address above;
// empty when none or without a configuration source.
std::string node_of_address(const char *addr);
// As bound_service_label above; false without a configuration source.
bool bound_service_label(const char *addr);

// Whether a peer that logs in as node `name` from `addr` is that node: 1
// yes, 0 no (refused), -1 no definition to tell (a node without
// configuration learns its peers at their first login).
int check_peer_name(const char *name, const char *addr);

#endif
