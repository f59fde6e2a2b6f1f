// Outside verification scripts: their output lines become messages.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log_text.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_script.h"

// Runs an outside command and turns each line it prints into a message of the matching kind. The
// parser splits a line into kind, message number, quoted format and up to ten words, and records
// how many fields it found. ver_log_script uses that count to tell a usable line from a malformed
// one, then escapes the words, expands the format and passes the text on.
ScriptLine mondra_parse_script_line(const char *line) {
    ScriptLine out;
    if (line == nullptr) return out;
    char kind[4] = "";
    char format[MONDRA_SCRIPT_FORMAT] = "";
    char w[MONDRA_SCRIPT_WORDS][MONDRA_SCRIPT_WORD] = {};
    int id = 0;
    // The widths leave one byte for the terminator and must stay in step with the array sizes: %3s
    // fills kind[4]. The line ERR 12 "No disk %s" hdisk1 gives four fields.
    int n = std::sscanf(line,
                        "%3s %5d \"%1023[^\"]\" %255s %255s %255s %255s %255s %255s %255s %255s %255s %255s",
                        kind, &id, format, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
    // sscanf gives a negative result for a blank line, which is counted as zero fields.
    out.fields = n < 0 ? 0 : n;
    if (out.fields >= 1) out.kind = kind;
    if (out.fields >= 2) out.msg_id = id;
    if (out.fields >= 3) {
        out.format = format;
        // A script writes a newline as backslash and n. Both the pair and its replacement, a space
        // and a real newline, are two characters long, so the search resumes just past the
        // replacement.
        for (size_t at = 0; (at = out.format.find("\\n", at)) != std::string::npos; at += 2)
            out.format.replace(at, 2, " \n");
    }
    // The first three fields are not words, so five fields give w[0] and w[1].
    for (int i = 0; i + 3 < out.fields; ++i) out.words.emplace_back(w[i]);
    return out;
}

// Returns -1 only if the command could not be started. The script's own exit status does not
// affect the result.
extern "C" int ver_log_script(const char *command) {
    FILE *p = popen(command, "r");
    if (p == nullptr) return -1;
    char buf[MONDRA_SCRIPT_LINE];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        ScriptLine l = mondra_parse_script_line(buf);
        if (global_debug)
            std::fprintf(stderr, "msgcat_id = %d\nmsg_format = %s\narg[0] = %s\narg[1] = %s\n", l.msg_id,
                         l.format.c_str(), l.words.size() > 0 ? l.words[0].c_str() : "",
                         l.words.size() > 1 ? l.words[1].c_str() : "");
        // Without kind, number and format there is nothing to report. A malformed line ends the
        // reading, whereas a complete line of unknown kind is merely skipped further down.
        if (l.fields < 3) {
            ver_error(12, "%1$s: internal error\nBad message format from external verification script %2$s\n",
                      "ver_log_script", command);
            break;
        }
        MsgKind kind;
        if (l.kind == "ERR")
            kind = MsgKind::error;
        else if (l.kind == "WAR")
            kind = MsgKind::warning;
        else if (l.kind == "LOG")
            kind = MsgKind::log;
        else if (l.kind == "MSG")
            kind = MsgKind::info;
        else
            continue;
        // The format comes from an outside program: only "%s" conversions
        // naming given words are honoured, anything else is shown as text;
        // the words are values, escaped as a screen shows them.
        std::string text;
        std::vector<std::string> used, words;
        for (const std::string &w : l.words) words.push_back(logtext::shown(w.c_str()));
        mondra_expand_s_format(l.format, words, &text, &used);
        ver_message_text(kind, l.msg_id, text, used);
    }
    pclose(p);
    return 0;
}
