// The writers of the four document shapes and the byte transport.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_timebase.h"
#include "cluster_paths.h"
#include "fsutil.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_remote.h"
#include "mondra_services.h"
#include "mondra_xml.h"

namespace {

// printf into a std::string.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass measures, the second fills a string of that size. The first pass
// uses up its argument list, so the second needs the copy. A formatting error gives an empty
// string.
std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// Raw content never begins with whitespace: writers drop it and count
// without it.
size_t leading_space(const char *p, size_t n) {
    // p may be null when n is 0, because the length is tested before the byte is read.
    size_t k = 0;
    while (k < n && (p[k] == ' ' || p[k] == '\t' || p[k] == '\n')) ++k;
    return k;
}

// Callers take the size attribute from the returned string, so the count matches the bytes that
// follow the whitespace the tokenizer skips. Null becomes an empty string.
std::string content(const char *text) {
    if (text == nullptr) return std::string();
    size_t n = std::strlen(text);
    size_t k = leading_space(text, n);
    return std::string(text + k, n - k);
}

int send_text(int fd, const std::string &s) { return send_data(fd, s.data(), static_cast<int>(s.size())); }

// Keeps an attribute value on one line: "disk\nfull" becomes "disk", and null becomes empty.
std::string cut_at_newline(const char *text) {
    std::string s = text ? text : "";
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

}  // namespace

extern "C" {

// Returns 0 once everything is sent and -1 otherwise, when part of the data may already be out.
// The time limit applies to each wait, not to the whole transfer, so a slow reader that keeps
// taking bytes is not cut off.
int send_data(int sock, const char *bytes, int size) {
    size_t left = size > 0 ? static_cast<size_t>(size) : 0;
    // poll counts in milliseconds, so the seconds are multiplied and the microseconds divided by
    // 1000.
    const int wait_ms = MONDRA_XML_WAIT_SECONDS * 1000 + MONDRA_XML_WAIT_USECONDS / 1000;
    while (left > 0) {
        // A reader that shuts the connection while its buffer is full (a
        // daemon giving up a conversation it never read) shows only as
        // POLLHUP, never as room to write: poll reports it, and the write
        // then fails at once.
        pollfd p{sock, POLLOUT, 0};
        int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) std::perror("send select");
        // 0 is the timeout, which fails like an error but without a message.
        if (r <= 0) return -1;
        size_t n = left < MONDRA_XML_WRITE_CHUNK ? left : MONDRA_XML_WRITE_CHUNK;
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE would end the process by default.
        ssize_t k = send(sock, bytes, n, MSG_NOSIGNAL);
        // send works on sockets alone; for a pipe or a file the same bytes go through write.
        if (k < 0 && errno == ENOTSOCK) k = write(sock, bytes, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return -1;
        // A partial send moves the pointer on, and the next round waits for room again.
        bytes += k;
        left -= static_cast<size_t>(k);
    }
    return 0;
}

// Builds the colon-separated list of collectors needed by the requested checks. Marking the
// identifiers first removes duplicates and puts them in ascending order. Returns 0 when the list
// does not fit, and the buffer may then hold only its beginning.
int getRequest_required_collectors(char *buffer, int max_buffer_size, int c_type) {
    bool marked[MONDRA_XML_MAX_COLLECTOR_ID + 1] = {};
    for (const verification_check_struct *row = verification_checks; row->check_type != CHECK_TYPE_END; ++row) {
        if (!mondra_row_requested(row, c_type)) continue;
        for (int id : row->collector_identifiers)
            if (id >= 1 && id <= MONDRA_XML_MAX_COLLECTOR_ID) marked[id] = true;
    }
    if (buffer == nullptr || max_buffer_size <= 0) return 0;
    buffer[0] = '\0';
    size_t len = 0;
    for (int id = 1; id <= MONDRA_XML_MAX_COLLECTOR_ID; ++id) {
        if (!marked[id]) continue;
        // Room for the identifier, its separator and the final ":".
        if (len + static_cast<size_t>(id / 10) + 3 >= static_cast<size_t>(max_buffer_size)) return 0;
        // The separator goes before every identifier but the first. Identifiers 3 and 12 give "3",
        // then "3:12", and the closing step makes it "3:12:". With nothing marked the list is just
        // ":".
        len += static_cast<size_t>(
            std::snprintf(buffer + len, static_cast<size_t>(max_buffer_size) - len, len ? ":%d" : "%d", id));
    }
    // Two bytes are still needed, the closing colon and the terminator.
    if (len + 2 > static_cast<size_t>(max_buffer_size)) return 0;
    buffer[len++] = ':';
    buffer[len] = '\0';
    return 1;
}

// Goes from enabled checks to their collectors and from those to the classes they read, then
// writes each class file once, in ascending order of class. The caller frees *out_buffer; it is
// allocated even when no class is needed.
int getRequest_required_vyrs(char **out_buffer, int *out_size, int c_type) {
    bool seen[MONDRA_XML_MAX_COLLECTOR_ID + 1] = {};
    bool classes[MONDRA_VYR_MAP_ROWS + 1] = {};
    for (const verification_check_struct *row = verification_checks; row->check_type != CHECK_TYPE_END; ++row) {
        if (!mondra_row_enabled(row) || !mondra_type_fits_mask(row->check_type, c_type)) continue;
        for (int id : row->collector_identifiers) {
            // The first 0, or an identifier above the range, ends a row's list, while negative
            // ones are passed over.
            if (id == 0 || id > MONDRA_XML_MAX_COLLECTOR_ID) break;
            // A collector shared by several checks is looked up once.
            if (id < 0 || seen[id]) continue;
            seen[id] = true;
            int c = get_collector_index(id);
            if (c < 0) continue;
            for (int v : mondra_collectors[c].ha_vyrs) {
                if (v == 0) break;
                if (v >= 1 && v <= MONDRA_VYR_MAP_ROWS) classes[v] = true;
            }
        }
    }
    // The classes the checks read: the run's configuration directory.
    const char *dir = HAvyrdir ? HAvyrdir : CL_DEFAULT_VYRDIR;
    std::string out;
    for (int v = 1; v <= MONDRA_VYR_MAP_ROWS; ++v) {
        if (!classes[v]) continue;
        int at = get_vyr_map_index(v);
        if (at < 0) continue;
        std::string path = std::string(dir) + "/" + vyr_id_map[at].name;
        char *bytes = nullptr;
        int size = 0;
        if (!load_filecmd(path.c_str(), &bytes, &size, COLLECTOR_TYPE_FILE)) {
            trace("getRequest_required_vyrs", __LINE__, "Error loading VYR %d Index: %d\n", v, at);
            // A class that cannot be loaded is still sent, as an empty element, so the request
            // names it and goes on with the others.
            size = 0;
        }
        out += fmt("<vyr name=\"%s\" size=\"%d\">\n", vyr_id_map[at].name, size);
        // Appends by length, so a zero byte inside a class file does not cut it.
        if (size > 0) out.append(bytes, static_cast<size_t>(size));
        out += "\n</vyr>\n\n\n";
        std::free(bytes);
        trace("getRequest_required_vyrs", __LINE__, "Total size of all vyrs + xml data: %d\n",
              static_cast<int>(out.size()));
    }
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    if (copy == nullptr) outOfMemory(static_cast<unsigned>(out.size() + 1), __FILE__, __LINE__);
    std::memcpy(copy, out.data(), out.size());
    copy[out.size()] = '\0';
    *out_buffer = copy;
    *out_size = static_cast<int>(out.size());
    return 1;
}

// Puts the whole request together in memory and stores it in xml_global for sending. On 0 the
// previous request is left as it was, because the old buffer is released only after every check
// has passed.
int generate_xml_request(int c_type) {
    char list[MONDRA_XML_LIST_MAX];
    if (!getRequest_required_collectors(list, sizeof list, c_type)) return 0;
    const char *logdir = get_mondraify_logpath() ? get_mondraify_logpath() : MONDRA_DEFAULT_LOG_DIR;
    std::string head =
        fmt("<mondra:request>\n\t<version trace=\"%d\" major=\"%d\" minor=\"%d\"></version>\n\t<collectors "
            "size=\"%d\">\n%s\n</collectors>\n<log path=\"%s\">\n</log>\n",
            global_trace, MONDRA_XML_VERSION_MAJOR, MONDRA_XML_VERSION_MINOR, static_cast<int>(std::strlen(list)),
            list, logdir);
    if (head.size() >= MONDRA_XML_LIST_MAX) return 0;  // a cut head would name another directory
    char *classes = nullptr;
    int classes_size = 0;
    // Runs after the length test on the head, so no class file is loaded for a request that will
    // be refused.
    getRequest_required_vyrs(&classes, &classes_size, c_type);
    std::string request = head;
    request.append(classes, static_cast<size_t>(classes_size));
    request += "\n\n</mondra:request>\n";
    std::free(classes);
    std::free(xml_global.request);
    xml_global.request = static_cast<char *>(std::malloc(request.size() + 1));
    if (xml_global.request == nullptr) outOfMemory(static_cast<unsigned>(request.size() + 1), __FILE__, __LINE__);
    // The copy includes the terminator, but request_size does not count it.
    std::memcpy(xml_global.request, request.data(), request.size() + 1);
    xml_global.request_size = static_cast<int>(request.size());
    // The debug copy is a side product: failing to open or write it does not change the result.
    if (global_debug) {
        std::string path = std::string(MONDRA_DEFAULT_LOG_DIR) + "/" + MONDRA_REQUEST_COPY_FILE;
        int fd = mondra_fs::open_private_file(path, 0600);
        if (fd >= 0) {
            if (write(fd, request.data(), request.size()) < 0) std::perror("ERROR: write()");
            close(fd);
        }
    }
    return 1;
}

// Returns an allocated string that the caller frees. It is empty when there are no arguments, and
// null when they cannot be sent, so the two cases must be told apart.
char *CA_pack_toXML(const char *elementName, const char *indent) {
    std::string out;
    for (int i = 0; i < ca_packed_data_counter; ++i) {
        const CA_packed_data_struct *p = ca_packed_data ? ca_packed_data[i] : nullptr;
        if (p == nullptr) continue;
        // Missing data gives n = 0, so neither the whitespace scan nor the bracket test touches
        // the null pointer.
        size_t n = p->size > 0 && p->data ? static_cast<size_t>(p->size) : 0;
        size_t k = leading_space(p->data, n);
        if (k < n && p->data[k] == '<') {
            std::fprintf(stderr, "ERROR: corrective action argument %d begins with '<' and cannot be sent.\n",
                         p->identifier);
            return nullptr;
        }
        // The size counts what is left after the leading whitespace: five bytes holding two blanks
        // and "abc" give k = 2 and size 3.
        out += fmt("%s<%s id=\"%d\" size=\"%d\">\n", indent, elementName, p->identifier, static_cast<int>(n - k));
        out.append(p->data ? p->data + k : "", n - k);
        out += fmt("\n</%s>\n", elementName);
    }
    if (out.size() >= MONDRA_XML_LIST_MAX) {
        std::fputs("ERROR: corrective action arguments too long.\n", stderr);
        return nullptr;
    }
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    if (copy == nullptr) outOfMemory(static_cast<unsigned>(out.size() + 1), __FILE__, __LINE__);
    std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

// Wraps the packed arguments in a complete request. The caller frees the result; null means the
// arguments were refused or the request grew too long.
char *generate_CA_xml_request(unsigned int corrective_action_id) {
    char *pack = CA_pack_toXML("pack", "\t\t");
    if (pack == nullptr) return nullptr;
    std::string out =
        fmt("<mondra:request>\n\t<version trace=\"%d\" major=\"%d\" minor=\"%d\"></version>\n\t<correctiveAction "
            "id=\"%d\">\n",
            global_trace, MONDRA_XML_VERSION_MAJOR, MONDRA_XML_VERSION_MINOR, static_cast<int>(corrective_action_id));
    out += pack;
    out += "\n\t</correctiveAction>\n</mondra:request>\n";
    std::free(pack);
    // Tested again because arguments that passed the limit in CA_pack_toXML may exceed it once the
    // head and tail are added.
    if (out.size() >= MONDRA_XML_LIST_MAX) {
        std::fputs("ERROR: corrective action arguments too long.\n", stderr);
        return nullptr;
    }
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    if (copy == nullptr) outOfMemory(static_cast<unsigned>(out.size() + 1), __FILE__, __LINE__);
    std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

// Returns 1 when sent and 0 on failure, the reverse of send_data. A failure part-way leaves an
// unfinished element on the connection.
int send_MondraData(int fd, xml_MondraData *r) {
    size_t n = r->size > 0 && r->data ? static_cast<size_t>(r->size) : 0;
    size_t k = leading_space(r->data, n);
    if (k < n && r->data[k] == '<') {
        // Markup at the start would be read as a tag: the element goes out
        // empty and says why.
        k = n;
        // Has to happen before the tail is built, since the errors recorded in r are written
        // there, after the data.
        mondra_collector_error(r, MONDRA_XML_MARKUP_MSG, MONDRA_XML_MARKUP_MSG_ID);
    }
    char when[64] = "";
    clTime(when);
    // The size must equal the bytes sent next, n - k, or the receiver would take markup for data.
    // The description is an attribute value and is cut to its first line.
    std::string head = fmt("\nDate: %s\n\t<MondraData index=\"%d\" description=\"%s\">\n\t<data size=\"%d\">", when,
                           r->index, cut_at_newline(r->description).c_str(), static_cast<int>(n - k));
    if (send_text(fd, head) != 0) return 0;
    if (n - k > 0) {
        int rc = send_data(fd, r->data + k, static_cast<int>(n - k));
        if (rc != 0) {
            trace("send_MondraData", __LINE__, "Unable to write data to socket via send_data rc = %d\n", rc);
            return 0;
        }
    }
    std::string tail = "</data>\n\n";
    // The messages are collected into one string and sent together with the closing tag.
    for (int i = 0; i < r->nErrors; ++i) {
        std::string t = content(r->errors[i]->message);
        tail += fmt("<errors msgcat_id=\"%d\" size=\"%d\">%s</errors>", r->errors[i]->msgcat_id,
                    static_cast<int>(t.size()), t.c_str());
    }
    for (int i = 0; i < r->nWarnings; ++i) {
        std::string t = content(r->warnings[i]->message);
        tail += fmt("<warnings msgcat_id=\"%d\" size=\"%d\">%s</warnings>", r->warnings[i]->msgcat_id,
                    static_cast<int>(t.size()), t.c_str());
    }
    tail += "</MondraData>\n";
    return send_text(fd, tail) == 0 ? 1 : 0;
}

// Answers a request with any daemon error first and the collector results after it, then drops the
// collector list, whether or not sending worked. Without a list nothing is sent and the result is
// 1, so a second call does not repeat the answer.
int send_xml_response(int fd) {
    if (xml_global.collectors == nullptr) {
        mondra_remove_shipped_classes();
        return 1;
    }
    int ok = 1;
    if (send_text(fd, fmt("<mondra:response>\n\t<version major=\"%d\" minor=\"%d\"></version>\n",
                          MONDRA_XML_VERSION_MAJOR, MONDRA_XML_VERSION_MINOR)) != 0) {
        ok = 0;
    } else {
        const mondra_collect_message *e = mondra_daemon_error_record();
        if (e->msgcat_id != 0 || e->message != nullptr) {
            std::string f = content(e->message);
            std::string s = fmt("\t<error msgcat_id=\"%d\">\n<format size=\"%d\">%s</format>\n", e->msgcat_id,
                                static_cast<int>(f.size()), f.c_str());
            // Stops at the first null parameter, in step with the way mondra_daemon_error stores
            // them.
            for (int i = 0; i < e->nParameters && i < MONDRA_MSG_PARAMETERS && e->parameter[i]; ++i) {
                std::string p = content(e->parameter[i]);
                s += fmt("<parameter size=\"%d\">%s\n</parameter>\n", static_cast<int>(p.size()), p.c_str());
            }
            s += "</error>\n";
            if (send_text(fd, s) != 0) ok = 0;
        }
        // After a failed send the collectors are not run, as their output could not be delivered,
        // but the closing tag is still attempted.
        if (ok && collector_run(fd) != 1) ok = 0;
        if (send_text(fd, "\n\n</mondra:response>\n") != 0) ok = 0;
    }
    std::free(xml_global.collectors->list);
    std::free(xml_global.collectors);
    // Cleared so that the next call does not use the freed list.
    xml_global.collectors = nullptr;
    mondra_remove_shipped_classes();
    return ok;
}

// Sends the messages logged by a corrective action, one element and one send per message, in the
// order they were logged. The log is only read here; its entries are not freed.
int send_ca_xml_response(int fd) {
    int rc = send_text(fd, fmt("<mondra:response>\n\t<version trace=\"%d\" major=\"%d\" minor=\"%d\"></version>\n",
                               global_trace, MONDRA_XML_VERSION_MAJOR, MONDRA_XML_VERSION_MINOR));
    for (int i = 0; i < global_xml_log_counter && global_xml_log; ++i) {
        const xml_log_message_struct *m = global_xml_log[i];
        if (m == nullptr) continue;
        std::string f = content(m->format);
        std::string s = fmt("<camsg msg_type=\"%d\" msgcat_id=\"%d\">\n<format size=\"%d\">%s</format>\n",
                            static_cast<int>(m->msg_type), m->msg_id, static_cast<int>(f.size()), f.c_str());
        const char *ps[MONDRA_XML_CA_MSG_PARAMS] = {m->p_1, m->p_2, m->p_3, m->p_4};
        for (const char *p : ps) {
            // A null is skipped and does not end the list, so later parameters move up: with p_1
            // null and p_2 set, the receiver sees p_2's text as the first parameter.
            if (p == nullptr) continue;
            std::string t = content(p);
            s += fmt("\t<parameter size=\"%d\">%s</parameter>\n", static_cast<int>(t.size()), t.c_str());
        }
        s += "</camsg>\n";
        rc = send_text(fd, s);
    }
    rc = send_text(fd, "</mondra:response>\n");
    return rc;
}

}  // extern "C"
