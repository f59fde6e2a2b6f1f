// conductor_notify operation [object] [script_name] [reference]
//
// Sends the local cluster manager one resource-manager action (IPC request
// 4) and exits with the status the manager returns; 255 on any error.
// Every limit is checked before anything is sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cl_field.h"
#include "cl_msgcat.h"
#include "clrm_client.h"
#include "clrm_records.h"
#include "cluster_paths.h"

namespace {

constexpr int kFailed = 255;

// How an action takes its words (the words after the action's name).
enum class Rule {
    ObjectScriptReference,  // exactly object, script, reference
    NameList,               // one or more names, joined by blanks into data
    LinkList,               // as NameList, the first at most 20 characters
    FalloverWords,          // four or more words, each followed by a blank
    FiveNumbers,            // exactly five words that start with a number
    OptionalReference,      // reference = the first word, if any
    ReferenceScript,        // exactly reference, script
    StopMode,               // exactly one of the stop modes, into data
    OneWord,                // exactly one word, into the row's field
    None,                   // further words are ignored
};

// Where a OneWord action puts its word.
enum class Field { None, Data, Reference };

struct Action {
    int code;
    char name[36];
    Rule rule;
    Field field;
};

// The actions, looked up by exact name; the row of code 0 ends the table.
const Action kActions[] = {
    {CLRM_ACQUIRE, "acquiring", Rule::ObjectScriptReference, Field::None},
    {CLRM_ACQUIRE_COMPLETE, "rg_up", Rule::ObjectScriptReference, Field::None},
    {CLRM_RELEASE, "releasing", Rule::ObjectScriptReference, Field::None},
    {CLRM_RELEASE_COMPLETE, "rg_down", Rule::ObjectScriptReference, Field::None},
    {CLRM_RG_ERROR, "rg_error", Rule::ObjectScriptReference, Field::None},
    {CLRM_SUSPEND_APPMON, "suspend_appmon", Rule::NameList, Field::None},
    {CLRM_RESUME_APPMON, "resume_appmon", Rule::NameList, Field::None},
    {CLRM_RESOURCE_ACQUIRE, "resource_acquiring", Rule::ObjectScriptReference, Field::None},
    {CLRM_RESOURCE_ACQUIRE_COMPLETE, "resource_up", Rule::ObjectScriptReference, Field::None},
    {CLRM_RESOURCE_RELEASE, "resource_releasing", Rule::ObjectScriptReference, Field::None},
    {CLRM_RESOURCE_RELEASE_COMPLETE, "resource_down", Rule::ObjectScriptReference, Field::None},
    {CLRM_RESOURCE_ERROR, "resource_error", Rule::ObjectScriptReference, Field::None},
    {CLRM_ACQUIRE_SECONDARY, "acquiring_secondary", Rule::ObjectScriptReference, Field::None},
    {CLRM_ACQUIRE_SECONDARY_COMPLETE, "rg_up_secondary", Rule::ObjectScriptReference, Field::None},
    {CLRM_RELEASE_SECONDARY, "releasing_secondary", Rule::ObjectScriptReference, Field::None},
    {CLRM_RG_ERROR_SECONDARY, "rg_error_secondary", Rule::ObjectScriptReference, Field::None},
    {CLRM_RG_ERROR_PEER, "rg_error_peer", Rule::ObjectScriptReference, Field::None},
    {CLRM_RESOURCE_SEL_FALLOVER, "resource_sel_fallover", Rule::FalloverWords, Field::None},
    {CLRM_RESOURCE_COMM_LINK, "resource_comm_link", Rule::LinkList, Field::None},
    {CLRM_USER_RG_MOVE, "user_rg_move", Rule::FiveNumbers, Field::None},
    {CLRM_CLUSTER_RG_MOVE, "cluster_rg_move", Rule::FiveNumbers, Field::None},
    {CLRM_CLUSTER_NOTIFY, "cluster_notify", Rule::OptionalReference, Field::None},
    {CLRM_EVENT_SUM_INFO, "event_sum_info", Rule::ReferenceScript, Field::None},
    {CLRM_START_REQUEST, "clrm_start_request", Rule::None, Field::None},
    {CLRM_STOP_REQUEST, "clrm_stop_request", Rule::StopMode, Field::None},
    // The refresh word travels in reference, the field its limit is taken
    // from: a refresh request that dropped it would ask for nothing.
    {CLRM_REFRESH_REQUEST, "clrm_refresh_request", Rule::OneWord, Field::Reference},
    {CLRM_INACTIVE_START_REQUEST, "clrm_inactive_start_request", Rule::None, Field::None},
    {CLRM_MANUAL_START_REQUEST, "clrm_manual_start_request", Rule::None, Field::None},
    {CLRM_SET_DEBUG_LEVEL, "clrm_set_debug_level", Rule::OneWord, Field::Data},
    {CLRM_GET_DEBUG_LEVEL, "clrm_get_debug_level", Rule::None, Field::None},
    {0, "", Rule::None, Field::None},
};

const char *const kStopModes[] = {"graceful", "graceful_with_takeover", "shutdown", "force", "stopdaemon"};

// Limits, in characters.
constexpr size_t kObjectMax = 128;
constexpr size_t kNameMax = 32;
constexpr size_t kLinkFirstMax = 20;
constexpr size_t kFalloverFirstMax = 20;
constexpr size_t kFalloverWordMax = 16;
constexpr size_t kReferenceMax = 1024;
constexpr size_t kOsrReferenceMax = 128;  // although the field holds 1,024
constexpr size_t kDataMax = CLRM_DATA_SIZE - 1;

char progname[clrm::kProgNameSize];

void print_usage() {
    clmsg::print(stderr, CL_CONDUCTORUTIL_CAT, 1, 50, "Usage: %s operation [ object ] [ script_name ] [ reference ]\n", progname);
}

[[noreturn]] void usage_exit() {
    print_usage();
    std::exit(kFailed);
}

[[noreturn]] void name_too_long(const char *word, size_t limit) {
    std::fprintf(stderr, "%s: name %s exceeds maximum allowed length of %d\n", progname, word,
                 static_cast<int>(limit));
    std::exit(kFailed);
}

void check(const char *word, size_t limit) {
    if (std::strlen(word) > limit) name_too_long(word, limit);
}

// A word that must start with a number and does not: usage.
void invalid_ulong(const char *word) {
    char *end = nullptr;
    (void)std::strtoul(word, &end, 10);
    if (end == word) usage_exit();
}

void invalid_long(const char *word) {
    char *end = nullptr;
    (void)std::strtol(word, &end, 10);
    if (end == word) usage_exit();
}

using clfield::put;

// Fills the body's texts from the words after the action by its rule;
// ends the process on any refusal.
void fill(const Action &a, const std::vector<const char *> &w, conductor_notifyData &body) {
    switch (a.rule) {
    case Rule::ObjectScriptReference:
        if (w.size() != 3) usage_exit();
        check(w[0], kObjectMax);
        check(w[1], kNameMax);
        check(w[2], kOsrReferenceMax);
        put(body.data, w[0]);
        put(body.script_name, w[1]);
        put(body.reference, w[2]);
        return;
    case Rule::NameList:
    case Rule::LinkList: {
        if (w.empty()) usage_exit();
        if (a.rule == Rule::LinkList) check(w[0], kLinkFirstMax);
        std::string data;
        size_t counted = 0;  // every word with a blank after it
        for (const char *word : w) {
            check(word, kNameMax);
            counted += std::strlen(word) + 1;
            if (!data.empty()) data += ' ';
            data += word;
        }
        if (counted > kDataMax + 1) usage_exit();
        put(body.data, data);
        return;
    }
    case Rule::FalloverWords: {
        if (w.size() < 4) usage_exit();
        check(w[0], kFalloverFirstMax);
        invalid_ulong(w[1]);
        check(w[2], kFalloverWordMax);
        check(w[3], kFalloverWordMax);
        std::string data;
        for (const char *word : w) (data += word) += ' ';
        if (data.size() > kDataMax) usage_exit();
        put(body.data, data);
        return;
    }
    case Rule::FiveNumbers: {
        if (w.size() != 5) usage_exit();
        for (const char *word : w) invalid_long(word);
        std::string data = w[0];
        for (size_t i = 1; i < w.size(); ++i) (data += ' ') += w[i];
        if (data.size() > kDataMax) usage_exit();
        put(body.data, data);
        return;
    }
    case Rule::OptionalReference:
        if (!w.empty()) {
            check(w[0], kReferenceMax);
            put(body.reference, w[0]);
        }
        return;
    case Rule::ReferenceScript:
        if (w.size() != 2) usage_exit();
        check(w[0], kReferenceMax);
        check(w[1], kNameMax);
        put(body.reference, w[0]);
        put(body.script_name, w[1]);
        return;
    case Rule::StopMode: {
        if (w.size() != 1) usage_exit();
        check(w[0], kReferenceMax);
        bool known = false;
        for (const char *mode : kStopModes) known = known || std::strcmp(w[0], mode) == 0;
        if (!known) usage_exit();
        put(body.data, w[0]);
        return;
    }
    case Rule::OneWord:
        if (w.size() != 1) usage_exit();
        check(w[0], kReferenceMax);
        if (a.field == Field::Data) put(body.data, w[0]);  // its first 128 characters
        if (a.field == Field::Reference) put(body.reference, w[0]);
        return;
    case Rule::None:
        return;
    }
}

}  // namespace

