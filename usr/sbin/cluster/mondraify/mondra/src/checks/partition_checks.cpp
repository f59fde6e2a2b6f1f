// Partitions and hardware consoles: collector 60 on the node and row 74 on
// the verifying side.  The console program runs with an argument vector and
// its answer comes back through a pipe: no shell line and no shared work
// file carries a value of the configuration or of a peer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_err_msg.h"
#include "cluster_paths.h"
#include "mondra_remote.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_partition_checks.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "partition_proc.h"
#include "proc.h"
#include "vyr_crit.h"

namespace mondra_partition {

// The index is the outcome in collect_drova: 0 when all queries answered, otherwise the failing
// query's position plus one. The order must match the queries table there, and
// chk_zrk_connectivity relies on entries 0 and 1.
const char *const zrk_status_words[5] = {"SUCCESS", "FAILED_VERSION", "FAILED_DROVA", "FAILED_CPU", "FAILED_MEM"};

// Gives the program's exit status, or -1 when it never started, so that callers can tell a failed
// start from a program that ran and reported failure.
int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string *out) {
    std::vector<char *> args;
    // The pointers borrow the strings of argv, which must stay unchanged until the run is over.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    // The argument array has to end with a null pointer, as for the exec family.
    args.push_back(nullptr);
    bool started = false;
    int rc = mondra_proc::run(args[0], args.data(), env, out, 127, &started, PROGRAM_SECONDS);
    return started ? rc : -1;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        // For a last line without a newline this moves past the end of the text, which ends the
        // loop.
        at = nl + 1;
    }
    return lines;
}

// Accepts output holding exactly one word, with blanks allowed around it, so "8:2\n" gives "8:2".
// Empty output, two words or a word longer than ZRK_ANSWER_MAX are refused, and word is then left
// untouched.
bool zrk_single_word(const std::string &output, std::string *word) {
    static const char *blanks = " \t\r\n\v\f";
    size_t b = output.find_first_not_of(blanks);
    if (b == std::string::npos) return false;
    size_t e = output.find_first_of(blanks, b);
    std::string w = output.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // Trailing blanks such as the final newline are fine; anything else after them is a second
    // word.
    if (e != std::string::npos && output.find_first_not_of(blanks, e) != std::string::npos) return false;
    if (w.size() > ZRK_ANSWER_MAX) return false;
    *word = w;
    return true;
}

// The first blank-free word of text, cut to width.
static std::string word_at(const std::string &text, size_t from, size_t width) {
    size_t b = text.find_first_not_of(" \t", from);
    if (b == std::string::npos) return {};
    size_t e = text.find_first_of(" \t", b);
    std::string w = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // An overlong word is shortened here, not refused as in zrk_single_word.
    return w.substr(0, width);
}

// Parses the text that collect_drova builds: a framed console list, then key:value lines in any
// order. Unknown keys and lines without a colon are skipped, and a repeated key overwrites the
// earlier value. The has_ flags tell a missing line from an empty value.
DrovaResult read_drova(const std::string &text) {
    DrovaResult r;
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        size_t colon = line.find(':');
        // Nine characters are one more than "ZRK_LIST" needs, so a stray "ZRK_LIST_END" is cut to
        // "ZRK_LIST_" and cannot be taken for the start of a list.
        std::string key = line.substr(0, std::min(colon, size_t{9}));
        std::string value = colon == std::string::npos ? std::string() : word_at(line, colon + 1, ZRK_ANSWER_MAX);
        if (colon == std::string::npos) key = line.substr(0, 9);
        if (key == "ZRK_LIST") {
            // This loop moves the outer index, so list lines are not parsed again as keys. If the
            // end marker is missing, all remaining lines are taken as consoles and the outer loop
            // then stops.
            for (++i; i < lines.size() && lines[i] != "ZRK_LIST_END"; ++i) {
                const std::string &c = lines[i];
                size_t cc = c.find(':');
                ZrkConsole z;
                // For "zrk1:SUCCESS sysA" the address is zrk1, the status SUCCESS and the managed
                // system sysA. A line without a colon gives an address only.
                z.address = c.substr(0, std::min(cc, ZRK_ADDRESS_MAX));
                if (cc != std::string::npos) {
                    z.status = word_at(c, cc + 1, ZRK_STATUS_MAX);
                    size_t s = c.find_first_not_of(" \t", cc + 1);
                    // Finds the blank that ends the status word, since the managed system is the
                    // word after it. With no second word the name stays empty, and the
                    // connectivity check prints "( unknown )".
                    s = s == std::string::npos ? s : c.find_first_of(" \t", s);
                    if (s != std::string::npos) z.managed_system = word_at(c, s, ZRK_MANAGED_MAX);
                }
                r.consoles.push_back(z);
            }
        } else if (colon == std::string::npos) {
            continue;
        } else if (key == "drova") {
            r.has_drova = true;
            r.drova = value;
        } else if (key == "zrk") {
            r.has_zrk = true;
            r.zrk = value;
        } else if (key == "cpu") {
            // The maximum comes first, matching the "max:min" attribute list of the query: "8:2"
            // sets max_cpu 8 and min_cpu 2. Numbers that do not parse leave their fields as they
            // were.
            std::sscanf(value.c_str(), "%d:%d", &r.max_cpu, &r.min_cpu);
        } else if (key == "mem") {
            std::sscanf(value.c_str(), "%d:%d:%d", &r.max_mem, &r.min_mem, &r.lmb_size);
        }
    }
    return r;
}

}  // namespace mondra_partition

