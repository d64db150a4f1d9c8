/*
 * Computes SHA-256 through libcrypto's one-shot EVP_Digest; a failure or an unexpected length
 * aborts the process instead of returning the zeroed digest.
 */
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "os/digest.h"

namespace velmir::os {

Sha256Digest sha256(std::string_view bytes) noexcept {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    std::fputs("velmir-agent: SHA-256 failed in libcrypto\n", stderr);
    std::abort();
  }
  return digest;
}

}  // namespace velmir::os
