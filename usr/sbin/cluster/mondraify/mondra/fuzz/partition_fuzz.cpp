// Fuzz target of the readers of node lines of the partition, mirroring and
// other makers' storage checks: collector 60 (consoles and limits),
// collector 59 (physical volumes and logical-volume sections) and collector
// 70 (method programs).  Every input is one node's result.
//
// Invariants: every field the readers hand back stays within its width;
// a section is found only where its "VGNAME=" line stands; a method line
// without ':' is never read as one.  A broken invariant aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mondra_partition_checks.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "partition_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace mondra_partition;
    const std::string in(reinterpret_cast<const char *>(data), size);

    DrovaResult d = read_drova(in);
    for (const ZrkConsole &c : d.consoles) {
        require(c.address.size() <= ZRK_ADDRESS_MAX, "console address width");
        require(c.status.size() <= ZRK_STATUS_MAX, "status word width");
        require(c.managed_system.size() <= ZRK_MANAGED_MAX, "managed system width");
    }
    require(d.zrk.size() <= ZRK_ANSWER_MAX && d.drova.size() <= ZRK_ANSWER_MAX, "answer width");
    require(d.zrk.find_first_of(" \t\n") == std::string::npos, "the version is one word");

    MirrorNode m = read_lvm_pvlist(in);
    require(m.sections_from <= in.size(), "sections inside the text");
    require(m.pvlist_ok || m.pvlist.empty(), "no list without PVLIST");
    for (const char *vg : {"vg1", ""}) {
        MirrorSection s = read_lvm_section(in, m.sections_from, vg);
        require(s.found || s.lvs.empty(), "no logical volume without its section");
        for (const MirrorLv &lv : s.lvs)
            for (const auto &p : lv.partitions) require(p.size() == 3, "three copies a partition");
    }

    fuzzseed::for_each_c_line(in, [](const std::string &line) {
        OemLine o = read_oem_line(line);
        require(o.ok == (line.find(':') != std::string::npos), "a line is read only with its ':'");
        require(o.path.size() <= line.size(), "path inside the line");
    });
    return 0;
}

#ifndef PARTITION_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
