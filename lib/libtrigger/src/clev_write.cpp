// Adding and removing event definitions, locally or on another node.
#include <cstring>
#include <string>

#include "clev.h"
#include "vyr_crit.h"

namespace {

// Adds an event only when no event of that name exists, and removes events by name or all at once.
// A non-null handle sends the repository calls through the gvyr_ functions, a null one through the
// local vyr_ functions. Both writers build a name criterion, count the matches and then write.
// Failures leave through fail(), which also records the code in clev_errno; a success does not
// touch it.
constexpr int kExpect = 256;  // size hint of the list read
constexpr int kDepth = 1;
char *const kFailed = reinterpret_cast<char *>(-1);

int fail(int code) {
    clev_errno = static_cast<int16_t>(code);
    return code;
}

// How many events match the criterion: 0 or more, -1 when the read failed.
int count_matching(gvyr_t handle, std::string &criterion) {
    listinfo info{};
    char *list = handle != nullptr
                     ? gvyr_get_list(handle, &ORVEXevent_CLASS, criterion.data(), &info, kExpect, kDepth)
                     : static_cast<char *>(
                           vyr_get_list(&ORVEXevent_CLASS, criterion.c_str(), &info, kExpect, kDepth));
    if (list == kFailed) {
        // The class in info is released only for a handle read: here after a failure, below once
        // the list has been freed with the same info.
        if (handle != nullptr) gvyr_free_class(info.class_);
        return -1;
    }
    // A null list is an empty result, not a failure, so it counts as 0.
    int found = list != nullptr ? info.num : 0;
    if (handle != nullptr) {
        if (list != nullptr) gvyr_free_list(handle, list, &info);
        gvyr_free_class(info.class_);
    } else if (list != nullptr) {
        vyr_free_list(list, &info);
    }
    return found;
}

int remove_matching(gvyr_t handle, std::string &criterion) {
    return handle != nullptr ? gvyr_rm_obj(handle, &ORVEXevent_CLASS, criterion.data())
                             : vyr_rm_obj(&ORVEXevent_CLASS, criterion.c_str());
}

}  // namespace

extern "C" {

int clev_add(gvyr_t handle, struct ORVEXevent *event) {
    if (event == nullptr || event->name[0] == '\0') return fail(CLEV_E_NONAME);
    if (event->cmd[0] == '\0') return fail(CLEV_E_NOCMD);
    std::string criterion;
    try {
        // strnlen stops at the field's size, so a name that fills the field without a NUL is not
        // read past its end.
        criterion = vyr::crit_equal("name", std::string(event->name, strnlen(event->name, sizeof event->name)));
    } catch (...) {
        return fail(CLEV_E_NOMEM);
    }
    int found = count_matching(handle, criterion);
    if (found < 0) return fail(CLEV_E_VYR);
    if (found > 0) return fail(CLEV_E_DUPLICATE);
    int id = handle != nullptr ? gvyr_add_obj(handle, &ORVEXevent_CLASS, event)
                               : vyr_add_obj(&ORVEXevent_CLASS, event);
    return id == -1 ? fail(CLEV_E_VYR) : 0;
}

int clev_del(gvyr_t handle, char *name) {
    std::string criterion;
    // A null or empty name skips the count and hands on the empty criterion, so CLEV_E_NOMATCH
    // cannot come from this path.
    if (name == nullptr || name[0] == '\0') return remove_matching(handle, criterion) == -1 ? fail(CLEV_E_VYR) : 0;
    try {
        criterion = vyr::crit_equal("name", name);
    } catch (...) {
        return fail(CLEV_E_NOMEM);
    }
    int found = count_matching(handle, criterion);
    if (found < 0) return fail(CLEV_E_VYR);
    // Only zero is refused: with two events of one name found is 2, and the removal goes ahead
    // with the criterion both match.
    if (found == 0) return fail(CLEV_E_NOMATCH);
    return remove_matching(handle, criterion) == -1 ? fail(CLEV_E_VYR) : 0;
}

}  // extern "C"
