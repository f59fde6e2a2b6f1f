// The child environment block (child_env.h).
#include "child_env.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "progerr.h"

namespace {

constexpr char bel = '\a';

using entry = association<xstring, xstring>;

// The process environment after free_env took away an array it was: empty.
char *empty_environment[] = {nullptr};

// "NAME=VALUE" (a null name or value adds nothing).
std::string name_value(const entry &e) {
    std::string text;
    if (!e.keyField.null_string()) text += static_cast<const char *>(e.keyField);
    text += '=';
    if (!e.valueField.null_string()) text += static_cast<const char *>(e.valueField);
    return text;
}

// "NAME=VALUE" in storage from malloc, as the process environment holds it.
char *environment_text(const entry &e) {
    const std::string text = name_value(e);
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) utilclass_stop("child_env: no memory for the environment");
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

int parse_environ_var(const char *environ_var, xstring &var, xstring &val) {
    if (environ_var == nullptr) return 1;
    const int at = char_pos(1, '=', environ_var);
    if (at < 0) return 1;
    var = std::string(environ_var, static_cast<size_t>(at)).c_str();
    val = environ_var + at + 1;
    return 0;
}

child_env::child_env() = default;

child_env::child_env(const char *const *envp) {
    if (envp == nullptr) return;
    std::unordered_set<std::string> seen;
    for (; *envp != nullptr; ++envp) add_entry(*envp, seen);
}

child_env::child_env(const char *environ_str) {
    // Field k is the text between the k-th and the (k+1)-th BEL; reading
    // stops at the first field that no BEL closes.
    if (environ_str == nullptr) return;
    const std::string_view text(environ_str, std::strlen(environ_str));
    std::unordered_set<std::string> seen;
    size_t open = text.find(bel);
    while (open != std::string_view::npos) {
        const size_t close = text.find(bel, open + 1);
        if (close == std::string_view::npos) break;
        add_entry(std::string(text.substr(open + 1, close - open - 1)).c_str(), seen);
        open = close;
    }
}

child_env::child_env(const child_env &x) { add_copies(x); }

child_env &child_env::operator=(const child_env &x) {
    if (this == &x) return *this;
    data.deleteAll();
    add_copies(x);
    return *this;
}

child_env::~child_env() = default;

// A set's names are distinct, so entries read or copied go in front without
// a walk of the list each: filling a set stays linear in its size.
void child_env::add_entry(const char *entry_text, std::unordered_set<std::string> &seen) {
    xstring var, val;
    if (parse_environ_var(entry_text, var, val) != 0) return;
    if (seen.insert(static_cast<const char *>(var)).second) data.addNew(var, val);
}

void child_env::add_copies(const child_env &x) {
    for (dictionaryPCIterator<xstring, xstring> it(x.data); it.more(); it.next())
        data.addNew(it()->keyField, it()->valueField);
}

int child_env::setenv(const char *var, const char *value) {
    if (data.includesKey(var)) return 1;
    data.addNew(var, value);
    return 0;
}

int child_env::changenv(const char *var, const char *value) {
    data[var] = value;
    return 0;
}

int child_env::unsetenv(const char *var) {
    if (var == nullptr) {
        data.deleteAll();
        return 0;
    }
    if (!data.includesKey(var)) return 1;
    data.removeKey(var);
    return 0;
}

xstring child_env::getenv(const char *var) const {
    int rc = 0;
    return data.Val(var, rc);
}

xstring child_env::environ_str() const {
    std::string text;
    for (dictionaryPCIterator<xstring, xstring> it(data); it.more(); it.next())
        text += bel + name_value(*it()) + bel;
    return text.empty() ? xstring() : xstring(text.c_str());
}

void child_env::load_environ() const {
    size_t n = 0;
    for (dictionaryPCIterator<xstring, xstring> it(data); it.more(); it.next()) ++n;
    auto array = static_cast<char **>(std::malloc((n + 1) * sizeof(char *)));
    if (array == nullptr) utilclass_stop("child_env: no memory for the environment");
    installed_arrays.push_back(array);
    size_t i = 0;
    for (dictionaryPCIterator<xstring, xstring> it(data); it.more(); it.next()) {
        array[i] = environment_text(*it());
        installed_texts.push_back(array[i]);
        ++i;
    }
    array[n] = nullptr;
    environ = array;
}

void child_env::free_env() {
    if (installed_arrays.empty()) return;
    auto ours = [this](const char *text) {
        return std::find(installed_texts.begin(), installed_texts.end(), text) != installed_texts.end();
    };
    if (std::find(installed_arrays.begin(), installed_arrays.end(), environ) != installed_arrays.end()) {
        // The environment is still an array of ours, perhaps edited in place
        // since (the C library's unsetenv moves entries, its setenv may put a
        // text of its own over one of ours).  What others put there moves to
        // an array of the C library's own, in the same order.
        std::vector<char *> others;
        for (char **e = environ; *e != nullptr; ++e)
            if (!ours(*e)) others.push_back(*e);
        environ = empty_environment;
        for (char *text : others) ::putenv(text);
    } else if (environ != nullptr) {
        // Someone else's array (the C library copies the array when it adds a
        // variable) may still hold our texts: take them out, keeping order.
        char **to = environ;
        for (char **from = environ; *from != nullptr; ++from)
            if (!ours(*from)) *to++ = *from;
        *to = nullptr;
    }
    for (char *text : installed_texts) std::free(text);
    for (char **array : installed_arrays) std::free(array);
    installed_texts.clear();
    installed_arrays.clear();
}

int child_env::load_environ(char **envp, std::size_t size) const {
    if (data.isEmpty()) utilclass_stop("child_env::load_environ of an empty set into a buffer");
    if (envp == nullptr || *envp == nullptr) return -1;
    std::string text;
    for (dictionaryPCIterator<xstring, xstring> it(data); it.more(); it.next()) text += name_value(*it()) + bel;
    if (text.size() >= size) return -1;  // the NUL needs a byte too
    std::memcpy(*envp, text.c_str(), text.size() + 1);
    return 0;
}

int child_env::null() const { return data.isEmpty(); }

std::ostream &operator<<(std::ostream &out, child_env &env) {
    if (env.null()) return out << "Null child_env object" << std::endl;
    for (dictionaryPCIterator<xstring, xstring> it(env.data); it.more(); it.next())
        out << it()->keyField << "=" << it()->valueField << "\n";
    return out;
}

void prt_exitstatus(std::ostream &, int) {}
