// The libraries the system loads, driven through the paths where they call
// strncpy, strcpy, strcat, strcmp, strlen or strdup, with libtopocfg's
// versions in place.  Each path must give its usual result; the test also
// runs under valgrind (see CMakeLists.txt) so that a write past an
// allocation shows up.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <type_traits>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <rpc/rpc.h>
#include <sqlite3.h>

namespace {

std::string hex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// What the libraries below bind to: libtopocfg's functions (checked here so
// that the valgrind run, whose own replacements cover only the C library,
// is known to exercise them).
TEST(ForeignLibraries, BindToLibtopocfg) {
    for (const char *name : {"strcmp", "strcpy", "strncpy", "strcat", "strlen", "strdup"}) {
        Dl_info info{};
        ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, name), &info), 0) << name;
        EXPECT_NE(std::string(info.dli_fname).find("libtopocfg"), std::string::npos) << name;
    }
}

TEST(ForeignLibraries, TirpcXdrRoundTrip) {
    char buf[512];
    XDR enc;
    xdrmem_create(&enc, buf, sizeof buf, XDR_ENCODE);
    char text[] = "nodea";
    char *ptext = text;
    int number = 1234;
    ASSERT_TRUE(xdr_string(&enc, &ptext, 255));
    ASSERT_TRUE(xdr_int(&enc, &number));
    XDR dec;
    xdrmem_create(&dec, buf, sizeof buf, XDR_DECODE);
    char *back = nullptr;
    int nback = 0;
    ASSERT_TRUE(xdr_string(&dec, &back, 255));
    ASSERT_TRUE(xdr_int(&dec, &nback));
    EXPECT_STREQ(back, "nodea");
    EXPECT_EQ(nback, 1234);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_string), reinterpret_cast<char *>(&back));
}

TEST(ForeignLibraries, TirpcLocalAddresses) {
    // AF_LOCAL universal address to a 110-byte heap sockaddr_un, copied with
    // strncpy(sun_path, addr, sizeof sun_path - 1).
    netconfig *nconf = getnetconfigent("local");
    ASSERT_NE(nconf, nullptr);
    for (size_t len : {10u, 106u, 107u, 200u}) {
        std::string path = "/" + std::string(len - 1, 'p');
        netbuf *nb = uaddr2taddr(nconf, path.c_str());
        ASSERT_NE(nb, nullptr) << len;
        auto sun = static_cast<sockaddr_un *>(nb->buf);
        EXPECT_EQ(std::string(sun->sun_path), path.substr(0, std::min<size_t>(len, 107))) << len;
        free(nb->buf);
        free(nb);
    }
    freenetconfigent(nconf);

}

// The error a client reports to clnt_sperror (the raw client reports none).
rpc_err g_error;
void report_error(CLIENT *, rpc_err *err) { *err = g_error; }

TEST(ForeignLibraries, TirpcErrorTexts) {
    // clnt_sperror: strncpy of the status text into its 256-byte buffer
    // after the caller's text, limited to the room that is left.
    CLIENT *clnt = clnt_raw_create(0x20000099, 1);
    ASSERT_NE(clnt, nullptr);
    std::remove_const_t<std::remove_pointer_t<decltype(clnt->cl_ops)>> ops = *clnt->cl_ops;
    ops.cl_geterr = report_error;
    clnt->cl_ops = &ops;
    for (clnt_stat status : {RPC_TIMEDOUT, RPC_CANTRECV, RPC_PROGVERSMISMATCH}) {
        g_error = rpc_err{};
        g_error.re_status = status;
        g_error.re_errno = ECONNRESET;
        for (size_t len : {5u, 240u, 250u, 254u, 300u}) {
            std::string s(len, 'm');
            const char *out = clnt_sperror(clnt, s.c_str());
            ASSERT_NE(out, nullptr);
            EXPECT_LE(std::strlen(out), 255u);
            if (len == 5) {
                EXPECT_NE(std::string(out).find(clnt_sperrno(status)), std::string::npos);
            }
        }
    }
    clnt_destroy(clnt);
}

