// vyradd file
//
// Adds the objects of a stanza file to existing classes, all or nothing: the
// whole file is parsed and every object built before the first one is
// added, and when an add fails the objects this run added are removed again.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cmdutil.h"
#include "stanza.h"
#include "vyr.h"

namespace {

const char kUsage[] = "Usage: vyradd file\n";

// Owns a FILE *.
struct File {
    FILE *f;
    ~File() {
        if (f) std::fclose(f);
    }
};

void report(const char *file, std::size_t line, const std::string &text) {
    std::fprintf(stderr, "vyradd: %s:%zu: %s\n", file, line, text.c_str());
}

// Reads and parses the whole file; false after reporting the fault.
bool parse_file(const char *file, std::vector<stanza::Stanza> &out) {
    File in{std::fopen(file, "r")};
    if (in.f == nullptr) {
        std::fprintf(stderr, "vyradd: %s: %s\n", file, std::strerror(errno));
        return false;
    }
    stanza::Parser parser;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in.f)) > 0) parser.feed({buf, n});
    if (std::ferror(in.f)) {
        std::fprintf(stderr, "vyradd: %s: %s\n", file, std::strerror(errno));
        return false;
    }
    if (!parser.finish()) {
        report(file, parser.error().line, parser.error().text);
        return false;
    }
    out = parser.stanzas();
    return true;
}

// Mounts every class the file names and builds every object; nothing is
// added yet.  false after reporting the first fault.
bool build_all(const char *file, const std::vector<stanza::Stanza> &stanzas,
               std::vector<stanza::Record> &records) {
    std::map<std::string, Class *> classes;
    for (const auto &st : stanzas) {
        auto it = classes.find(st.classname);
        if (it == classes.end()) {
            Class *cls = vyr_mount_class(st.classname.c_str());
            if (cls == reinterpret_cast<Class *>(-1) || cls == nullptr) {
                report(file, st.line, st.classname + ": " + vyrcmd::db_error());
                return false;
            }
            std::string why;
            if (!stanza::descriptor_ok(*cls, &why)) {
                report(file, st.line, st.classname + ": " + why);
                return false;
            }
            it = classes.emplace(st.classname, cls).first;
        }
        stanza::Record rec;
        stanza::Error err;
        if (!stanza::build(*it->second, st, rec, err)) {
            report(file, err.line, err.text);
            return false;
        }
        records.push_back(std::move(rec));
    }
    return true;
}

// Adds every record.  On a failure removes, newest first, what this run added,
// so that the repository is as it was; false after reporting.
bool add_all(const char *file, const std::vector<stanza::Record> &records) {
    std::vector<std::pair<Class *, int>> added;
    added.reserve(records.size());
    for (const auto &rec : records) {
        int id = vyr_add_obj(rec.cls, rec.bytes.data());
        if (id >= 0) {
            added.emplace_back(rec.cls, id);
            continue;
        }
        report(file, rec.line, std::string(rec.cls->classname) + ": " + vyrcmd::db_error());
        std::size_t left = 0;
        for (auto it = added.rbegin(); it != added.rend(); ++it)
            if (vyr_rm_by_id(it->first, it->second) != 0) ++left;
        if (left > 0)
            std::fprintf(stderr,
                         "vyradd: %s: %zu of the %zu objects added before the failure could "
                         "not be removed: %s\n",
                         file, left, added.size(), vyrcmd::db_error().c_str());
        else if (!added.empty())
            std::fprintf(stderr, "vyradd: %s: the %zu objects added before the failure were removed\n",
                         file, added.size());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return vyrcmd::kExitUsage;
    }
    const char *file = argv[1];
    if (!vyrcmd::select_repository()) {
        std::fprintf(stderr, "vyradd: %s\n", vyrcmd::db_error().c_str());
        return vyrcmd::kExitFailed;
    }
    std::vector<stanza::Stanza> stanzas;
    std::vector<stanza::Record> records;
    bool ok = parse_file(file, stanzas) && build_all(file, stanzas, records) &&
              add_all(file, records);
    vyr_terminate();
    return ok ? vyrcmd::kExitOk : vyrcmd::kExitFailed;
}
