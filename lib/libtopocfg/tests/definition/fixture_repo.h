// Temporary configuration directories for the definition tests, filled
// through the object database's own command (vyradd) from stanza text.
#ifndef CL_TESTS_FIXTURE_REPO_H
#define CL_TESTS_FIXTURE_REPO_H

#include <string>

#include <gtest/gtest.h>

#include "cl_definition.h"

// A scratch directory holding the repository "repo" with the classes the
// loader reads, selected as the configuration directory while it lives.
class FixtureRepo {
public:
    FixtureRepo();
    ~FixtureRepo();
    FixtureRepo(const FixtureRepo &) = delete;
    FixtureRepo &operator=(const FixtureRepo &) = delete;

    // Adds the objects of the stanza text with vyradd.
    testing::AssertionResult add(const std::string &stanzas);

    const std::string &repo() const { return repo_; }
    const std::string &scratch() const { return scratch_; }

private:
    std::string scratch_, repo_;
};

// Text of a file under the fixture directory.
std::string read_fixture(const std::string &name);

// One load with its messages (levelled output and standard error) captured.
struct Load {
    int rc = 0;
    int error = 0;  // errno after the call
    CDnode *cd = nullptr;
    char **net = nullptr;
    std::string messages;

    Load() = default;
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;
    ~Load();
};

// Runs a loader (parse_config_file or a variant) into *out.
void run_load(Load &out, int (*loader)(CDnode **, char ***));

#endif