TEST(ForeignLibraries, TirpcUnixServerSocketPath) {
    char dir[] = "/tmp/topocfg_svc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/s";
    SVCXPRT *xprt = svcunix_create(RPC_ANYSOCK, 0, 0, const_cast<char *>(path.c_str()));
    ASSERT_NE(xprt, nullptr);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    svc_destroy(xprt);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(ForeignLibraries, CryptoDigestsMacsCiphers) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_TRUE(EVP_Digest("abc", 3, md, &n, EVP_md5(), nullptr));
    EXPECT_EQ(hex(md, n), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(EVP_Digest("abc", 3, md, &n, EVP_sha256(), nullptr));
    EXPECT_EQ(hex(md, n), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Name-based lookups go through the providers' string tables.
    EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    ASSERT_NE(sha1, nullptr);
    EVP_MD_free(sha1);

    for (const char *name : {"AES-128-CBC", "DES-EDE3-CBC"}) {
        EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
        ASSERT_NE(cipher, nullptr) << name;
        unsigned char key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
        const unsigned char plain[] = "message between the nodes";
        unsigned char out[64], back[64];
        int len = 0, total = 0;
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        ASSERT_TRUE(EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr));
        ASSERT_TRUE(EVP_EncryptUpdate(ctx, out, &len, plain, sizeof plain));
        total = len;
        ASSERT_TRUE(EVP_EncryptFinal_ex(ctx, out + total, &len));
        total += len;
        ASSERT_TRUE(EVP_DecryptInit_ex2(ctx, cipher, key, iv, nullptr));
        int blen = 0, btotal = 0;
        ASSERT_TRUE(EVP_DecryptUpdate(ctx, back, &blen, out, total));
        btotal = blen;
        ASSERT_TRUE(EVP_DecryptFinal_ex(ctx, back + btotal, &blen));
        btotal += blen;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back), btotal),
                  std::string(reinterpret_cast<const char *>(plain), sizeof plain));
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
}

TEST(ForeignLibraries, CryptoStrncpyCallers) {
    // OSSL_PARAM text: strncpy(buf, value, strlen(value) + 1) into a heap
    // buffer of exactly that size.
    const OSSL_PARAM known[] = {OSSL_PARAM_utf8_string("name", nullptr, 0), OSSL_PARAM_END};
    OSSL_PARAM param;
    int found = 0;
    ASSERT_TRUE(OSSL_PARAM_allocate_from_text(&param, known, "name", "node-label", 10, &found));
    EXPECT_STREQ(static_cast<const char *>(param.data), "node-label");
    OPENSSL_free(param.data);

    // BIO_ADDR for a local socket: strncpy(sun_path, path, sizeof - 1).
    BIO_ADDR *addr = BIO_ADDR_new();
    std::string path = "/" + std::string(106, 'b');
    ASSERT_TRUE(BIO_ADDR_rawmake(addr, AF_UNIX, path.data(), path.size(), 0));
    BIO_ADDR_free(addr);

    // The password prompt: strncpy into its 80-byte static buffer, size - 1.
    std::string prompt(200, 'q');
    EVP_set_pw_prompt(prompt.c_str());
    EXPECT_EQ(std::strlen(EVP_get_pw_prompt()), 79u);

    // A distinguished name rendered into a caller's buffer and a new one.
    X509_NAME *name = X509_NAME_new();
    ASSERT_TRUE(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char *>("nodea"), -1, -1, 0));
    char buf[64];
    EXPECT_STREQ(X509_NAME_oneline(name, buf, sizeof buf), "/CN=nodea");
    char *own = X509_NAME_oneline(name, nullptr, 0);
    EXPECT_STREQ(own, "/CN=nodea");
    OPENSSL_free(own);
    X509_NAME_free(name);
}

TEST(ForeignLibraries, SqliteTextsAndNames) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char *err = nullptr;
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t(name TEXT, value TEXT);"
                           "INSERT INTO t VALUES('nodea','high'),('nodeb','low');",
                           nullptr, nullptr, &err),
              SQLITE_OK)
        << err;
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM t WHERE name = ?1", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, "nodeb", -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "low");
    EXPECT_STREQ(sqlite3_column_name(stmt, 0), "value");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(ForeignLibraries, StdlibRadixCopy) {
    // from_chars for floating point copies the locale's radix character with
    // strncpy(radix, ..., 5) into a 6-byte buffer.
    const char text[] = "3.25";
    double value = 0;
    auto result = std::from_chars(text, text + 4, value);
    EXPECT_EQ(result.ec, std::errc());
    EXPECT_EQ(value, 3.25);
}

}  // namespace
