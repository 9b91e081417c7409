// Stands for the code linked in from libraries that lack the control-flow
// marking (glibc's libc.a on x86, libgcrypt's assembly on AArch64):
// tests/release/hardening_check_test.sh compiles it without landing pads, so that
// the linked fixture lacks the property note as ninesum's binary does.
extern "C" int fixture_library(int value) { return value + 1; }
