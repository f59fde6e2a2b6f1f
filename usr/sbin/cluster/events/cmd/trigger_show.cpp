// trigger_show [-i nodeName] [-c] [-h] [-s] [-o vyrdir] [-f 'fields..']
//   [eventname ...]
// Lists event definitions, in columns or (-c) colon-separated, the fields
// named by -f (default name, cmd, desc).  The menus and alerttrigger_show
// read its output.  The directory is the other event commands' (-o, VYRDIR,
// "/etc/kw/objrepos").
// Statuses: 0, also when a named event does not exist; 1 usage, set-up and
// read failures, an unknown field; the event library's code when the first
// read fails with one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "clevcmd.h"

namespace {

using clevcmd::elabel;

// The fields by index, and their header texts (set 1, message 12 + index).
const char *const event[] = {"name", "desc", "setno",  "msgno", "catalog", "cmd",
                             "notify", "pre", "post", "recv",   "count",   nullptr};
const char *const header[] = {"Event name",
                              "Event description",
                              "NLS description set number",
                              "NLS description message number",
                              "NLS description catalog file",
                              "Event command",
                              "Event notify command",
                              "Pre event command",
                              "Post event command",
                              "Event recovery command",
                              "Recovery count",
                              nullptr};
constexpr int kFields = 11;
enum { kName, kDesc, kSetno, kMsgno, kCatalog, kCmd, kNotify, kPre, kPost, kRecv, kCount };

const char *header_text(int index) { return elabel(1, 12 + index, header[index]); }

// The index of a field name in `event`, or -1.
int get_index(const std::string &field) {
    for (int i = 0; event[i] != nullptr; ++i)
        if (field == event[i]) return i;
    return -1;
}

// Orders events by name, then object id.
int evcmp(const void *a, const void *b) { return clevcmp(a, b); }

// Column widths: the longest value of each text field as shown (the
// stored description), 3 for the numbers, raised to the header's length with the
// header; then the gap of 2.
std::vector<size_t> get_maxlen(const ORVEXevent *events, bool header_flag, int count) {
    std::vector<size_t> maxlen(kFields, 0);
    for (int i = 0; i < count; ++i) {
        const ORVEXevent &e = events[i];
        const std::pair<int, const char *> texts[] = {{kName, e.name},     {kDesc, e.desc}, {kCatalog, e.catalog},
                                                      {kCmd, e.cmd},       {kNotify, e.notify}, {kPre, e.pre},
                                                      {kPost, e.post},     {kRecv, e.recv}};
        for (const auto &[index, text] : texts) maxlen[index] = std::max(maxlen[index], clcmd::shown(text).size());
    }
    maxlen[kSetno] = maxlen[kMsgno] = maxlen[kCount] = 3;
    if (header_flag)
        for (int i = 0; i < kFields; ++i) maxlen[i] = std::max(maxlen[i], std::strlen(header_text(i)));
    for (size_t &w : maxlen) w += 2;
    return maxlen;
}

// With -s, every colon of a command list becomes "#!:" (empty pieces
// dropped); the whole text, however long it grows.
std::string conv_str(const char *text, bool escape) {
    if (!escape) return text;
    std::string out;
    for (const char *p = text; *p != '\0';) {
        const char *end = std::strchr(p, ':');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            if (!out.empty()) out += "#!:";
            out.append(p, n);
        }
        p += n;
        if (*p == ':') ++p;
    }
    return out;
}

// A field as printed.  The texts are stored by other commands and by
// other nodes (trigger_create -i): their control characters are escaped.
std::string raw_value_of(const ORVEXevent &e, int field, bool colon, bool escape) {
    switch (field) {
        case kName: return e.name;
        case kDesc: {
            char *desc = const_cast<char *>(e.desc);
            return catgets(get_catd(e.catalog), e.setno, e.msgno, desc);
        }
        case kSetno: return std::to_string(e.setno);
        case kMsgno: return std::to_string(e.msgno);
        case kCatalog: return e.catalog;
        case kCmd: return e.cmd;
        case kNotify: return conv_str(e.notify, colon && escape);
        case kPre: return conv_str(e.pre, colon && escape);
        case kPost: return conv_str(e.post, colon && escape);
        case kRecv: return conv_str(e.recv, colon && escape);
        default: return std::to_string(e.count);
    }
}

