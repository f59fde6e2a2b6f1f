// Shared by the tests of libtuqdb: a temporary repository, test classes and
// small helpers over the C interface.
#ifndef VYR_TESTS_TESTUTIL_H
#define VYR_TESTS_TESTUTIL_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr.h"

namespace vyrtest {

// A fresh repository directory, made the current one; removed afterwards.
class TempRepo {
public:
    explicit TempRepo(const char *base = "/tmp") {
        std::string tmpl = std::string(base) + "/vyrtest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) std::abort();
        dir_ = buf.data();
        char *prev = vyr_set_path(dir_.c_str());
        if (prev != reinterpret_cast<char *>(-1)) std::free(prev);
    }
    ~TempRepo() {
        vyr_terminate();
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    TempRepo(const TempRepo &) = delete;
    TempRepo &operator=(const TempRepo &) = delete;
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Every entry of a directory with its size and a digest of its content
// ("<dir>" for directories), to show that a failed call changed nothing.
inline std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        std::string p = dir + "/" + name;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) files[name] = "<dir>";
        else {
            std::string data = read_file(p);
            files[name] = std::to_string(data.size()) + " bytes, digest " +
                          std::to_string(std::hash<std::string>{}(data));
        }
    }
    closedir(d);
    return files;
}

inline std::string err_text(int number) {
    char *text = nullptr;
    vyr_err_msg(number, &text);
    return text ? text : "";
}

inline void *const kFailPtr = reinterpret_cast<void *>(-1);

// A class with an element for every form of criteria the system uses, and
// numbers of every width.
struct CritObj {
    int32_t _id, _reserved, _scratch;
    char name[65];
    char object[33];
    char value[257];
    char group[33];
    int32_t set_id;
    char loc_dep_type[33];
    char application_id[65];
    int16_t prio;
    int32_t a;
    int32_t b;
    uint64_t big;
    double ratio;
};

#define VYRTEST_ELEM(T, name, type, width) \
    ClassElem{const_cast<char *>(#name), type, (int32_t)offsetof(T, name), width, nullptr, nullptr, 0, nullptr, -1, 0}

// Owns a Class record and its elements.
struct TestClass {
    std::string name;
    std::vector<ClassElem> elems;
    Class cls{};

    TestClass(std::string n, int32_t structsize, std::vector<ClassElem> e)
        : name(std::move(n)), elems(std::move(e)) {
        cls.begin_magic = VYR_BEGIN_MAGIC;
        cls.classname = name.data();
        cls.structsize = structsize;
        cls.nelem = static_cast<int32_t>(elems.size());
        cls.elem = elems.data();
        cls.end_magic = VYR_END_MAGIC;
    }
    TestClass(const TestClass &) = delete;
    Class *operator->() { return &cls; }
    Class *get() { return &cls; }
};

inline std::vector<ClassElem> crit_elems() {
    return {
        VYRTEST_ELEM(CritObj, name, VYR_CHAR, 65),
        VYRTEST_ELEM(CritObj, object, VYR_CHAR, 33),
        VYRTEST_ELEM(CritObj, value, VYR_CHAR, 257),
        VYRTEST_ELEM(CritObj, group, VYR_CHAR, 33),
        VYRTEST_ELEM(CritObj, set_id, VYR_LONG, 4),
        VYRTEST_ELEM(CritObj, loc_dep_type, VYR_CHAR, 33),
        VYRTEST_ELEM(CritObj, application_id, VYR_CHAR, 65),
        VYRTEST_ELEM(CritObj, prio, VYR_SHORT, 2),
        VYRTEST_ELEM(CritObj, a, VYR_LONG, 4),
        VYRTEST_ELEM(CritObj, b, VYR_LONG, 4),
        VYRTEST_ELEM(CritObj, big, VYR_ULONGLONG, 8),
        VYRTEST_ELEM(CritObj, ratio, VYR_DOUBLE, 8),
    };
}

inline CritObj crit_obj(const char *name, const char *value = "v", int32_t a = 0, int32_t b = 0) {
    CritObj o{};
    std::strncpy(o.name, name, sizeof o.name - 1);
    std::strncpy(o.value, value, sizeof o.value - 1);
    o.a = a;
    o.b = b;
    return o;
}

// A class with a variable string between fixed elements.
struct VObj {
    int32_t _id, _reserved, _scratch;
    char name[33];
    char *descr;
    int32_t n;
};

inline std::vector<ClassElem> vobj_elems() {
    return {
        VYRTEST_ELEM(VObj, name, VYR_CHAR, 33),
        VYRTEST_ELEM(VObj, descr, VYR_VCHAR, 1025),
        VYRTEST_ELEM(VObj, n, VYR_LONG, 4),
    };
}

// Names of a list's objects in list order.
template <typename T>
std::vector<std::string> names_of(void *list, const listinfo &info) {
    std::vector<std::string> names;
    if (list == nullptr || list == kFailPtr) return names;
    for (int i = 0; i < info.num; ++i) names.push_back(static_cast<T *>(list)[i].name);
    return names;
}

// The names of every object of `cls` matching `crit`, in stored order.
template <typename T>
std::vector<std::string> select_names(Class *cls, const char *crit) {
    listinfo info;
    void *list = vyr_get_list(cls, crit, &info, 16, 1);
    auto names = names_of<T>(list, info);
    if (list && list != kFailPtr) vyr_free_list(list, &info);
    return names;
}

}  // namespace vyrtest

#endif
