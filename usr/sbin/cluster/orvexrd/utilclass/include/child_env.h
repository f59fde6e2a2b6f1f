// child_env: a set of environment variables that a helper program builds
// from a process environment or from one transported text, edits, and
// installs as its own process environment before it starts a child.
//
// The transported text: every NAME=VALUE entry stands between BEL bytes (7);
// one BEL between two entries serves both, and text before the first BEL or
// after the last one is not read.  Entries without '=' are skipped; a name
// seen again keeps its first value.  A name may be empty; a value may be
// empty and may contain '='.
//
// The set holds its variables newest first, and every walk (the text form,
// the installed environment, printing, copying) follows that order; a copy
// is therefore in the opposite order from its original.
//
// Not for several threads: load_environ and free_env change the process
// environment.
#ifndef ORVEXRD_CHILD_ENV_H
#define ORVEXRD_CHILD_ENV_H

#include <cstddef>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "slist.h"
#include "xstring.h"

// Splits NAME=VALUE at its first '=' into var and val (both non-null,
// possibly empty) and returns 0; an entry without '=' (or NULL) leaves both
// untouched and returns 1.
int parse_environ_var(const char *environ_var, xstring &var, xstring &val);

class child_env {
public:
    child_env();  // an empty set
    // From a NULL-terminated array of NAME=VALUE texts, in array order.
    explicit child_env(const char *const *envp);
    // From the BEL-delimited text.
    explicit child_env(const char *environ_str);
    // Deep copies, in the opposite order.  Assignment replaces every
    // variable; assignment to itself changes nothing.  What the object
    // installed with load_environ() stays with the object, not the copy.
    child_env(const child_env &x);
    child_env &operator=(const child_env &x);
    // Releases the variables; not what load_environ() installed (that belongs
    // to the process environment until free_env).
    ~child_env();

    // Adds the variable and returns 0; a name already there: changes nothing,
    // returns 1.
    int setenv(const char *var, const char *value);
    // Sets the variable, adding it when absent; 0.
    int changenv(const char *var, const char *value);
    // Removes the variable: 0, or 1 when absent.  NULL removes every one: 0.
    int unsetenv(const char *var);
    // A copy of the value; a null text when the name is absent.
    xstring getenv(const char *var) const;
    // BEL NAME=VALUE BEL for each variable, newest first; null for an empty set.
    xstring environ_str() const;

    // Makes the set the process environment: a new array of new NAME=VALUE
    // texts, newest first.  The previous environment is left as it was.
    void load_environ() const;
    // Releases exactly what this object's load_environ() calls installed,
    // whatever changed the environment since.  The process environment never
    // keeps a pointer to what is released: the variables this object
    // installed leave it, those that others set since stay (in an array of
    // the C library's own when the environment still was one of ours).
    void free_env();
    // Writes NAME=VALUE followed by a BEL for each variable, newest first, and
    // a terminating NUL, into the buffer *envp of size bytes.  0 on success;
    // -1, with nothing written, when envp or *envp is NULL or the text and its
    // terminator do not fit.  An empty set is a programming error.
    int load_environ(char **envp, std::size_t size) const;

    int null() const;  // 1 when the set holds no variable

    // "Null child_env object" for an empty set, else NAME=VALUE lines.
    friend std::ostream &operator<<(std::ostream &out, child_env &env);

private:
    // Adds NAME=VALUE unless its name is in `seen` (the names read so far);
    // entries without '=' add nothing.
    void add_entry(const char *entry, std::unordered_set<std::string> &seen);
    // Adds x's variables, newest first (in front of one another).
    void add_copies(const child_env &x);

    dictionaryP<xstring, xstring> data;  // value by name, initial value null
    mutable std::vector<char *> installed_texts;    // malloc'ed, by load_environ()
    mutable std::vector<char **> installed_arrays;  // malloc'ed, by load_environ()
};

// Kept for the monitor launcher's calls: writes nothing, changes nothing.
void prt_exitstatus(std::ostream &out, int status);

#endif  // ORVEXRD_CHILD_ENV_H
