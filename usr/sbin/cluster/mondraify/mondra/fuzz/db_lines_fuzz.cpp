// Fuzz target of the readers of the database checks' node lines: collector
// 47 ("/etc/inittab"), 36 (remote-shell lines) and 38 (instance variables),
// the records of action 18 and the "/etc/services" rewrite.  Every input is
// one node's result, read line by line.
//
// Invariants: every field stays within its width; a line read has its
// fields in order (a later field only after an earlier one); the rewrite
// adds at most one line and keeps every line it does not remove.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mondra_rq7.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "db_lines_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

size_t lines(const std::string &s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n + (!s.empty() && s.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace mondra_rq7;
    const std::string in(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at <= in.size()) {
        size_t nl = in.find('\n', at);
        std::string line = in.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        InittabLine e = read_inittab_line(line);
        require(e.identifier.size() <= INITTAB_ID_MAX && e.action.size() <= INITTAB_ACTION_MAX &&
                    e.command.size() <= INITTAB_COMMAND_MAX,
                "inittab widths");
        require(e.fields >= 3 || e.action.empty(), "no action before the run level");
        RhostLine r = read_rhost_line(line);
        require(r.type.size() <= RHOST_TYPE_MAX && r.instance.size() <= RHOST_FIELD_MAX &&
                    r.host.size() <= RHOST_FIELD_MAX && r.user.size() <= RHOST_FIELD_MAX &&
                    r.owner.size() <= RHOST_FIELD_MAX && r.rest.size() <= RHOST_FIELD_MAX,
                "rhost widths");
        require(r.fields >= 0 && r.fields <= 6, "six fields at most");
        VarLine v = read_var_line(line);
        require(v.instance.size() <= RHOST_FIELD_MAX && v.variable.size() <= VAR_NAME_MAX &&
                    v.value.size() <= VAR_VALUE_MAX,
                "variable widths");
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    for (const ServiceRecord &s : read_service_records(in))
        require(!s.name.empty() && s.name.size() <= SERVICE_NAME_MAX && !s.port.empty() &&
                    s.port.size() <= SERVICE_PORT_MAX && !s.proto.empty() && s.proto.size() <= SERVICE_PROTO_MAX,
                "record widths");
    Rewrite removed = services_remove(in, "rq7svc", 0, "tcp");
    require(removed.result >= 0 && lines(removed.text) + static_cast<size_t>(removed.result) == lines(in),
            "removal drops only its lines");
    Rewrite a = services_add(in, "rq7svc", 5000, "tcp");
    require(a.result == 1 ? lines(a.text) == lines(removed.text) + 1 : a.text == removed.text,
            "addition adds one line or none");
    return 0;
}

#ifndef DB_LINES_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
