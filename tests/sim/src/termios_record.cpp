// termios_record.so: an LD_PRELOAD interposer for tests of programs that
// set up serial lines.  A pseudo-terminal keeps only part of what a program
// asks for (the kernel forces 8 data bits and no parity on it), so the line
// settings a program requested are recorded here, on their way to the real
// tcsetattr: one line per call, appended to the file named by
// TERMIOS_RECORD, as "<baud> <bits><parity><stop>[ ixon][ ixoff][ ixany]
// [ hupcl][ clocal][ raw]".
#include <dlfcn.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string describe(const termios *t) {
    std::string baud;
    switch (cfgetospeed(t)) {
        case B1200: baud = "1200"; break;
        case B2400: baud = "2400"; break;
        case B9600: baud = "9600"; break;
        case B19200: baud = "19200"; break;
        case B38400: baud = "38400"; break;
        default: baud = "other"; break;
    }
    tcflag_t size = t->c_cflag & CSIZE;
    int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    char parity = (t->c_cflag & PARENB) == 0 ? 'N' : (t->c_cflag & PARODD) != 0 ? 'O' : 'E';
    std::string s = baud + " " + std::to_string(bits) + parity + ((t->c_cflag & CSTOPB) != 0 ? "2" : "1");
    if (t->c_iflag & IXON) s += " ixon";
    if (t->c_iflag & IXOFF) s += " ixoff";
    if (t->c_iflag & IXANY) s += " ixany";
    if (t->c_cflag & HUPCL) s += " hupcl";
    if (t->c_cflag & CLOCAL) s += " clocal";
    // Raw: no echo, no canonical input, no signals, no output processing,
    // reads return after a tenth of a second with what there is.
    if ((t->c_lflag & (ECHO | ICANON | ISIG)) == 0 && (t->c_oflag & OPOST) == 0 && t->c_cc[VMIN] == 0 &&
        t->c_cc[VTIME] == 1 && (t->c_iflag & (ICRNL | INLCR | IGNCR)) == 0)
        s += " raw";
    return s;
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const termios *t) {
    using Fn = int (*)(int, int, const termios *);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "tcsetattr"));
    const char *path = std::getenv("TERMIOS_RECORD");
    if (path != nullptr && t != nullptr) {
        if (std::FILE *f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", describe(t).c_str());
            std::fclose(f);
        }
    }
    return real != nullptr ? real(fd, action, t) : -1;
}
