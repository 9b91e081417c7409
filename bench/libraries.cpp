// Times each library's streaming digest API on the same bytes in memory,
// fed in 8192-byte updates as FileHash feeds a file, the libraries
// interleaved round by round so that a noisy machine slows them alike.
// Prints, per row and library, the minimum and the median seconds per GiB.
//
//   libraries [ROUNDS] [MIB]      (ROWS=sha256,sha3-256 limits the rows)
//
// It answers which code should serve which row (bench/RESULTS.md keeps
// the figures): for SHA-3, ninesum's own Keccak against the libraries,
// none of which the binary links for it. OpenSSL's SHA-3 rows are timed
// through EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gcrypt.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "digest/keccak.h"

namespace {

// Each update hands a library this many bytes, so every loop below needs a size that is a multiple
// of kBlock; main's mib << 20 bytes always is one, since a MiB holds 128 such blocks.
constexpr size_t kBlock = 8192;
// One output buffer shared by every digest. It is 64 bytes because SHA-512 and SHA3-512, the
// longest rows here, give 64-byte digests. Writing each result into it keeps the final step inside
// the timed work.
unsigned char g_out[64];

using Digest = std::function<void(const unsigned char*, size_t)>;

// Wraps an OpenSSL context API whose update takes (context, data, length) and whose final takes
// (out, context). Each call builds a fresh context, so no state carries over from one timing to
// the next.
template <typename Context, auto Init, auto Update, auto Final>
Digest OpenSslDirect() {
  return [](const unsigned char* data, size_t size) {
    Context context;
    Init(&context);
    for (size_t at = 0; at < size; at += kBlock)
      Update(&context, data + at, kBlock);
    Final(g_out, &context);
  };
}

// The digest is fetched by name once, here, outside the timed lambda. Each call then allocates and
// frees its own context, so that cost falls inside the timing.
Digest OpenSslEvp(const char* name) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return [md](const unsigned char* data, size_t size) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, md, nullptr);
    for (size_t at = 0; at < size; at += kBlock) {
      EVP_DigestUpdate(context, data + at, kBlock);
    }
    EVP_DigestFinal_ex(context, g_out, nullptr);
    EVP_MD_CTX_free(context);
  };
}

Digest Gcrypt(int algorithm) {
  return [algorithm](const unsigned char* data, size_t size) {
    gcry_md_hd_t handle;
    // A failed open ends the whole benchmark instead of timing nothing.
    if (gcry_md_open(&handle, algorithm, 0) != 0) std::abort();
    for (size_t at = 0; at < size; at += kBlock) {
      gcry_md_write(handle, data + at, kBlock);
    }
    // gcry_md_read returns a pointer into the handle's finished digest, so it has to be read
    // before gcry_md_close releases the handle.
    std::copy_n(gcry_md_read(handle, algorithm), 1, g_out);
    gcry_md_close(handle);
  };
}

// Nettle takes the length before the data in update, and the output size before the buffer in
// digest. kSize is that size in bytes, for example 32 for SHA-256.
template <typename Context, auto Init, auto Update, auto Final, size_t kSize>
Digest Nettle() {
  return [](const unsigned char* data, size_t size) {
    Context context;
    Init(&context);
    for (size_t at = 0; at < size; at += kBlock)
      Update(&context, kBlock, data + at);
    Final(&context, kSize, g_out);
  };
}

template <size_t kSize>
Digest Ninesum() {
  return [](const unsigned char* data, size_t size) {
    // kSize is the digest length in bytes: 28 for SHA3-224 (224 / 8), up to 64 for SHA3-512.
    ninesum::Sha3 sha3(kSize);
    for (size_t at = 0; at < size; at += kBlock) sha3.Update(data + at, kBlock);
    sha3.Finish(g_out);
  };
}

// ninesum's Keccak under the name of the form this processor gets.
const char* const kNinesum = [] {
  // The string is static, so the pointer from c_str stays valid for every Candidate that stores
  // it. The suffix is the name of the first entry of KeccakCodes().
  static const std::string name =
      std::string("ninesum-") + ninesum::KeccakCodes().front().name;
  return name.c_str();
}();

