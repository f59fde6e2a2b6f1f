// The level query, the class-cache service and the program services (the
// verification child) as the daemon runs them for a peer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_vyrget.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "svc_harness.h"
#include "vyr.h"

namespace {

// Everything the peer side reads until the far side closes (or `ms` pass).
std::string read_to_end(int fd, int ms = 20000) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0) return out + "<time-out>";
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// ---- Level query ---------------------------------------------------------------

TEST(CollverService, AnswersTheFirstFourLevelCharacters) {
    struct Case {
        const char *what;
        const char *script;  // the package query stand-in; null: none installed
        std::string answer;
        int status;
    };
    const Case cases[] = {
        {"level 5.4.1.0", "echo 'cluster.kw.server.rte:cluster.kw.server.rte:5.4.1.0: : :C: :server'", "5410", 0},
        {"two-digit part", "echo 'p:p:10.2.0.1:x'", "1020", 0},
        {"short level", "echo 'p:p:7.1'", "71", 0},
        {"no line", "exit 1", "", 1},
        {"empty third field", "echo 'p:p::x'", "", 1},
        {"no package query", nullptr, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(CL_QLSPKG_CMD);
        if (c.script != nullptr)
            svc::write_file(CL_QLSPKG_CMD,
                            std::string("#!/bin/sh\n[ \"$*\" = '-Lcq " CL_SERVER_PACKAGE "' ] || exit 2\n") +
                                c.script + "\n",
                            0755);
        svc::Child child(collver, COLLVER);
        EXPECT_EQ(read_to_end(child.fd()), c.answer);
        EXPECT_EQ(child.wait(), c.status);
    }
    unlink(CL_QLSPKG_CMD);
}

// ---- Class-cache service -------------------------------------------------------

TEST(GvyrgetService, AnswersAPeersCacheRefreshFromARealClass) {
    ASSERT_EQ(system("rm -rf " CL_DEFAULT_VYRDIR " /var/orvex/svc_cache && mkdir -p " CL_DEFAULT_VYRDIR),
              0);
    std::free(vyr_set_path(CL_DEFAULT_VYRDIR));
    ASSERT_EQ(vyr_create_class(&ORVEXcluster_CLASS), 0);
    ORVEXcluster cl{};
    std::strcpy(cl.name, "svc_cluster");
    std::strcpy(cl.nodename, "nodea");
    ASSERT_EQ(add_objects(&ORVEXcluster_CLASS, 1, &cl), 0);

    // The requester's side of the exchange, as the class cache runs it.
    std::string cache = "/var/orvex/svc_cache/";
    svc::Child child(gvyrget_func, GVYRGET);
    char name[] = "ORVEXcluster";
    char *files[] = {name, nullptr};
    char repo[] = CL_DEFAULT_VYRDIR;
    ASSERT_EQ(cache_send_list(child.fd(), repo, cache.data(), files, 1), 1);
    ASSERT_EQ(cache_demultiplex(child.fd(), repo, cache.data(), -1), 1);
    EXPECT_EQ(child.wait(), 1);  // one file record handled

    int count = 0;
    char crit[] = "";
    auto *got = reinterpret_cast<ORVEXcluster *>(nvyrget(name, cache.data(), crit, &count));
    ASSERT_NE(got, reinterpret_cast<ORVEXcluster *>(-1));
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(got->name, "svc_cluster");
    EXPECT_STREQ(got->nodename, "nodea");
    std::free(got);
}

TEST(GvyrgetService, FilesOutsideTheRepositoriesAreNotServed) {
    svc::write_file("/root/svc_secret", "private bytes");
    svc::Child child(gvyrget_func, GVYRGET);
    FP fp = associate(child.fd());
    record_write(fp, RECORD_INTRO, 3, "1", "0", "0");
    for (const char *p : {"/root/svc_secret", CL_DEFAULT_VYRDIR "/../../../root/svc_secret"})
        record_write(fp, RECORD_FILE, 4, p, "0", "0", "mandatory");
    record_write(fp, RECORD_TOTAL, 1, "2");
    dissociate(fp);
    child.close_write();
    std::string answer = read_to_end(child.fd());
    EXPECT_EQ(answer.find("private bytes"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("updated"), std::string::npos) << answer;
    EXPECT_NE(answer.find("ERROR"), std::string::npos) << answer;
}

// ---- Program services ----------------------------------------------------------

// The daemon's child for a peer's service 8 runs the verification program
// with "-d", the connection as its input and output, and ends with it.
TEST(ProgramService, VerificationChildExecsExactlyThatProgramAndRelaysBytes) {
    svc::write_file(NLK_MONDRA_PROG,
                    "#!/bin/sh\necho \"argv0=$0 args=$*\"\nread -r req\necho \"answer to $req\"\n", 0755);
    int fd = spawn_client(nullptr, MONDRA_NODELINKD);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(svc::write_all(fd, "collect\n", 8));
    // The child's exit closes the connection: end of file after the answer.
    EXPECT_EQ(read_to_end(fd), "argv0=" NLK_MONDRA_PROG " args=-d\nanswer to collect\n");
    close(fd);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(ProgramService, LocalOnlyServicesAreNotStartedForAPeer) {
    const int local_only[] = {CONNECTION, GETPING, ADD_TIMER, REMOVE_TIMER, 0, 16,
                              static_cast<int>(NLK_KEYREFR_LOCAL)};
    for (int service : local_only)
        EXPECT_EQ(spawn_client(nullptr, service), -1) << service;
}

}  // namespace