std::string value_of(const ORVEXevent &e, int field, bool colon, bool escape) {
    return clcmd::shown(raw_value_of(e, field, colon, escape));
}

struct Show {
    std::vector<int> fields;
    std::vector<size_t> maxlen;
    bool colon = false, headed = false, escape = false;
    bool header_done = false;

    void print_header() {
        if (header_done || !headed) return;
        header_done = true;
        std::string line;
        if (colon) {
            line = "#";
            for (size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? ":" : "") + std::string(event[fields[i]]);
        } else {
            for (int f : fields) line += padded(header_text(f), f);
        }
        std::printf("%s\n", line.c_str());
    }
    std::string padded(const std::string &text, int field) const {
        std::string out = text;
        if (out.size() < maxlen[field]) out.append(maxlen[field] - out.size(), ' ');
        return out;
    }
    void print(const ORVEXevent &e) {
        print_header();
        std::string line;
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string v = value_of(e, fields[i], colon, escape);
            if (colon)
                line += (i > 0 ? ":" : "") + v;
            else
                line += padded(v, fields[i]);
        }
        std::printf("%s\n", line.c_str());
    }
};

int run(clcmd::Command &cmd) {
    clevcmd::EventOptions e;
    Show show;
    const char *field_list = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'c': show.colon = show.headed = true; break;
            case 'h': show.headed = true; break;
            case 's': show.escape = true; break;
            case 'f': field_list = o.arg; break;
            case 'i':
            case 'o': e.take(o); break;
            default: return cmd.usage();
        }
    }
    gvyr_t handle = nullptr;
    if (int status = clevcmd::setup(cmd, e, &handle); status != 0) return status;
    char *prog = const_cast<char *>(cmd.progname());

    int count = 0;
    vyrerrno = 0;
    gvyrerrno = 0;
    ORVEXevent *all = clev_get(handle, const_cast<char *>(""), &count);
    if (all == nullptr) {
        if (clev_errno != 0) {
            clev_perror(prog);
            return clev_errno;
        }
        if (clev_read_failed(clevcmd::where(cmd, e), handle, "\n\n") != 0) return clcmd::kInvalid;
        return clcmd::kOk;
    }
    std::qsort(all, static_cast<size_t>(count), sizeof *all, evcmp);
    show.maxlen = get_maxlen(all, show.headed, count);

    if (field_list != nullptr) {
        if (field_list[0] == '\0') return clcmd::kOk;
        std::istringstream words(field_list);
        for (std::string word; words >> word;) {
            int index = get_index(word);
            if (index < 0) {
                clcmd::say(stderr, CL_EVENTS_CAT, 1, 11, "%s is not a recognized field of event\n", word.c_str());
                std::free(all);
                return clcmd::kInvalid;
            }
            show.fields.push_back(index);
        }
        if (show.fields.empty()) return clcmd::kOk;
    } else {
        show.fields = {kName, kCmd, kDesc};
    }

    if (cmd.operands().empty()) {
        for (int i = 0; i < count; ++i) show.print(all[i]);
    } else {
        for (const std::string &name : cmd.operands()) {
            ORVEXevent *one = clev_get(handle, const_cast<char *>(name.c_str()), nullptr);
            if (one == nullptr) {
                clev_perror(const_cast<char *>(name.c_str()));
                continue;
            }
            show.print(*one);
            std::free(one);
        }
    }
    std::free(all);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"trigger_show", run}},
    .purpose = "Lists the events.",
    .options = "i:cf:ho:s",
    .repository = clcmd::kRepoSelected,
    .usage = {nullptr, 0, 0, "Usage: %s [-i nodeName] [-c] [-h] [-o vyrdir] [-f 'fields..'] eventname..\n"},
    .usage_status = clcmd::kInvalid,
})
