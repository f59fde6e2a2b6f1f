// Fuzz target of the exchange reader: the tokenizer and the element
// callback together, over a peer's bytes, in both roles.
//
// Invariants checked on every input:
//  - the tokenizer gives the same events whole and fed one byte at a time,
//    and its result is 0, 1 or XML_COMPLETE;
//  - no name or value event is longer than MONDRA_XML_NAME_MAX, no raw
//    content longer than MONDRA_XML_RAW_MAX;
//  - the callback, as the verifying side reading a response and as the
//    remote role reading a request, never crashes and leaves nothing
//    allocated in its map once free_macro_state_map ran.
// The end of an `error` element on the verifying side ends the run by
// design; the driver keeps that one event from the callback.  The remote
// role writes shipped classes into a scratch log directory, and runs the
// node side of the corrective actions an input asks for (as root: the
// host table, the services file, the action log under "/var/orvex"): a
// driver run by root therefore runs in the test sandbox, where the
// system's and the machine's files are private copies.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_remote.h"
#include "mondra_xml.h"
#include "sandbox.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "exchange_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

std::vector<std::string> events;

int record(int type, const char *entity, int size, macro_state_map *mm, node_data *) {
    require(size >= 0, "negative size");
    if (type != XML_ELEMENT_DATA) require(size <= MONDRA_XML_NAME_MAX, "name or value too long");
    else require(size <= MONDRA_XML_RAW_MAX, "raw content too long");
    events.push_back(std::to_string(type) + ":" + std::string(entity, static_cast<size_t>(size)));
    (void)mm;
    if (type == XML_ELEMENT_END &&
        (std::strcmp(entity, MONDRA_XML_REQUEST) == 0 || std::strcmp(entity, MONDRA_XML_RESPONSE) == 0))
        return XML_COMPLETE;
    return XML_CONTINUE;
}

int grammar(int type, const char *entity, int size, macro_state_map *mm, node_data *node) {
    if (type == XML_ELEMENT_END && !mondra_in_remote_role() && std::strcmp(entity, "error") == 0) {
        mm->macro_state = 0;
        return XML_STOP;
    }
    return mondra_xml_grammar_parser(type, entity, size, mm, node);
}

int feed(const std::string &in, size_t step, xml_callback_t cb, node_data *node) {
    xml_tokenizer t;
    xml_tokenizer_init(&t);
    macro_state_map mm{};
    int rc = 1;
    for (size_t at = 0; at < in.size() && rc == 1; at += step)
        rc = xml_tokenizer_feed(&t, in.data() + at, std::min(step, in.size() - at), cb, &mm, node);
    require(rc == 0 || rc == 1 || rc == XML_COMPLETE, "tokenizer result");
    xml_tokenizer_finish(&t);
    free_macro_state_map(&mm);
    require(!mm.vyr && !mm.MondraData && !mm.collectors && !mm.correctiveAction, "map not emptied");
    return rc;
}

std::string scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/exchange_fuzz.XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
    }
    return dir;
}

// The program reads one request or one response per process, so its action
// log (the message slot of a camsg being read, the remote role's list of
// messages) starts empty; here it is emptied after each role's reading.
void empty_action_log() {
    if (global_xml_log == nullptr) return;
    require(ver_xml_log_reserve() == 0, "memory");
    for (int i = 0; i <= global_xml_log_counter; ++i) {
        if (xml_log_message_struct *m = global_xml_log[i]) {
            for (char *text : {m->format, m->p_1, m->p_2, m->p_3, m->p_4}) std::free(text);
            std::free(m);
        }
        global_xml_log[i] = nullptr;
    }
    global_xml_log_counter = 0;
}

// Enters the sandbox when running as root; false when that fails (nothing
// may run then).  Without root the system's paths cannot be written.
bool isolated() {
    if (geteuid() != 0) return true;
    if (std::string err = sandbox::enter(); !err.empty()) {
        std::fprintf(stderr, "exchange_fuzz: cannot enter the test sandbox: %s\n", err.c_str());
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!isolated()) std::exit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    events.clear();
    int whole = feed(in, in.size() ? in.size() : 1, record, nullptr);
    std::vector<std::string> once = events;
    events.clear();
    int bytewise = feed(in, 1, record, nullptr);
    require(whole == bytewise && once == events, "chunking changes the events");

    // The verifying side reading a response.
    mondraify_daemon = 0;
    node_data *node = mondra_new_node_data("nodeb");
    mondra_set_global_data_index(0);
    feed(in, in.size() ? in.size() : 1, grammar, node);
    mondra_free_node_data(node);
    empty_action_log();
    // The remote role reading a request, its log directory fixed beforehand.
    mondraify_daemon = 1;
    if (get_mondraify_logpath() == nullptr) set_mondraify_logpath(scratch_dir().c_str());
    feed(in, in.size() ? in.size() : 1, grammar, nullptr);
    mondra_remove_shipped_classes();
    if (xml_global.collectors) {
        std::free(xml_global.collectors->list);
        std::free(xml_global.collectors);
        xml_global.collectors = nullptr;
    }
    empty_action_log();
    mondraify_daemon = 0;
    return 0;
}

#ifndef EXCHANGE_FUZZ_LIBFUZZER
// Without libFuzzer: run the target once on each seed file named.
int main(int argc, char **argv) {
    if (!isolated()) return 1;
    int rc = fuzzseed::run_seeds(argc, argv);
    std::string rm = "rm -rf '" + scratch_dir() + "'";
    if (std::system(rm.c_str()) != 0) return 1;
    return rc;
}
#endif
