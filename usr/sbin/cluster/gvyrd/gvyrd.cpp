// gvyrd: the global object-database server.  The node daemon starts one
// process per GVYR conversation with the connection as standard input and
// output; the process serves that conversation and ends with it.
#include <syslog.h>

#include <clocale>
#include <cstdio>

#include "gvyrd_serv.h"

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    openlog(argc > 0 ? argv[0] : "gvyrd", LOG_PID | LOG_CONS, LOG_LOCAL0);
    // A reply is written out whole the moment it is complete (gvyrd_serve
    // flushes after each): no reply waits in a buffer while the client
    // reads, and a list does not cost one write per encoded item.
    static char outbuf[1 << 16];
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    XDR in, out;
    xdrstdio_create(&in, stdin, XDR_DECODE);
    xdrstdio_create(&out, stdout, XDR_ENCODE);
    int status = gvyrd_serve(&in, &out, stdout);
    xdr_destroy(&in);
    xdr_destroy(&out);
    closelog();
    return status;
}