using namespace mondra_partition;

namespace {

// Keeps unparsable console output for diagnosis, appended to the error file
// in the node's verification log directory; the file is opened without
// following a link at its name.
void keep_unparsable(const std::string &output) {
    const char *dir = get_mondraify_logpath();
    if (dir == nullptr || *dir == '\0') return;
    std::string path = std::string(dir) + "/" + MONDRA_ZRK_ERR_FILE;
    // Appending keeps the output of earlier failures, and the 0600 mode takes effect only when the
    // file is created.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = output;
    // A closing newline keeps entries of successive failures from running together.
    if (text.empty() || text.back() != '\n') text += '\n';
    // Keeping the output is best effort: a failed or short write changes nothing for the caller.
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

}  // namespace

extern "C" {

// 0 when the query ran and printed exactly one word (output) and its exit
// status is in *ret_code; 1 otherwise.
static int get_zrk_cmd_output(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                              std::string *output, int *ret_code) {
    // Both results are reset first, so a failure cannot leave an answer from an earlier query
    // behind.
    output->clear();
    *ret_code = -1;
    std::string out;
    int rc = run_program(argv, env, &out);
    // The program did not run, so there is no output worth keeping.
    if (rc < 0) return 1;
    // The exit status is not judged here. A program that prints one word and then exits with 1
    // still counts as answered, so callers must test ret_code as well.
    if (!zrk_single_word(out, output)) {
        keep_unparsable(out);
        output->clear();
        return 1;
    }
    *ret_code = rc;
    return 0;
}

// Builds the text that read_drova parses on the verifying side: one status line per console, then
// the answers as key:value lines. The buffer comes from malloc and is left in result->data for the
// caller.
void collect_drova(int index, xml_MondraData *result) {
    (void)index;
    result->data = nullptr;
    result->size = 0;
    result->nErrors = 0;
    const char *node = mondra_local_nodename();
    std::string nodename = node ? node : "";
    char host[34] = {0};
    // The zeroed array and the length one short of its size keep the name terminated even if it is
    // cut.
    gethostname(host, sizeof host - 1);

    // The list markers are written even when no console is queried, so the reader finds an empty
    // list.
    std::string text = "ZRK_LIST\n";
    int count = 0;
    std::string crit = vyr::crit_equal("name", nodename) + " and object = MANAGED_SYSTEM";
    char *ms = mondra_vyrget("ORVEXnode", crit.c_str(), &count);
    std::string fields[4];  // zrk, drova, cpu, mem
    // Consoles are asked only when exactly one managed system row exists, because each query names
    // that system.
    if (ms != nullptr && ms != reinterpret_cast<char *>(-1) && count == 1) {
        std::string managed = reinterpret_cast<ORVEXnode *>(ms)->value;
        int nzrk = 0;
        std::string zcrit = vyr::crit_equal("name", nodename) + " and object = ZRK_IP";
        char *z = mondra_vyrget("ORVEXnode", zcrit.c_str(), &nzrk);
        const char *logpath = mondra_request_dir();
        for (int k = 0; z != nullptr && z != reinterpret_cast<char *>(-1) && k < nzrk; ++k) {
            std::string address = reinterpret_cast<ORVEXnode *>(z)[k].value;
            // The command line is the same for each console; ZRK_IP in the environment is what
            // differs between them.
            std::vector<std::string> env = {std::string("LOCALNODENAME=") + nodename,
                                            std::string("VYRDIR=") + (logpath ? logpath : ""),
                                            "ZRK_IP=" + address};
            const std::string exe = MONDRA_APPLIANCE_EXEC;
            // The order is fixed: position q fills fields[q], and a failure there is reported as
            // zrk_status_words[q + 1].
            const std::vector<std::vector<std::string>> queries = {
                {exe, "query", "version", managed, host},
                {exe, "query", "drova_capability", managed, host},
                {exe, "list", "rova", "CPU", managed, host, "-a", "max:min"},
                {exe, "list", "rova", "memory", managed, host, "-a", "max:min:lmb_size"},
            };
            int word = 0;
            for (size_t q = 0; q < queries.size(); ++q) {
                std::string answer;
                int rc = -1;
                // The first failure ends the queries to this console. If memory fails, q is 3 and
                // the status is word 4, FAILED_MEM; the three earlier answers are kept.
                if (get_zrk_cmd_output(queries[q], env, &answer, &rc) != 0 || rc != 0) {
                    word = static_cast<int>(q) + 1;
                    break;
                }
                // The first console to answer a query wins, and later ones only fill gaps. If one
                // console fails at CPU, the next can still supply CPU and memory.
                if (fields[q].empty()) fields[q] = answer;
            }
            char line[148];
            std::snprintf(line, sizeof line, "%s:%s %s\n", address.c_str(), zrk_status_words[word], managed.c_str());
            text += line;
        }
        // The -1 error marker is not a heap pointer and must not reach free; null may.
        if (z != reinterpret_cast<char *>(-1)) free(z);
    }
    if (ms != reinterpret_cast<char *>(-1)) free(ms);
    text += "ZRK_LIST_END\n";
    if (count == 1) {
        static const char *keys[4] = {"zrk", "drova", "cpu", "mem"};
        // Unanswered queries leave out their line, which keeps has_drova or has_zrk unset in the
        // reader.
        for (int k : {1, 0, 2, 3})
            if (!fields[k].empty()) text += std::string(keys[k]) + ":" + fields[k] + "\n";
    }
    // If the allocation fails, the result stays as set at the top: null data and size 0.
    result->data = static_cast<char *>(malloc(text.size() + 1));
    if (result->data == nullptr) return;
    memcpy(result->data, text.c_str(), text.size() + 1);
    // The size leaves out the terminating null, although it was copied.
    result->size = static_cast<int>(text.size());
}

}  // extern "C"

namespace {

// The whole collector-60 result of node i.
std::string node_text(global_data *gd, int i, int collector) {
    std::string text;
    char buf[32768];
    // Each call returns the offset for the next one, and a value of zero or less ends the reading.
    // A newline is put back after each piece so that split_lines can separate them.
    for (int off = 0; (off = mondra_dgets(gd, buf, off, sizeof buf, i, collector)) > 0;) {
        text += buf;
        text += '\n';
    }
    return text;
}

// FAILED_VERSION comes from the first query, so it is reported as an unreachable console. Any
// other status except SUCCESS, even an empty one, is reported as a problem with the managed
// system.
void chk_zrk_connectivity(const char *node, const DrovaResult &r) {
    for (const ZrkConsole &c : r.consoles) {
        if (c.status == zrk_status_words[0]) continue;
        if (c.status == zrk_status_words[1]) {
            ver_error(7880,
                      "The ZRK with IP label %s configured on node %s is not\nreachable.  Make sure the ZRK IP address "
                      "is correct, the ZRK is\nturned on and connected to the network, and the ZRK has OpenSSH "
                      "installed\nand setup with the public key of node %s.\n\n",
                      c.address.c_str(), node, node);
        } else {
            ver_error(9999,
                      "The managed system %s with ZRK IP label %s configured\non node %s experienced an error while "
                      "trying to retrieve data.\nMake sure the managed system name is correct.\n\n",
                      c.managed_system.empty() ? "( unknown )" : c.managed_system.c_str(), c.address.c_str(), node);
        }
    }
}

// Records the console version in the node's existing "ZRK_FAMILY" row of
// the run's configuration; no row is created.  The value came from a node:
// it is one word of at most ZRK_ANSWER_MAX characters (read_drova).
void store_zrk_family(const char *node, const std::string &version) {
    // The configuration path is process-wide state for the calls below, so the old path is kept
    // and put back before returning.
    char *previous = vyr_set_path(HAvyrdir);
    if (previous == reinterpret_cast<char *>(-1)) {
        vyr_err_func(const_cast<char *>("ver_chk_drova"), const_cast<char *>("vyr_set_path"), vyrerrno);
        return;
    }
    std::string crit = vyr::crit_equal("name", node) + " and object = ZRK_FAMILY";
    ORVEXnode obj;
    memset(&obj, 0, sizeof obj);
    void *got = vyr_get_first(&ORVEXnode_CLASS, crit.c_str(), &obj);
    // The version must be shorter than the field to leave room for the terminating null; a longer
    // one is not stored.
    if (got != nullptr && got != reinterpret_cast<void *>(-1) && version.size() < sizeof obj.value) {
        // Clearing the whole field removes the tail of a longer old value and supplies the
        // terminator that memcpy does not add.
        memset(obj.value, 0, sizeof obj.value);
        memcpy(obj.value, version.data(), version.size());
        if (vyr_change_obj(&ORVEXnode_CLASS, &obj) != 0)
            vyr_err_func(const_cast<char *>("ver_chk_drova"), const_cast<char *>("vyr_change_obj"), vyrerrno);
    }
    // The path is restored whether or not a row was found or changed, and the saved string is then
    // freed.
    if (previous != nullptr) {
        if (vyr_set_path(previous) == reinterpret_cast<char *>(-1))
            vyr_err_func(const_cast<char *>("ver_chk_drova"), const_cast<char *>("vyr_set_path"), vyrerrno);
        free(previous);
    }
}

// Matches whole words separated by spaces, so "n1" is not found in "n10 n2".
bool in_word_list(const char *list, const char *word) {
    std::string l = list;
    size_t at = 0;
    while ((at = l.find_first_not_of(' ', at)) != std::string::npos) {
        size_t e = l.find(' ', at);
        if (l.compare(at, e == std::string::npos ? std::string::npos : e - at, word) == 0 &&
            (e == std::string::npos ? l.size() - at : e - at) == strlen(word))
            return true;
        // After the last word this is npos, from which find_first_not_of finds nothing, and the
        // loop ends.
        at = e;
    }
    return false;
}

// Checks each application server of the groups that can run on the node against the partition's
// maxima, then checks the sum of their minimums. The memory figures are compared as block counts,
// with lmb_size as the block size in MB.
void chk_drova_apps_for_node(const char *node, int max_cpu, int max_mem, int lmb_size) {
    int ngroups = 0;
    char *g = mondra_vyrget("ORVEXgroup", nullptr, &ngroups);
    if (g == nullptr || g == reinterpret_cast<char *>(-1)) return;
    auto *groups = reinterpret_cast<ORVEXgroup *>(g);
    long sum_cpu = 0, sum_mem = 0;
    bool partition_resources = false;
    for (int k = 0; k < ngroups; ++k) {
        if (!in_word_list(groups[k].nodes, node)) continue;
        int napps = 0;
        std::string crit = "name = APPLICATIONS and " + vyr::crit_equal("group", groups[k].group);
        char *a = mondra_vyrget("ORVEXresource", crit.c_str(), &napps);
        if (a == nullptr || a == reinterpret_cast<char *>(-1)) continue;
        auto *apps = reinterpret_cast<ORVEXresource *>(a);
        for (int j = 0; j < napps; ++j) {
            int ns = 0;
            std::string scrit = vyr::crit_equal("name", apps[j].value);
            char *s = mondra_vyrget("ORVEXserver", scrit.c_str(), &ns);
            if (s == nullptr || s == reinterpret_cast<char *>(-1) || ns == 0) continue;
            const ORVEXserver &srv = *reinterpret_cast<ORVEXserver *>(s);
            // Only servers that ask for a desired amount of CPU or memory count as using partition
            // resources; others add nothing to the sums.
            if (srv.desired_cpu > 0 || srv.desired_mem > 0) {
                partition_resources = true;
                // Without a positive block size the limits are not compared and nothing is added,
                // but the test for a missing console below still runs.
                if (lmb_size > 0) {
                    if (srv.min_cpu > max_cpu)
                        ver_error(7884,
                                  "The minimum resource configuration for the application server\n%s is greater than "
                                  "the ROVA maximum. The minimum number\nof CPUs configured for the application "
                                  "server is %d.\nThe node %s has its CPU ROVA maximum set to %d.\nEither increase "
                                  "the maximum CPU value for this ROVA, or decrease the\nminimum number of CPUs "
                                  "required for this application server.\n\n",
                                  srv.name, srv.min_cpu, node, max_cpu);
                    sum_cpu += srv.min_cpu;
                    if (srv.min_mem > max_mem)
                        ver_error(7885,
                                  "The minimum resource configuration for the application server\n%s is greater than "
                                  "the ROVA maximum. The minimum memory\nconfigured for the application server is %d "
                                  "(in %dMB blocks).\nThe node %s has its memory ROVA maximum set to %d (in %dMB\n"
                                  "blocks).  Either increase the maximum memory value for this ROVA, or\ndecrease the "
                                  "minimum amount of memory required for this application\nserver.\n\n",
                                  srv.name, srv.min_mem, lmb_size, node, max_mem, lmb_size);
                    sum_mem += srv.min_mem;
                }
                int nz = 0;
                std::string zcrit = vyr::crit_equal("name", node) + " and object = ZRK_IP";
                char *z = mondra_vyrget("ORVEXnode", zcrit.c_str(), &nz);
                if (z == nullptr || z == reinterpret_cast<char *>(-1) || nz == 0)
                    ver_warning(7881,
                                "Node %s does not have an associated ZRK configuration.\nThe application server %s in "
                                "resource group %s has Dynamic ROVA\nresources configured. This configuration requires "
                                "an ZRK association\nto each DROVA capable node in which the resource group "
                                "participates.\nIt is allowed to not define an ZRK to some nodes, but ORVEX will not\n"
                                "perform DROVA operations on those nodes.\n\n",
                                node, srv.name, groups[k].group);
                if (z != reinterpret_cast<char *>(-1)) free(z);
            }
            free(s);
        }
        free(a);
    }
    free(g);
    // Totals matter only if some server on this node uses partition resources.
    if (!partition_resources) return;
    // Servers can fit one by one and still not together: with a maximum of 4 and two servers
    // needing 3 each, neither raises 7884, but the sum of 6 is warned about.
    if (sum_cpu > max_cpu)
        ver_warning(7882,
                    "The minimum amount of CPU resources required by all application\nservers that can coexist on node "
                    "%s is greater than the\nCPU ROVA maximum of %d.  In certain cases, this may cause a resource\n"
                    "group failure.  The CPU ROVA maximum for node %s should be increased,\nor the minimum CPU amounts "
                    "for the application servers should\nbe decreased.\n\n",
                    node, max_cpu, node);
    if (sum_mem > max_mem)
        ver_warning(7883,
                    "The minimum amount of memory resources required by all application\nservers that can coexist on "
                    "node %s is greater than the memory\nROVA maximum %d (in %dMB blocks).  In certain cases, this may "
                    "cause a\nresource group failure.  The memory ROVA maximum for node %s\nshould be increased, or the "
                    "minimum memory amounts for the application\nservers should be decreased.\n\n",
                    node, max_mem, lmb_size, node);
}

}  // namespace

// For each node, parses its collected text, reports console trouble, stores the console version
// and checks the application servers against the limits read. One last check covers the whole
// configuration.
extern "C" void ver_chk_drova(global_data *gd) {
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        const char *node = gd->nodedata[i]->nodename;
        DrovaResult r = read_drova(node_text(gd, i, COLLECTOR_CUSTOM_DROVA));
        chk_zrk_connectivity(node, r);
        // A node that sent no drova line is not reported here, since a missing answer does not
        // show that the node lacks the capability.
        if (r.has_drova && r.drova != "YES")
            ver_error(7886, "An ZRK has been configured for node %s, but the node does\nnot appear to be DROVA capable.\n\n",
                      node);
        if (r.has_zrk) store_zrk_family(node, r.zrk);
        chk_drova_apps_for_node(node, r.max_cpu, r.max_mem, r.lmb_size);
    }
    int count = 0;
    // This query is not tied to a node, so it runs after the loop and warns at most once.
    char *nyb = mondra_vyrget("ORVEXserver", "use_nyb = 1", &count);
    if (nyb != nullptr && nyb != reinterpret_cast<char *>(-1) && count > 0)
        ver_warning(7887,
                    "Velprant is enabled. This requires an\nactivation key be set on the ZRK and may result in extra "
                    "charges.\n\n");
    if (nyb != reinterpret_cast<char *>(-1)) free(nyb);
}
