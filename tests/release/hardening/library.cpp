// Stands for the code linked in from libraries: on x86 glibc's libc.a,
// which lacks the control-flow marking, so that
// tests/release/hardening_check_test.sh compiles it without landing pads and
// the linked fixture lacks the property note as ninesum's binary does; on
// AArch64, where every library linked has BTI, compiled with it, and
// without it for the case of one that has not.
extern "C" int fixture_library(int value) { return value + 1; }
