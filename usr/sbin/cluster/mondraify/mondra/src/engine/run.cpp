// The verifying run: the class copies, the run directory, the request, every
// node's exchange and the walk over the check table.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cl_timebase.h"
#include "cl_vyrget.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_remote.h"
#include "mondra_run.h"
#include "mondra_services.h"
#include "mondra_xml.h"
#include "nodelinkd_common.h"
#include "vyr.h"

extern "C" {

int check_number = 0, count_1 = 0, count_2 = 0, sync_nodes = 0;

int define_signal(int signum, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    return sigaction(signum, &sa, nullptr);
}

void mondraFreeGlobalData(void) {
    trace("mondraFreeGlobalData", __LINE__, "freeing global_data\n");
    if (mondra_gd.nodedata != nullptr) {
        for (int i = 0; i < mondra_gd.number_of_nodes; ++i) {
            node_data *n = mondra_gd.nodedata[i];
            if (n == nullptr) continue;
            if (n->sock > 0) close(n->sock);
            n->sock = 0;
            mondra_free_node_data(n);
        }
        std::free(mondra_gd.nodedata);
    }
    current_error = 0;
    count_2 = 0;
    mondra_gd.nodedata = nullptr;
    mondra_gd.number_of_nodes = 0;
}

void mondraInitGlobalData(void) { mondraFreeGlobalData(); }

void eternal_loop(node_data *node) {
    if (node != nullptr) node->comm_error = 1;
}

}  // extern "C"

namespace {

// Descriptors whose request could not be sent.
std::vector<int> failed_requests;

// What became of a node's request (sent after its header by the node's
// opener; its class copies are made beside the collection).
void note_request(int fd, bool sent) {
    trace("thread_func", __LINE__, "thread_func: socket = %d\n\n", fd);
    trace("thread_func", __LINE__,
          "thread_func: calling send_data with global request data to socket %d (request size = %d)\n", fd,
          xml_global.request_size);
    trace("thread_func", __LINE__, "thread_func: return code from send_data %d\n", sent ? 0 : -1);
    if (!sent) failed_requests.push_back(fd);
}

// The operating-system class copies of the nodes, each node's in a child of
// its own while the nodes collect (a copy is a round trip to the node, and
// the cache refresh redirects standard error, so it cannot run in a
// thread).  A node whose child cannot be made is copied here.
std::vector<pid_t> start_class_copies(const std::vector<std::string> &nodes) {
    std::vector<pid_t> children;
    std::fflush(nullptr);  // a child must not write the parent's buffers again
    for (const std::string &node : nodes) {
        pid_t pid = fork();
        if (pid == 0) {
            mondra_sync_qen_vyrs(node.c_str());
            std::fflush(nullptr);
            _exit(0);
        }
        if (pid < 0) mondra_sync_qen_vyrs(node.c_str());
        else children.push_back(pid);
    }
    return children;
}

void wait_children(const std::vector<pid_t> &children) {
    for (pid_t pid : children)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// A node's answer as it arrives: its bytes, and a tokenizer that only looks
// for the end of the document (the run parses the bytes afterwards, node
// after node, so that what it shows keeps the node list's order).
struct Answer {
    int fd = -1;
    std::string bytes;
    xml_tokenizer tok{};
    bool reading = false;
};

int document_end(int type, const char *entity, int, macro_state_map *, node_data *) {
    if (type == XML_ELEMENT_END &&
        (std::strcmp(entity, MONDRA_XML_RESPONSE) == 0 || std::strcmp(entity, MONDRA_XML_REQUEST) == 0))
        return XML_COMPLETE;
    return XML_CONTINUE;
}

// Reads every node's answer as it comes, until the document is whole, the
// tokenizer stopped or the connection ended: what parse_xml_stream would
// have read from it.
void receive_answers(std::vector<Answer> &answers) {
    for (Answer &a : answers) {
        a.reading = a.fd >= 0;
        xml_tokenizer_init(&a.tok);
    }
    std::vector<char> chunk(MONDRA_XML_READ_CHUNK);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Answer *> owners;
        for (Answer &a : answers)
            if (a.reading) {
                fds.push_back({a.fd, POLLIN, 0});
                owners.push_back(&a);
            }
        if (fds.empty()) break;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;  // the answers read so far are parsed as they are
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Answer &a = *owners[i];
            ssize_t n = read(a.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                a.reading = false;
                continue;
            }
            a.bytes.append(chunk.data(), static_cast<size_t>(n));
            macro_state_map mm = {};
            if (xml_tokenizer_feed(&a.tok, chunk.data(), static_cast<size_t>(n), document_end, &mm, nullptr) != 1)
                a.reading = false;
        }
    }
    for (Answer &a : answers) xml_tokenizer_finish(&a.tok);
}

