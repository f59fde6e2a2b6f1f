// alert_send <eventname> [start/complete [status args...]]: tells people
// about a cluster event through the first notification method that names
// it: an alphanumeric pager (TAP over a dial-up modem), a numeric pager, an
// SMS through a GSM modem, or e-mail.  The event library runs it in the
// background at the start and at the completion of an event; with the event
// name alone it sends a test notification.
//
// Statuses: 0 sent, or nothing to send; 1 usage, configuration, port or
// mail failures; otherwise the failing step's result (255 when no expected
// answer came).  Every line on standard error starts with "<progname>: ".
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "cl_vyrget.h"
#include "clalert.h"
#include "clcmd.h"
#include "orvex_classes.h"

#include "alert_send/alert_send.h"

using namespace alert;

namespace {

// The events whose last arguments name an object the message can mention.
const char *const eventlist[] = {
    "node_up", "node_up_complete", "node_up_local", "node_up_local_complete", "node_up_remote",
    "node_up_remote_complete", "node_down", "node_down_complete", "node_down_local",
    "node_down_local_complete", "node_down_remote", "node_down_remote_complete", "site_down",
    "site_down_complete", "site_down_local", "site_down_local_complete", "site_down_remote", "site_up",
    "site_up_complete", "site_up_local", "site_up_local_complete", "site_up_remote",
    "site_up_remote_complete", "network_down", "network_down_complete", "network_up",
    "network_up_complete", "swap_adapter", "swap_adapter_complete", "fail_standby", "join_standby",
};
static_assert(sizeof eventlist / sizeof eventlist[0] == 31);

// ---- The message ------------------------------------------------------------
std::string now_text() {
    std::time_t t = std::time(nullptr);
    char buf[32] = {};
    ctime_r(&t, buf);
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The first line of the file that is neither empty nor a comment; "" when
// there is none or the file cannot be read.
std::string read_template(const char *filename) {
    std::ifstream in(filename);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.size() > kTemplateMax) line.resize(kTemplateMax);
        if (line.empty() || line[0] == '#') continue;
        return line;
    }
    return "";
}

// The message text.  At most four of %d (date), %o (object), %n (node) and
// %e (event) take their values; every other '%' becomes a blank.  The text
// is built by substitution: no line of the file ever reaches a formatter.
std::string create_message(const char *filename, const std::string &eventname, const std::string &node,
                           const std::string &object, bool alpha) {
    const std::string date = now_text();
    std::string tpl = read_template(filename);
    std::string s;
    if (!tpl.empty()) {
        int subs = 0;
        for (size_t i = 0; i < tpl.size(); ++i) {
            if (tpl[i] != '%') {
                s += tpl[i];
                continue;
            }
            char next = i + 1 < tpl.size() ? tpl[i + 1] : '\0';
            const std::string *value = next == 'd' ? &date : next == 'o' ? &object : next == 'n' ? &node
                                     : next == 'e' ? &eventname : nullptr;
            if (value != nullptr && subs < 4) {
                s += *value;
                ++subs;
                ++i;
            } else {
                s += ' ';
            }
        }
    } else if (alpha) {
        s = "A " + eventname + " event occurred on " + node + " at " + date;
        if (!object.empty()) s += ", object=" + object;
    } else {
        s = "888";
    }
    if (s.size() > kMessageMax) s.resize(kMessageMax);
    return s;
}

// ---- The run ----------------------------------------------------------------
bool in_eventlist(const std::string &name) {
    for (const char *e : eventlist)
        if (name == e) return true;
    return false;
}

// The adapter label of an address; the address itself when no adapter has it.
std::string label_of(const std::string &address, const ORVEXadapter *adapters, int count) {
    std::string out = address;
    for (int i = 0; i < count; ++i)
        if (address == clcmd::text_of(adapters[i].identifier)) out = clcmd::text_of(adapters[i].ip_label);
    return out;
}

template <typename T>
struct VyrList {
    char *raw = nullptr;
    int count = 0;
    bool failed() const { return raw == reinterpret_cast<char *>(-1); }
    const T *objects() const { return failed() || raw == nullptr ? nullptr : reinterpret_cast<const T *>(raw); }
    ~VyrList() {
        if (raw != nullptr && !failed()) std::free(raw);
    }
};

