// hostoffer_show: the file shares and print queues this node offers, as the
// share-listing script reports them: the number of records, then
// "name:f:path" for a file share and "name:p::queue" for a print queue.
// Arguments are ignored.
//
// Statuses: 0; 255 after "ERROR" (the script cannot run, reports a
// failure or nothing, or a record is malformed).
#include <sstream>
#include <string>
#include <vector>

#include "clcmd.h"

namespace {

constexpr size_t kMaxLines = 1024;
constexpr size_t kMaxLine = 1023;
constexpr int kScriptTimeoutMs = 120000;

int error() {
    std::fputs("ERROR\n", stdout);
    return clcmd::kFailed;
}

// The fields of a record: runs of ':' separate as one.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ':');)
        if (!f.empty()) out.push_back(f);
    return out;
}

int run(clcmd::Command &) {
    clrun::Options o;
    o.capture = true;
    o.timeout_ms = kScriptTimeoutMs;
    o.max_bytes = kMaxLines * (kMaxLine + 1);
    clrun::Result r = clrun::shell(CL_OFFER_ENUM_COMMAND, o);
    if (r.how == clrun::Result::not_started) return error();
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; lines.size() < kMaxLines && std::getline(in, line);) {
        if (line.rfind("ERROR", 0) == 0) return error();
        lines.push_back(line.substr(0, kMaxLine));
    }
    if (lines.empty()) return error();
    std::printf("%zu\n", lines.size());
    for (const std::string &line : lines) {
        const std::vector<std::string> f = fields_of(line);
        if (f.size() < 4 || f[0] != "netname" || f[2] != "type") return error();
        if (f[3] == "f") {
            if (f.size() < 6 || f[4] != "path") return error();
            clcmd::printf_shown("%s:f:%s\n", f[1].c_str(), f[5].c_str());
        } else if (f[3] == "p") {
            if (f.size() < 7 || f[4] != "path" || f[5] != "printq") return error();
            clcmd::printf_shown("%s:p::%s\n", f[1].c_str(), f[6].c_str());
        }
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostoffer_show", run}},
    .purpose = "Lists the file shares and print queues this node offers.",
    .options = "",
    .permute = true,
    .repository = clcmd::kRepoSelected,
})