int main(int argc, char **argv) {
    clrm::set_progname(progname, argc > 0 ? argv[0] : nullptr);
    if (argc < 2) usage_exit();
    const Action *action = nullptr;
    for (const Action *a = kActions; a->code != 0 && action == nullptr; ++a)
        if (std::strcmp(a->name, argv[1]) == 0) action = a;
    if (action == nullptr) usage_exit();

    conductor_notifyData body;
    std::memset(&body, 0, sizeof body);
    fill(*action, std::vector<const char *>(argv + 2, argv + argc), body);
    body.action = action->code;

    void *reply = nullptr;
    int length = 0;
    int rc = cl_ipc(nullptr, CLIPC_RMUPDATE, &body, sizeof body, &reply, &length);
    // A reply without a status is a failed exchange, not a success.
    if (rc == 0 && (reply == nullptr || length < static_cast<int>(sizeof(int32_t)))) rc = CLIPC_ERR_CMCON;
    if (rc != 0) {
        std::free(reply);
        cl_ipc_perror(rc, nullptr);
        clmsg::print(stderr, CL_CONDUCTORUTIL_CAT, 1, 1, "%1$s: Operation failed, error = %2$d.\n", progname, rc);
        return kFailed;
    }
    int32_t status;
    std::memcpy(&status, reply, sizeof status);
    std::free(reply);
    return status;
}