bool request_failed(int fd) {
    for (size_t i = 0; i < failed_requests.size(); ++i)
        if (failed_requests[i] == fd) {
            failed_requests.erase(failed_requests.begin() + static_cast<long>(i));
            return true;
        }
    return false;
}

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// A node's exchange after its request: error 16 when the request could not
// be sent, then its answer, from the connection or from what was already
// read of it (answer non-null).
int read_answer(node_data *n, const Answer *answer) {
    n->terminate = 0;
    if (n->comm_error == 0 && request_failed(n->sock)) {
        ver_error(16, "Cannot send the packet to the node: %s\n", n->nodename);
        n->comm_error = 1;
    }
    trace("thread_func", __LINE__, "Parsing xml stream for node %s on socket %d\n", n->nodename, n->sock);
    std::string copy;
    if (!global_verify_mode.harvestIP && get_mondraify_logpath() != nullptr)
        copy = std::string(get_mondraify_logpath()) + "/" MONDRA_RUN_CURRENT "/" + n->nodename + "/" +
               MONDRA_RESPONSE_COPY_FILE;
    const char *file = copy.empty() ? nullptr : copy.c_str();
    int rc = answer != nullptr ? parse_xml_bytes(answer->bytes.data(), answer->bytes.size(), n->sock,
                                                 mondra_xml_grammar_parser, n, file)
                               : parse_xml_stream(n->sock, mondra_xml_grammar_parser, n, file);
    if (rc < 0) n->terminate = 1;
    if (rc != 1) {
        trace("thread_func", __LINE__, "rc != TRUE from parse_xml_stream\n");
        n->comm_error = 1;
    }
    return 0;
}

}  // namespace

extern "C" {

int thread_func(node_data **entry) { return read_answer(*entry, nullptr); }

void mondraPrintCollectorHeaderInfo(int row) {
    const verification_check_struct &r = verification_checks[row];
    for (int id : r.collector_identifiers) {
        if (id == 0) break;
        int c = get_collector_index(id);
        if (c < 0) continue;
        const collector_struct &col = mondra_collectors[c];
        if (col.description.message != nullptr)
            ver_logmsg(624, "\tID: %d  Description: %s\n", id, col.description.message);
        if (col.type == COLLECTOR_TYPE_VYR || id < 1 || id > MONDRA_RETDATA_SLOTS) continue;
        for (int i = 0; i < mondra_gd.number_of_nodes; ++i) {
            const node_data *n = mondra_gd.nodedata[i];
            const data *d = n->retdata[id - 1];
            if (d->nErrors > 0) {
                trace("mondraPrintCollectorHeaderInfo", __LINE__, "Collector %s had Error Count %d %d\n",
                      col.description.message ? col.description.message : "", d->nErrors, d->size);
            } else if (d->nWarnings > 0) {
                // warnings are shown by the check that reads the data
            } else if (d->size != 0) {
                ver_logmsg(627, "\t\tCollector succeeded on node %s (%d bytes)\n", n->nodename,
                           static_cast<int>(d->size));
            } else {
                ver_logmsg(628, "\t\tCollector returned successfully on node %s (no data was returned)\n",
                           n->nodename);
            }
        }
    }
}

int mondra_run_row(int row) {
    verification_check_struct *r = &verification_checks[row];
    char when[CL_TIME_LEN + 1] = "";
    clTime(when);
    ver_logmsg(622, "VERIFICATION NAME: %s\n%s\n%s\n\nData Collectors:\n", r->name, when,
               r->description.message ? r->description.message : "");
    if (r->collector_identifiers[0] == 0)
        ver_logmsg(623, "\tNo data collectors\n");
    else
        mondraPrintCollectorHeaderInfo(row);
    ver_logmsg(629, "\nBEGIN CHECK\n");
    int before = current_error;
    decr_error_counter = 0;
    // Every row starts with the run's configuration directory current,
    // whatever an earlier row left selected.
    char *was = vyr_set_path(HAvyrdir);
    if (was != reinterpret_cast<char *>(-1)) std::free(was);
    r->verification_check_func(&mondra_gd);
    verification_check_struct copy = *r;
    CA_run(&copy);
    if (CA_isRestartRequired() == 1 && decr_error_counter != 0) {
        ver_msg_mandatory(213,
                          "A corrective action has taken place, restarting data collection and verification "
                          "checks.\n");
        current_error = 0;
        mondraFreeGlobalData();
        std::free(xml_global.request);
        xml_global.request = nullptr;
        xml_global.request_size = 0;
        return 1;
    }
    ver_logmsg(630, "\nEND CHECK\n");
    if (current_error == before)
        ver_logmsg(631, "Check: PASSED\n\n\n");
    else
        ver_logmsg(632, "Check: FAILED\n\n\n");
    return 0;
}

}  // extern "C"

