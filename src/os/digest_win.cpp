#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "os/digest.h"
#include "os/digest_common.h"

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
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes a ULONG length: feed large inputs in pieces.
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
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

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD chars = 0;
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &chars)) {
    return std::string();
  }
  std::string out(chars, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &chars)) {
    return std::string();
  }
  out.resize(chars);
  // Some crypt32 versions still end the text with a line break despite NOCRLF.
  while (!out.empty() && (out.back() == '\0' || out.back() == '\n' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!detail::strict_base64_padding(text)) return std::nullopt;
  if (text.empty()) return std::string();
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace velmir::os
