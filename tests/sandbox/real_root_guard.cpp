// Linked into tests that enter other processes' mount namespaces (simulated
// nodes, two-node tests).  Entering a mount namespace resets the root to the
// namespace's own, which escapes a chroot; such tests are skipped when the
// test process is chrooted.
extern "C" {
int cl_sandbox_requires_real_root = 1;
}