struct Candidate {
  const char* row;
  const char* library;
  Digest digest;
  // Gets one entry per round, measured in seconds per GiB.
  std::vector<double> seconds_per_gib;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 10 rounds over 256 MiB. atoi and strtoul turn text they cannot parse into 0.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  // libgcrypt needs its version check before any other call, and the secure-memory switch before
  // initialization is marked finished.
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  // mib << 20 turns MiB into bytes: 256 gives 268435456.
  std::vector<unsigned char> data(mib << 20);
  // The seed is fixed, so every run hashes the same bytes. Each byte keeps the low 8 bits of a
  // 64-bit draw.
  std::mt19937_64 random(1);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());

  std::vector<Candidate> all = {
      {"md5",
       "openssl",
       OpenSslDirect<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>(),
       {}},
      {"md5", "gcrypt", Gcrypt(GCRY_MD_MD5), {}},
      {"md5",
       "nettle",
       Nettle<md5_ctx, md5_init, md5_update, md5_digest, 16>(),
       {}},
      {"sha1",
       "openssl",
       OpenSslDirect<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>(),
       {}},
      {"sha1", "gcrypt", Gcrypt(GCRY_MD_SHA1), {}},
      {"sha1",
       "nettle",
       Nettle<sha1_ctx, sha1_init, sha1_update, sha1_digest, 20>(),
       {}},
      {"sha256",
       "openssl",
       OpenSslDirect<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>(),
       {}},
      {"sha256", "gcrypt", Gcrypt(GCRY_MD_SHA256), {}},
      {"sha256",
       "nettle",
       Nettle<sha256_ctx, sha256_init, sha256_update, sha256_digest, 32>(),
       {}},
      {"sha384",
       "openssl",
       OpenSslDirect<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>(),
       {}},
      {"sha384", "gcrypt", Gcrypt(GCRY_MD_SHA384), {}},
      {"sha512",
       "openssl",
       OpenSslDirect<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>(),
       {}},
      {"sha512", "gcrypt", Gcrypt(GCRY_MD_SHA512), {}},
      {"sha512",
       "nettle",
       Nettle<sha512_ctx, sha512_init, sha512_update, sha512_digest, 64>(),
       {}},
      {"sha3-224", "openssl-evp", OpenSslEvp("SHA3-224"), {}},
      {"sha3-224", "gcrypt", Gcrypt(GCRY_MD_SHA3_224), {}},
      {"sha3-224", kNinesum, Ninesum<28>(), {}},
      {"sha3-256", "openssl-evp", OpenSslEvp("SHA3-256"), {}},
      {"sha3-256", "gcrypt", Gcrypt(GCRY_MD_SHA3_256), {}},
      {"sha3-256", kNinesum, Ninesum<32>(), {}},
      {"sha3-256",
       "nettle",
       Nettle<sha3_256_ctx, sha3_256_init, sha3_256_update, sha3_256_digest,
              32>(),
       {}},
      {"sha3-384", "openssl-evp", OpenSslEvp("SHA3-384"), {}},
      {"sha3-384", "gcrypt", Gcrypt(GCRY_MD_SHA3_384), {}},
      {"sha3-384", kNinesum, Ninesum<48>(), {}},
      {"sha3-512", "openssl-evp", OpenSslEvp("SHA3-512"), {}},
      {"sha3-512", "gcrypt", Gcrypt(GCRY_MD_SHA3_512), {}},
      {"sha3-512", kNinesum, Ninesum<64>(), {}},
  };
  const char* only = std::getenv("ROWS");  // e.g. ROWS=sha256,sha3-256
  std::vector<Candidate*> chosen;
  for (Candidate& c : all) {
    // Commas go around both the list and the row, so a row matches only a whole entry:
    // ",sha256,sha3-256," contains ",sha3-256," but not ",sha3,".
    if (only == nullptr ||
        (std::string(",") + only + ",").find(std::string(",") + c.row + ",") !=
            std::string::npos) {
      chosen.push_back(&c);
    }
  }
  for (int round = 0; round < rounds; ++round) {
    // Alternate the order too, so neither goes first every time.
    for (size_t i = 0; i < chosen.size(); ++i) {
      // Odd rounds walk the list backwards: with A, B and C chosen, round 0 runs A B C and round 1
      // runs C B A.
      Candidate& c = *chosen[round % 2 ? chosen.size() - 1 - i : i];
      const auto start = std::chrono::steady_clock::now();
      c.digest(data.data(), data.size());
      const std::chrono::duration<double> took =
          std::chrono::steady_clock::now() - start;
      // Scales the time to a GiB: 0.5 s for 256 MiB gives 0.5 * 1024 / 256 = 2.0 s/GiB.
      c.seconds_per_gib.push_back(took.count() * 1024.0 /
                                  static_cast<double>(mib));
    }
  }
  std::printf(
      "| row | library | min s/GiB | median s/GiB |\n|---|---|---|---|\n");
  for (Candidate* c : chosen) {
    std::vector<double>& s = c->seconds_per_gib;
    // Sorting makes front() the minimum and puts the median in the middle.
    std::sort(s.begin(), s.end());
    // An odd count takes the middle entry; an even count averages the two middle ones, so 10
    // rounds give (s[4] + s[5]) / 2.
    const double median = s.size() % 2
                              ? s[s.size() / 2]
                              : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    std::printf("| %s | %s | %.3f | %.3f |\n", c->row, c->library, s.front(),
                median);
  }
}
