// The event library while a node-by-node migration is reported: this test
// program brings its own migration check, which always reports one (the
// product's never does).  No command of the event starts, each counts as
// successful, and each is named in the levelled output's warning.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "clev.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "orvex_classes.h"
#include "vyr.h"

// Sends one event with its own command and with notify, pre, post and recovery commands through
// clev_call, on a scratch repository. Each script would leave a "ran." file and exit with 1, so a
// started command would show by its mark as well as by its status. The repository path has to be
// set before the classes are created. The levelled output is opened before the call and ended
// before its log is compared.
extern "C" int migration_check(char *) { return 1; }

namespace {

TEST(ClevMigration, NothingStartsEveryCommandSucceedsEachIsReported) {
    char tmpl[] = "/tmp/clev_mig.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The old path comes back as memory the caller frees; the -1 pointer marks a failure and must
    // not reach free.
    char *prev = vyr_set_path(dir.c_str());
    ASSERT_NE(prev, reinterpret_cast<char *>(-1));
    std::free(prev);
    ASSERT_EQ(vyr_create_class(&ORVEXevent_CLASS), 0);
    ASSERT_EQ(vyr_create_class(&ORVEXcustom_CLASS), 0);

    // Every command would leave a mark and fail.
    auto script = [&](const std::string &name) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\ntouch " << dir << "/ran." << name << "\nexit 1\n";
        chmod(path.c_str(), 0755);
        return path;
    };
    ORVEXevent e{};
    std::strcpy(e.name, "node_down");
    std::strcpy(e.cmd, script("script").c_str());
    std::strcpy(e.notify, script("n1").c_str());
    // pre and post name ORVEXcustom objects, not paths: p1 leads to the object stored below, whose
    // value is the script cmd_p1.
    std::strcpy(e.pre, "p1");
    std::strcpy(e.post, "p2");
    std::strcpy(e.recv, script("recover").c_str());
    e.count = 2;
    ASSERT_GT(vyr_add_obj(&ORVEXevent_CLASS, &e), 0);
    for (const char *n : {"p1", "p2"}) {
        ORVEXcustom c{};
        std::strcpy(c.name, n);
        std::strcpy(c.type, "event");
        std::strcpy(c.value, script(std::string("cmd_") + n).c_str());
        ASSERT_GT(vyr_add_obj(&ORVEXcustom_CLASS, &c), 0);
    }

    const std::string log = dir + "/levelled.out";
    dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);
    ASSERT_EQ(dbprint_set_file(log.c_str(), nullptr), 1);

    char name[] = "node_down", a1[] = "node2";
    char *args[] = {a1, nullptr};
    // A value clev_call has to overwrite, so the check for 0 cannot pass on an untouched variable.
    int result = -7;
    EXPECT_EQ(clev_call(nullptr, name, args, &result), 0);
    EXPECT_EQ(result, 0);
    dbprint_exit();

    for (const char *n : {"script", "n1", "recover", "cmd_p1", "cmd_p2"})
        EXPECT_NE(access((dir + "/ran." + n).c_str(), F_OK), 0) << n << " ran";

    const std::string journal = CL_TRIGGER_JOURNAL_PROG;
    // Thirteen warnings in call order: n1 comes near both ends, cmd_p1 before the script and
    // cmd_p2 after it. recover is absent, since a suppressed command counts as successful and
    // leaves nothing to recover from.
    const std::string steps[] = {journal,       journal, dir + "/n1",     journal, dir + "/cmd_p1", journal,
                                 dir + "/script", journal, dir + "/cmd_p2", journal, journal,          dir + "/n1",
                                 journal};
    std::string expected;
    for (const std::string &s : steps) expected += "NODE BY NODE WARNING: Event " + s + " has been suppressed by ROVT\n";
    std::ifstream in(log);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), expected);

    vyr_terminate();
    std::string rm = "rm -rf '" + dir + "'";
    (void)!std::system(rm.c_str());
}

}  // namespace
