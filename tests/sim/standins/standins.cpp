#include "standins.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace standins {

std::string script_dir() { return std::string(CL_STANDINS_DIR) + "/scripts"; }

std::string install(const std::string &root) {
    for (const Standin &s : table()) {
        fs::path to = root + s.path;
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        if (ec) return "mkdir " + to.parent_path().string() + ": " + ec.message();
        fs::copy_file(script_dir() + "/" + s.script, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return "copy " + std::string(s.script) + ": " + ec.message();
        fs::permissions(to, fs::perms(0755), ec);
        if (ec) return "chmod " + to.string() + ": " + ec.message();
    }
    return std::string();
}

std::string file(const std::string &name, const std::string &what, const std::string &root) {
    return root + CL_STANDIN_DIR + "/" + name + "." + what;
}

}  // namespace standins
