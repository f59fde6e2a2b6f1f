// Reading event definitions, locally or from another node.
#include <cstdlib>
#include <cstring>
#include <string>

#include "clev.h"
#include "vyr_crit.h"

namespace {

constexpr int kExpect = 256;  // size hint of the list read
constexpr int kDepth = 1;
// Both list calls return this value on failure, while NULL is taken as an empty list, so it has to
// be ruled out before the pointer is read or freed.
char *const kFailed = reinterpret_cast<char *>(-1);

// The list as read, released with the call of the database that made it.
struct List {
    gvyr_t handle = nullptr;
    char *objects = nullptr;
    listinfo info{};

    // Runs on every return from clev_get, so no path there frees the list itself. The handle
    // decides which family of calls releases it.
    ~List() {
        if (handle != nullptr) {
            if (objects != nullptr && objects != kFailed) gvyr_free_list(handle, objects, &info);
            gvyr_free_class(info.class_);
        } else if (objects != nullptr && objects != kFailed) {
            vyr_free_list(objects, &info);
        }
    }
};

}  // namespace

extern "C" {

int clevcmp(const void *a, const void *b) {
    const auto *x = static_cast<const ORVEXevent *>(a);
    const auto *y = static_cast<const ORVEXevent *>(b);
    int by_name = std::strcmp(x->name, y->name);
    // Equal names fall back to the object id: 3 against 7 gives -4, so the lower id comes first.
    return by_name != 0 ? by_name : x->_id - y->_id;
}

struct ORVEXevent *clev_get(gvyr_t handle, char *name, int *count) {
    int scratch = 0;
    if (count == nullptr) count = &scratch;
    *count = 0;
    const bool by_name = name != nullptr && name[0] != '\0';
    // The name is one quoted value: whatever it holds, it selects only the
    // event of exactly that name.
    std::string criterion;
    try {
        // Without a name the criterion stays empty, and the read below returns every event.
        if (by_name) criterion = vyr::crit_equal("name", name);
    } catch (...) {
        clev_errno = CLEV_E_NOMEM;
        return nullptr;
    }

    List list;
    list.handle = handle;
    list.objects = handle != nullptr
                       ? gvyr_get_list(handle, &ORVEXevent_CLASS, criterion.data(), &list.info, kExpect, kDepth)
                       : static_cast<char *>(vyr_get_list(&ORVEXevent_CLASS, criterion.c_str(), &list.info,
                                                          kExpect, kDepth));
    if (list.objects == kFailed) {
        clev_errno = CLEV_E_VYR;
        return nullptr;
    }
    // info.num counts only when there is a list; NULL means nothing was found.
    const int found = list.objects != nullptr ? list.info.num : 0;
    if (by_name) {
        if (found == 0) {
            clev_errno = CLEV_E_NOMATCH;
            return nullptr;
        }
        if (found > 1) {
            clev_errno = CLEV_E_DUPLICATE;
            return nullptr;
        }
    } else if (found == 0) {
        // An empty repository is no error when listing everything: NULL with *count 0, and
        // clev_errno keeps whatever an earlier failure left.
        return nullptr;
    }
    const size_t bytes = sizeof(ORVEXevent) * static_cast<size_t>(found);
    auto *copy = static_cast<ORVEXevent *>(std::malloc(bytes));
    if (copy == nullptr) {
        clev_errno = CLEV_E_NOMEM;
        return nullptr;
    }
    // The list goes back to the database when this function returns, so the caller gets its own
    // malloc block, which plain free() releases.
    std::memcpy(static_cast<void *>(copy), list.objects, bytes);
    // A lookup by name has exactly one object here, so there is nothing to sort.
    if (!by_name) std::qsort(copy, static_cast<size_t>(found), sizeof(ORVEXevent), clevcmp);
    *count = found;
    return copy;
}

}  // extern "C"
