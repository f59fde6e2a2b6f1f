// Default options of the sanitizer runtimes in the memory-checking build
// (see Sanitize.cmake).  The runtimes come after libtopocfg in every
// executable's library list on purpose, so their link-order check is off.
// Every report ends the process with a failure.
extern "C" {

__attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "verify_asan_link_order=0:detect_leaks=1:abort_on_error=0:halt_on_error=1:"
           "detect_stack_use_after_return=1:strict_string_checks=0";
}

// libtirpc's svc_destroy of a UNIX-domain server does not free the socket
// path that svcunix_create allocated.  The event library's environment
// entries live as long as the process (the environment points into them);
// one replaced by a longer value is given up, not freed, since someone may
// still hold the old text.  relocate_test keeps the loaded definition for
// the life of the process: its check links records of its own into the
// definition's lists, which the definition's release would free.
// A suppressed leak is not reported, nor its count on standard error
// (commands' standard error is compared word for word).
__attribute__((visibility("default"), used)) const char *__lsan_default_options() {
    return "print_suppressions=0";
}

__attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:svcunix_create\nleak:clev_putenv\nleak:read_config_info\n";
}

__attribute__((visibility("default"), used)) const char *__ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

}
