// The parent of a process, as its /proc/PID/stat gives it.  Header only.
#ifndef CL_TESTS_PROCDOOR_PROC_PARENT_H
#define CL_TESTS_PROCDOOR_PROC_PARENT_H

#include <fstream>
#include <sstream>
#include <string>

namespace procdoor {

// The parent's process id; 0 when the process is gone or its line unread.
inline long parent_of(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');  // the command name may hold any byte
    if (paren == std::string::npos) return 0;
    std::istringstream rest(text.substr(paren + 1));
    std::string state;
    long ppid = 0;
    return (rest >> state >> ppid) ? ppid : 0;
}

}  // namespace procdoor

#endif
