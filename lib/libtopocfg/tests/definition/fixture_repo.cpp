/*
 * Creates a throwaway object repository, fills it from stanza text through the vyradd command, and
 * runs a definition loader with its output captured. The constructor selects the new directory
 * with vyr_set_path before it creates the classes, and add hands the same directory to the child
 * process in its environment. run_load stores the result in a Load, whose destructor releases the
 * definition unless the caller has taken the pointers.
 */
#include "fixture_repo.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "orvex_classes.h"
#include "run_capture.h"
#include "scratch_dir.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

FixtureRepo::FixtureRepo() {
    // In memory when the test runs as root: every object vyradd stores is
    // its own synced transaction, about 20 ms on a disk.
    scratch_ = scratch::make_dir("cldef");
    if (scratch_.empty()) {
        ADD_FAILURE() << "scratch directory: " << std::strerror(errno);
        return;
    }
    repo_ = scratch_ + "/repo";
    fs::create_directory(repo_);
    char *previous = vyr_set_path(repo_.c_str());
    // Failure is the pointer value -1; any other result is the previous path, which is freed
    // below.
    if (previous == reinterpret_cast<char *>(-1)) {
        ADD_FAILURE() << "vyr_set_path " << repo_;
        return;
    }
    std::free(previous);
    for (Class *cls : {&ORVEXcluster_CLASS, &ORVEXsite_CLASS, &ORVEXnode_CLASS, &ORVEXnetwork_CLASS,
                       &ORVEXnim_CLASS, &ORVEXadapter_CLASS, &ORVEXresource_CLASS})
        if (vyr_create_class(cls) != 0) ADD_FAILURE() << "create " << cls->classname << ": " << vyrerrno;
}

FixtureRepo::~FixtureRepo() {
    vyr_terminate();
    std::error_code ec;
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

testing::AssertionResult FixtureRepo::add(const std::string &stanzas) {
    fs::path file = fs::path(scratch_) / "objects.stanza";
    // The temporary stream is closed at the end of this statement, so vyradd reads a complete
    // file.
    std::ofstream(file, std::ios::binary) << stanzas;
    runcap::Options o;
    o.env = {std::string(CL_ENV_VYRDIR) + "=" + repo_, VYR_ENV_INJECT_FAIL};
    runcap::Result r = runcap::run({VYRADD_BIN, file.string()}, o);
    if (!r.ok()) return testing::AssertionFailure() << "vyradd failed: " << r.err;
    return testing::AssertionSuccess();
}

std::string read_fixture(const std::string &name) {
    fs::path p = fs::path(CLDEF_FIXTURES) / name;
    // slurp returns an empty string for a file it cannot open, so the absence is reported here.
    if (!fs::exists(p)) ADD_FAILURE() << "missing fixture " << p;
    return slurp(p);
}

Load::~Load() { cl_release_definition(cd, net); }

void run_load(Load &out, int (*loader)(CDnode **, char ***)) {
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    testing::internal::CaptureStderr();
    out.rc = loader(&out.cd, &out.net);
    // Saved before the capture is read back, because that file work may change errno.
    out.error = errno;
    out.messages = testing::internal::GetCapturedStderr();
    dbprint_exit();
}
