// The one call through which libgcrypt's digests are opened, replaceable
// so that tests can make libgcrypt refuse a digest as a FIPS mode or a
// failed self-test would, without breaking the system.
#pragma once

#include <gcrypt.h>

namespace ninesum {

using GcryptOpen = gcry_error_t (*)(gcry_md_hd_t* handle, int algorithm,
                                    unsigned flags);
extern GcryptOpen gcrypt_open;  // gcry_md_open unless a test replaced it

}  // namespace ninesum