namespace {

int verifying_run(void) {
    time_t start = std::time(nullptr);
    const bool discovery = global_verify_mode.harvestIP;
    int mask = mondra_mode_mask();
    if (get_vyrs() != 0) {
        ver_error(4, "Unable to load HA VYRs into memory\n");
        return -1;
    }
    CA_incr_execute_phase();
    if (count_node < 1) {
        if (discovery)
            ver_error(506,
                      "One or more nodes must be configured before executing the following operation; IP "
                      "harvesting.\n");
        else
            ver_error(505,
                      "One or more nodes must be configured before executing the following operation; cluster "
                      "verification.\n");
        std::exit(255);
    }
    if (!discovery && verlog_create_current() < 0) std::exit(255);
    trace("start_mondra", __LINE__, "Current log file path %s\n",
          get_mondraify_logpath() ? get_mondraify_logpath() : "");
    trace("start_mondra", __LINE__, "\n\nGenerating the XML Request\n\tCheck Type: %d\n", mask);
    if (generate_xml_request(mask) != 1) {
        ver_error(5, "Internal Error: Unable to generate xml request.\n");
        return -1;
    }
    {
        VyrDirGuard guard;
        char *was = vyr_set_path(CL_DEFAULT_VYRDIR);
        if (was != reinterpret_cast<char *>(-1)) {
            std::free(was);
            mondra_set_text(&localnodename, get_local_nodename());
        }
    }
    char mode[64] = "";
    ver_get_secmode(mode);
    // The run keeps the mode's first 15 characters (the connection header
    // carries it whatever ver_get_secmode answered).
    static_assert(sizeof sec_mode == 16, "the cut below is sec_mode's width");
    std::snprintf(sec_mode, sizeof sec_mode, "%.15s", mode);

    node_data **entries = static_cast<node_data **>(std::calloc(static_cast<size_t>(count_node), sizeof(node_data *)));
    if (entries == nullptr) {
        ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
        return -1;
    }
    mondra_gd.nodedata = entries;
    mondra_gd.number_of_nodes = 0;
    count_1 = sync_nodes = count_node;
    cache_init();
    ver_msg(39, "\nRetrieving data from available cluster nodes.  This could take a few minutes.");

    // Every node's exchange is started before any answer is read, the
    // class copies are made while the nodes collect, and the answers are
    // read as they come; what the run shows and keeps follows the node
    // list's order all the same.
    struct Pending {
        int fd = -1;
        bool header_sent = false;
        int why = CL_REFUSED_UNSAID;  // why the daemon refused the node
    };
    Pending *pending = new Pending[count_node];
    std::vector<std::string> reached;
    // The connections are made side by side, one thread a node (each waits
    // for its node's daemon to open the conversation); nothing but the
    // daemon calls and the writes of the header and request runs in them.
    {
        std::vector<std::thread> openers;
        std::vector<char> sent(static_cast<size_t>(count_node), 0);
        for (int i = 0; i < count_node; ++i)
            openers.emplace_back([i, pending, &sent] {
                char name[CL_NODENAME_SIZE];
                std::snprintf(name, sizeof name, "%s", node_basic[i].name);
                int fd = cl_socket(MONDRA_NODELINKD);
                if (fd >= 0 && cl_connect_why(fd, name, &pending[i].why) != 0) {
                    close(fd);
                    fd = -1;
                }
                if (fd < 0) return;
                pending[i].fd = fd;
                pending[i].header_sent = mondra_send_conn_header(fd, node_basic[i].name) == 1;
                if (pending[i].header_sent)
                    sent[static_cast<size_t>(i)] = send_data(fd, xml_global.request, xml_global.request_size) >= 0;
            });
        for (std::thread &t : openers) t.join();
        for (int i = 0; i < count_node; ++i) {
            if (!pending[i].header_sent) continue;
            note_request(pending[i].fd, sent[static_cast<size_t>(i)] != 0);
            reached.push_back(node_basic[i].name);
        }
    }
    const std::vector<pid_t> copies = start_class_copies(reached);
    std::vector<Answer> answers(static_cast<size_t>(count_node));
    for (int i = 0; i < count_node; ++i) answers[static_cast<size_t>(i)].fd = pending[i].fd;
    receive_answers(answers);
    wait_children(copies);
    int k = 0;
    for (int i = 0; i < count_node; ++i) {
        const char *configured = node_basic[i].name;
        int fd = pending[i].fd;
        if (fd < 0) {
            ver_msg(99999, "\n\n");
            const int why = pending[i].why;
            if (why == CL_CLIENT_LOGIN_REFUSED) {
                // Reached, and refused: the peer list and the subsystem are
                // not what to check; that daemon's log says why.
                char daemon_log[CL_DAEMON_LOG_PATH_SIZE];
                cl_daemon_log_path(daemon_log, sizeof daemon_log);
                ver_warning(8101,
                            "Unable to communicate with the remote node: %s.\nIts communication daemon did not take "
                            "the login of this node: the reason is in its log\n%s on node %s.\n",
                            configured, daemon_log, configured);
            } else if (why == CL_CLIENT_SINGLE_SYSTEM) {
                ver_warning(8102,
                            "Unable to communicate with the remote node: %s.\nThe communication daemon on this node "
                            "works as a single system: the cluster manager file\n%s was missing when it "
                            "started.\n",
                            configured, CL_PILOTD_PATH);
            } else {
                ver_warning(19,
                            "Unable to communicate with the remote node: %s.\nPlease check that node: %s has the "
                            "/usr/kw/sbin/cluster/etc/rhosts\nfile configured and the nodelinkdKW subsystem "
                            "running.\n",
                            configured, configured);
            }
            --count_1;
            --sync_nodes;
            continue;
        }
        // The daemon may answer with another name (an address): the entry
        // keeps the configured name, which the run directories carry.
        node_data *e = mondra_new_node_data(configured);
        if (e == nullptr) {
            ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
            for (int j = i; j < count_node; ++j)
                if (pending[j].fd >= 0) close(pending[j].fd);
            delete[] pending;
            return -1;
        }
        e->sock = fd;
        entries[k] = e;
        mondra_gd.number_of_nodes = k + 1;
        if (!pending[i].header_sent)
            ver_error(6,
                      "Unable to send security/local nodename to node %s on socket %d while sending the security "
                      "/ node information\n",
                      e->nodename, fd);
        mondra_set_global_data_index(k);
        read_answer(e, &answers[static_cast<size_t>(i)]);
        mondra_set_global_data_index(-1);
        trace("start_mondra", __LINE__, "Created thread id = %d, for node %s, using socket = %d\n", 0, e->nodename,
              fd);
        close(fd);
        e->sock = 0;
        if (k == 0) ver_msg(99999, "\n\n");
        ver_msg(7842, "\tStart data collection on node %s\n", e->nodename);
        ++k;
    }
    delete[] pending;
    if (sync_nodes == 0) return -1;
    mondra_gd.number_of_nodes = count_2 = sync_nodes;
    check_number = 0;
    ver_msg(7841, "\tData collection complete\n");
    update_node_names();
    for (int i = 0; i < mondra_gd.number_of_nodes; ++i)
        if (entries[i]->terminate == 1) {
            verlog_current_to_fail();
            ver_exit(1);
        }

    int total = 0;
    while (verification_checks[total].check_type != CHECK_TYPE_END) ++total;
    const int step = total / 10 > 0 ? total / 10 : 1;
    time_t last = 0;
    for (int r = 0; r < total; ++r) {
        if (mondra_row_runs(&verification_checks[r])) {
            if (mondra_run_row(r)) return MONDRA_RUN_RESTART;
            last = std::time(nullptr);
        }
        int passed = r + 1;
        if (passed % step == 0)
            ver_msg(7845, "\tCompleted %d percent of the verification checks\n", passed * 10 / step);
    }
    if (last == 0) last = std::time(nullptr);
    ver_logmsg(633, "\nTotal elapse time: %d second(s)\n", static_cast<int>(last - start));
    if (!discovery) {
        if (total_decr_error_counter != 0)
            ver_msg(255, "\n%d problem(s) were resolved.\n", total_decr_error_counter);
        if (current_error < 1)
            verlog_current_to_pass();
        else
            verlog_current_to_fail();
    }
    CA_deallocate_mem();
    return 0;
}

}  // namespace

extern "C" {

int start_mondra(void) {
    mondraInitGlobalData();
    trace("start_mondra", __LINE__, "CheckType MASK = %d\n", mondra_mode_mask());
    define_signal(SIGPIPE, SIG_IGN, 0);
    if (mondra_in_remote_role()) return mondra_start_remote_role();
    return verifying_run();
}

}  // extern "C"
