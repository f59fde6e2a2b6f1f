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
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Scratch space: $TMPDIR when set, else shared memory when there is some.
// Every object vyradd stores is its own synced transaction, which costs
// about 20 ms on a disk and next to nothing in memory.
fs::path scratch_base() {
    if (std::getenv("TMPDIR") == nullptr) {
        std::error_code ec;
        fs::path shm = "/dev/shm";
        if (fs::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0) return shm;
    }
    return fs::temp_directory_path();
}

}  // namespace

FixtureRepo::FixtureRepo() {
    std::string tmpl = (scratch_base() / "cldef.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    scratch_ = tmpl;
    repo_ = scratch_ + "/repo";
    fs::create_directory(repo_);
    char *previous = vyr_set_path(repo_.c_str());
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
    std::ofstream(file, std::ios::binary) << stanzas;
    runcap::Options o;
    o.env = {std::string(CL_ENV_VYRDIR) + "=" + repo_, VYR_ENV_INJECT_FAIL};
    runcap::Result r = runcap::run({VYRADD_BIN, file.string()}, o);
    if (!r.ok()) return testing::AssertionFailure() << "vyradd failed: " << r.err;
    return testing::AssertionSuccess();
}

std::string read_fixture(const std::string &name) {
    fs::path p = fs::path(CLDEF_FIXTURES) / name;
    if (!fs::exists(p)) ADD_FAILURE() << "missing fixture " << p;
    return slurp(p);
}

Load::~Load() { cl_release_definition(cd, net); }

void run_load(Load &out, int (*loader)(CDnode **, char ***)) {
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    testing::internal::CaptureStderr();
    out.rc = loader(&out.cd, &out.net);
    out.error = errno;
    out.messages = testing::internal::GetCapturedStderr();
    dbprint_exit();
}
