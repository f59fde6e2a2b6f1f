// The test sandbox: a private mount namespace in which the system's fixed
// directories are empty and writable, and nothing written reaches the
// machine's own file systems.
//
// "/etc", "/usr", "/var" and "/srv" become overlays of themselves whose
// changes live in memory; the system's own directories ("/etc/kw", "/usr/kw",
// "/var/orvex", "/etc/objrepos", "/usr/lib/objrepos", "/etc/locks") are empty
// tmpfs mounts on top.  The directories every user writes in ("/tmp",
// "/var/tmp", "/dev/shm") are empty tmpfs mounts of their own, 1777: nothing
// of the machine's shows there, and the sticky bit protects them as on the
// machine.  "/root" is an empty tmpfs of its own, 0700: root's scratch (fixed
// names included) goes there, where no other user reaches it even through
// "/proc/PID/root" of a process of theirs inside; when the CTest run that
// started the test has a procdoor watch, its canaries are bound there at
// "/root/procdoor" (procdoor/door.h).  TMPDIR and the other
// variables naming a folder for temporary files are dropped.  The
// IPC namespace is private too: semaphores, message queues and shared memory
// made inside are the sandbox's own.  Everything disappears when the test
// process ends.
//
// The test runs outside its caller's session: in a session of its own that
// has no controlling terminal (the caller's terminal is nothing to it), as
// a child of that session's leader, with standard input "/dev/null" and no
// descriptor above 2 of the caller's, and a new, empty session keyring
// instead of the caller's (session_keyring.h).  The caller's process and the
// session's leader wait for it and end as it ends (its exit status or its
// signal); it dies with them.
#ifndef CL_TESTS_SANDBOX_H
#define CL_TESTS_SANDBOX_H

#include <string>

namespace sandbox {

// Enters the sandbox.  Returns an empty string on success, else what failed.
// Needs root; must be called before the process starts threads.  Returns
// in a new process (above): the caller's own never returns.
std::string enter();

// True once enter() succeeded in this process.
bool active();

}  // namespace sandbox

#endif
