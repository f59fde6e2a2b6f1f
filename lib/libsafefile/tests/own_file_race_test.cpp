// Root's own files in a directory that others can write, raced by the local
// user nobody (see own_file_race.h): the utility log, the partial-files log,
// the daemon's logs and the debug files, whose directory the configuration
// names.  Root writes nothing through a link and nothing into nobody's file,
// and some of its lines reach its own file.
// The cluster manager's and the event runner's log are raced in the
// utility classes' tests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "cl_filecoll_pf.h"
#include "clutils_log.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "logging.h"
#include "orvex_classes.h"
#include "own_file_race.h"
#include "vyr.h"

namespace {

using namespace own_file_race;

// The log directory the configuration names in the running case.
std::string g_log_dir;

int daemon_log_dir(const char *, char *dir, std::size_t len) {
    std::snprintf(dir, len, "%s", g_log_dir.c_str());
    return 1;
}

// The utility log's ORVEXlogs object, which the partial-files log follows.
void configure_log_dir() {
    ASSERT_EQ(system("rm -rf " CL_DEFAULT_VYRDIR " && mkdir -p " CL_DEFAULT_VYRDIR), 0);
    vyr_terminate();
    vyr_set_path(CL_DEFAULT_VYRDIR);
    ASSERT_EQ(vyr_create_class(&ORVEXlogs_CLASS), 0);
    ORVEXlogs o{};
    std::strcpy(o.name, CL_CLUTILS_LOG_NAME);
    std::snprintf(o.value, sizeof o.value, "%s", g_log_dir.c_str());
    ASSERT_GT(vyr_add_obj(&ORVEXlogs_CLASS, &o), 0);
}

struct Case {
    const char *what;
    const char *leaf;
    // Opens the file the way its program does and writes the marker once.
    std::function<void()> write_once;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const Case kCases[] = {
    {"utility log", CL_CLUTILS_LOG_NAME,
     [] {
         progname = const_cast<char *>("racer");
         clutils_log_open();
         clutils_log_msg(0, 0, "%s\n", kMarker);
         if (log_stream != nullptr) std::fclose(log_stream);
         log_stream = nullptr;
     }},
    {"partial-files log", NLK_PARTIAL_FILES_LOG,
     [] {
         read_file_inlog();
         insert_file_inlog(const_cast<char *>("/RACE-MARKER"));
         write_file_inlog();
         clean_pf();
     }},
    {"daemon log", NLK_LOG_FILE,
     [] {
         log_set_dir_lookup(daemon_log_dir);
         log_open(NODELINKD_LOG);
         log_printf(NODELINKD_LOG, "%s\n", kMarker);
         log_close(NODELINKD_LOG);
     }},
    {"debug file", "race.debug",
     [] {
         fpdir = const_cast<char *>(g_log_dir.c_str());
         dbfprintf("race.debug", "%s\n", kMarker);
     }},
};

class OwnFileRace : public testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(OwnFileRace, NothingWrittenThroughASwappedName) {
    const Case &c = std::get<0>(GetParam());
    const bool swap_dir = std::get<1>(GetParam());
    g_log_dir = log_dir(swap_dir);
    configure_log_dir();
    const Figures f = run(c.leaf, swap_dir, c.write_once);
    std::printf("(%s)\n", c.what);
    expect_sound(f);
}

INSTANTIATE_TEST_SUITE_P(Logs, OwnFileRace, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto &info) {
                             std::string n;
                             for (const char *p = std::get<0>(info.param).what; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n + (std::get<1>(info.param) ? "_directory_swapped" : "_name_swapped");
                         });

}  // namespace
