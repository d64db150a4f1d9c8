/*
 * Computes SHA-256 through BCrypt: each call opens a provider and a hash object, feeds the input
 * in pieces, and releases both handles before a failure aborts the process.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "os/digest.h"

namespace velmir::os {
namespace {

[[noreturn]] void hash_failed(const char* step) noexcept {
  std::fprintf(stderr, "velmir-agent: SHA-256 failed in BCrypt (%s)\n", step);
  std::abort();
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) noexcept {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    hash_failed("open");
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  // ok carries each step's success forward, so later steps are skipped after a failure while the
  // cleanup below still runs.
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // Pieces of at most 1 GiB (2^30 bytes) fit the ULONG length; a 3 GiB input takes three calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    ok = BCRYPT_SUCCESS(BCryptHashData(
        hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)), chunk, 0));
    done += chunk;
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), digest.size(), 0));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) hash_failed("hash");
  return digest;
}

}  // namespace velmir::os
