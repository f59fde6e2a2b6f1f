// The key services: receiving a distributed key (KEYDISTR) and activating
// it (KEYREFR).
#include "nodelinkd_services.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "logging.h"
#include "nlk_plain_line.h"
#include "nlk_safefile.h"
#include "nodelinkd.h"
#include "nodelinkd_util.h"
#include "nodelinkd_common.h"
#include "nodelinkd_sec.h"
#include "zq_sec.h"
#include "services_internal.h"

using namespace nlksvc;

namespace {

// Two exchanges over descriptors 0 and 1 that install a key and then have it taken up. keydistr
// first says whether distribution is enabled, then reads a two-byte length and a record made of a
// key name, a zero byte and the marshalled key, and stores the key in the file of that name under
// g_key_dir. keyrefr waits for a one-byte request and opens a connection to the local refresh
// service. Both answer "OK" only after their work succeeded, and return 1 otherwise.
constexpr int kKeyMax = 1024;
constexpr int kKeyReadTimeoutMs = 30000;
constexpr int kKeyrefrTimeoutMs = 5000;

std::string g_key_dir = CL_ETC_DIR;

}  // namespace

// A null dir puts the default directory back. The string is copied, so the caller may release its
// own.
void nlk_set_key_dir(const char *dir) { g_key_dir = dir != nullptr ? dir : CL_ETC_DIR; }

int keydistr(int) {
    if (!key_distribution) {
        write_full(1, "Disabled", 8);
        log_printf(kMain, "%s: Key distribution is not allowed\n", "ERROR");
        return 1;
    }
    if (write_full(1, "Enabled", 7) != 0) return 1;
    uint16_t len = 0;
    if (read_full(0, &len, sizeof len, kKeyReadTimeoutMs) != 0) {
        log_printf(kMain, "%s: Cannot read the keysize, rc=%d, exit\n", "ERROR", -1);
        return 1;
    }
    if (len > kKeyMax) {
        std::fputs("The key is too long, exit\n", stderr);
        return 1;
    }
    // One byte more than the record, kept zero, so that strcmp and the log line below stop inside
    // the buffer even if the peer sent no terminator.
    std::vector<char> rec(static_cast<size_t>(len) + 1, '\0');
    if (read_full(0, rec.data(), len, kKeyReadTimeoutMs) != 0) {
        log_printf(kMain, "%s: Cannot read a key, exit\n", "ERROR");
        return 1;
    }
    // The name picks one of the three key files; nothing else is written.
    struct KeyName {
        const char *name;
        unsigned type;
    };
    static const KeyName kNames[] = {{NLK_KEY_NAME_MD5_DES, SEC_KEY_MD5_DES},
                                     {NLK_KEY_NAME_MD5_3DES, SEC_KEY_MD5_3DES},
                                     {NLK_KEY_NAME_MD5_AES, SEC_KEY_MD5_AES}};
    const size_t name_len = ::strnlen(rec.data(), len);
    const KeyName *which = nullptr;
    // name_len equals len when the record holds no zero byte; an empty record ends up here too. No
    // name is then looked up and the record is refused.
    if (name_len < len)
        for (const KeyName &k : kNames)
            if (std::strcmp(rec.data(), k.name) == 0) which = &k;
    if (which == nullptr) {
        log_printf(kMain, "%s: Illegal key name = %.63s\n", "ERROR", rec.data());
        return 1;
    }
    // The key is what follows the name's terminator: with len 100 and a 10-character name it
    // starts at offset 11 and is 89 bytes long.
    sec_buffer_desc in{len - name_len - 1, rec.data() + name_len + 1};
    sec_key_t key = nullptr;
    int rc = sec_unmarshal_typed_key(&in, &key);
    // The type inside the key must agree with the name, or one kind of key would land in another
    // kind's file.
    if (rc == SEC_OK && sec_get_key_type(key) != which->type) rc = SEC_E_TYPE;
    if (rc != SEC_OK) {
        sec_release_typed_key(&key);
        log_printf(kMain, "%s: Cannot unmarshall the key, error=%d\n", "ERROR", rc);
        return 1;
    }
    // Written to a new file and renamed over the old one: a failed write
    // leaves the node with the key it had.
    std::string path = g_key_dir + "/" + which->name;
    rc = sec_write_typed_key(path.c_str(), key);
    sec_release_typed_key(&key);
    if (rc != SEC_OK) {
        std::fprintf(stderr, "Cannot store the key at %s, error=%d\n", path.c_str(), rc);
        return 1;
    }
    ::chmod(path.c_str(), 0400);
    return write_full(1, "OK", 2) == 0 ? 0 : 1;
}

int keyrefr(int) {
    char c = 0;
    // The request is the character '1', not the value 1.
    if (read_full(0, &c, 1, kKeyrefrTimeoutMs) != 0 || c != '1') return 1;
    int s = cl_socket(static_cast<int>(NLK_KEYREFR_LOCAL));
    if (s < 0) {
        log_printf(kMain, "Cannot activate a new key\n");
        return 1;
    }
    ::close(s);
    return write_full(1, "OK", 2) == 0 ? 0 : 1;
}