template <typename T>
void read_class(VyrList<T> &list, const char *name, const std::string &criteria) {
    list.raw = vyrget(const_cast<char *>(name), const_cast<char *>(criteria.c_str()), &list.count);
}

int finish(int rc, const std::string &local, const std::string &event) {
    if (devfd >= 0 || !lock_path.empty()) open_close_port(nullptr, 0, false);
    if (rc == 0) _fprintf(stderr, "%s: Message was sent successfully, event - %s\n", local.c_str(), event.c_str());
    else _fprintf(stderr, "%s: Message was NOT sent, event - %s\n", local.c_str(), event.c_str());
    _fprintf(stderr, "alert_send exited with the return code = %d\n", rc);
    return rc;
}

int run(clcmd::Command &cmd) {
    progname = cmd.progname();
    std::vector<std::string> argv;  // argv[0] the program, as on the command line
    argv.push_back(progname);
    for (const std::string &a : cmd.operands()) argv.push_back(a);
    if (!cmd.options().empty() || argv.size() < 2) {
        _fprintf(stderr, "alert_send <eventname> [start/complete]\n");
        return 1;
    }
    const size_t argc = argv.size();
    const bool test_mode = argc == 2;
    if (!test_mode && argv[2] != "complete") return 0;
    const std::string &eventname = argv[1];

    const char *dir = test_mode ? CL_DEFAULT_VYRDIR : CL_ACTIVE_VYRDIR;
    if (!clcmd::select_repository(dir)) {
        _fprintf(stderr, "Cannot set VYR path to %s\n", dir);
        return 1;
    }
    if (test_mode) {
        VyrList<ORVEXcluster> cluster;
        read_class(cluster, "ORVEXcluster", "");
        if (cluster.objects() == nullptr || cluster.count < 1) return 1;
        std::string node = clcmd::text_of(cluster.objects()[0].nodename);
        setenv("LOCALNODENAME", node.c_str(), 1);
        setenv("POST_EVENT_MEMBERSHIP", node.c_str(), 1);
    }

    const char *local_env = getenv("LOCALNODENAME");
    if (local_env == nullptr) {
        _fprintf(stderr, "Cannot get local nodename\n");
        return 1;
    }
    const std::string local = local_env;
    VyrList<ORVEXadapter> adapters;
    read_class(adapters, "ORVEXadapter", "");
    if (adapters.failed()) return 1;

    // The object the message names.
    const std::string &last = argv[argc - 1];
    const std::string &before = argv[argc - 2];
    std::string object;
    if (in_eventlist(eventname)) {
        const ORVEXadapter *ad = adapters.objects();
        if (eventname == "swap_adapter" || eventname == "swap_adapter_complete") {
            object = test_mode ? "label_1->label_2"
                               : label_of(last, ad, adapters.count) + "->" + label_of(before, ad, adapters.count);
        } else if (test_mode) {
            if (eventname == "fail_standby" || eventname == "join_standby") object = "label_1";
            else if (eventname.rfind("node", 0) == 0) object = "node_1";
            else if (eventname.rfind("site", 0) == 0) object = "site_1";
            else if (eventname.rfind("network", 0) == 0) object = "network_1";
        } else {
            std::string l = last;
            if (eventname == "fail_standby" || eventname == "join_standby") l = label_of(last, ad, adapters.count);
            if (eventname.find("local") != std::string::npos) object = local;
            else if (eventname.rfind("node_down", 0) == 0) object = before;
            else object = l;
        }
        if (object.size() > kObjectMax) object.resize(kObjectMax);
    }

    // The method: the first, in database order, whose events hold this one.
    VyrList<ORVEXpager> methods;
    read_class(methods, "ORVEXpager", "");
    if (methods.failed()) {
        _fprintf(stderr, "Cannot vyrget %s, Error = %d\n", "ORVEXpager", vyrerrno);
        return 1;
    }
    const ORVEXpager *method = nullptr;
    for (int i = 0; i < methods.count && method == nullptr; ++i)
        for (const std::string &e : split_blanks(clcmd::text_of(methods.objects()[i].eventname).c_str()))
            if (e == eventname) {
                method = &methods.objects()[i];
                break;
            }
    if (method == nullptr) {
        // A node whose active directory holds no method at all (configured
        // by hand, never synchronised) would otherwise stay silent about an
        // event whose notify list names this program.
        if (methods.count == 0)
            _fprintf(stderr, "The configuration directory %s holds no notification method: nothing was sent for "
                             "event %s\n",
                     dir, eventname.c_str());
        return 0;
    }

    // The sender: this node, unless a node ahead of it in the method's list
    // is a member after the event.
    std::vector<std::string> nodes = fill_arr(clcmd::text_of(method->nodename).c_str());
    if (nodes.empty()) {
        _fprintf(stderr, "No nodes defined for paging method %s\n", clcmd::text_of(method->methodname).c_str());
        return 1;
    }
    size_t pos = 0;
    while (pos < nodes.size() && nodes[pos] != local) ++pos;
    if (pos == nodes.size()) return 0;
    if (pos > 0) {
        const char *members = getenv("POST_EVENT_MEMBERSHIP");
        if (members == nullptr) {
            _fprintf(stderr, "The variable POST_EVENT_MEMBERSHIP is not defined\n");
            return 1;
        }
        for (const std::string &m : fill_arr(members))
            for (size_t k = 0; k < pos; ++k)
                if (nodes[k] == m) return 0;
    }

    // The port and the way of sending.
    VyrList<ORVEXport> ports;
    read_class(ports, "ORVEXport", vyr::crit_equal("node", local));
    if (ports.failed()) {
        _fprintf(stderr, "Cannot vyrget %s, Error = %d", "ORVEXport", vyrerrno);
        return 1;
    }
    const std::string dialnum = clcmd::text_of(method->dialnum);
    const bool email = dialnum.find('@') != std::string::npos;
    const bool gsm = !email && dialnum.find('#') != std::string::npos;
    std::string number, pagerid;
    // Stored by another writer or another node: a CR in a number ends the
    // modem's dial command and starts one of the number's own, so a number
    // with a control character is never dialled (nor the port taken).  An
    // address is refused by the mail path, with its own message.
    if (!email && clalert::number_has_control(dialnum)) {
        _fprintf(stderr, "The number of method %s holds a control character: nothing was sent\n",
                 clcmd::text_of(method->methodname).c_str());
        return finish(1, local, eventname);
    }
    if (!email) {
        if (ports.objects() == nullptr || ports.count < 1) {
            _fprintf(stderr, "Port was not defined for node %s\n", local.c_str());
            return 1;
        }
        std::string path = CL_TTY_DEV_PREFIX + clcmd::text_of(ports.objects()[0].tty);
        if (open_close_port(path.c_str(), method->retrycnt, gsm) < 0) {
            _fprintf(stderr, "Cannot open tty %s\n", path.c_str());
            return 1;
        }
        size_t semi = dialnum.find(';');
        number = dialnum.substr(0, semi);
        if (semi != std::string::npos) pagerid = dialnum.substr(semi + 1);
    }
    const std::string message = create_message(clcmd::text_of(method->filename).c_str(), eventname, local, object,
                                                !pagerid.empty());

    // The attempts.  A retry count below 1 makes none: the result stays -1.
    int rc = -1;
    for (int attempt = 0; attempt < method->retrycnt; ++attempt) {
        if (email) {
            rc = send_mail(dialnum.substr(0, 126), message);
            if (rc == 0) return 0;
            break;
        }
        if (gsm) {
            rc = send_sms(dialnum, message);
            break;
        }
        if ((rc = sendrec("AT\r", 3, 0, 3, init_replies, true)) != 0) {
            _fprintf(stderr, "Modem is not answering\n");
            break;
        }
        sleep(1);
        if (pagerid.empty()) {
            rc = send_numeric(number, message, method->timeout);
            if (rc == 0) break;
            continue;
        }
        if ((rc = sendrec("ATD" + number + "\r", method->timeout, 0, method->retrycnt, connect_replies, false)) != 0) {
            _fprintf(stderr, "Connection Error\n");
            break;
        }
        sleep(1);
        rc = send_TAP(pagerid, message);
        reset_modem();
        if (rc == 0) break;
        sleep(1);
    }
    return finish(rc, local, eventname);
}

void print_usage(const char *) { _fprintf(stderr, "alert_send <eventname> [start/complete]\n"); }

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alert_send", run}},
    .purpose = "Tells people about a cluster event through the first notification method that names it.",
    .options = "",
    .repository = clcmd::kRepoSelected,
    .usage = {},
    .usage_status = 1,
    .print_usage = print_usage,
})
