// Only libgpg-error's home-directory lookup calls these, and no digest
// reaches it; defining them keeps glibc's name-service code (NSS, nscd,
// the resolver) and its static-link warnings out of the binary.
#include <pwd.h>

extern "C" {
passwd* getpwnam(const char* /*name*/) { return nullptr; }
passwd* getpwuid(uid_t /*uid*/) { return nullptr; }
}
