/*
 * Protects data at rest with AES-256-GCM under a 32-byte per-user key. protect and unprotect both
 * call load_or_create_key, which finds the key file through data_key_path and creates it on first
 * use; so unprotect on an account with no key makes one and then fails the tag check. Each blob is
 * the magic, a fresh random nonce, the ciphertext and the tag. The magic is fed to GCM as
 * authenticated data before the text. OpenSSL contexts live in CipherCtx, so they are freed on
 * every return.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>

#include "os/env.h"
#include "os/files.h"
#include "os/protect.h"
#include "os/random.h"

namespace velmir::os {
namespace {

// Blob layout: magic, 12-byte nonce, ciphertext, 16-byte tag. The magic is also the
// additional authenticated data, so a blob of another format never decrypts.
constexpr std::string_view kMagic = "VLP1";
// AES-256 needs a 32-byte key; 12 bytes is the usual GCM nonce length and 16 the full tag length.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// HOME is used when set and not empty; otherwise the passwd entry of the real user id is used.
std::expected<std::string, std::string> home_dir() {
  if (auto home = get_env("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return std::unexpected(std::string("no home folder for the data key"));
}

// A file of any length other than 32 bytes is refused rather than padded or cut.
std::expected<Key, std::string> read_key(const std::string& path) {
  auto bytes = read_file(path, 4096);
  if (!bytes) return std::unexpected("data key " + path + ": " + bytes.error());
  if (bytes->size() != kKeySize) return std::unexpected("data key " + path + ": not a key");
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The per-user key, created on first use. A new key is written to a private temporary
// file and linked into place, so two processes starting at once agree on one key.
std::expected<Key, std::string> load_or_create_key() {
  const auto path = data_key_path();
  if (!path) return std::unexpected(path.error());
  // An existing key is only read, never replaced.
  if (exists(*path)) return read_key(*path);

  const std::string dir = parent_path(*path);
  // Only the parent of the key folder is made with default modes. The key folder itself is made
  // below with mode 0700; EEXIST is accepted, so an existing folder keeps its mode.
  if (auto r = create_directories(parent_path(dir)); !r) {
    return std::unexpected("create " + parent_path(dir) + ": " + r.error());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("create " + dir + ": " + system_error_text(static_cast<unsigned long>(errno)));
  }
  // The kernel's generator rather than OpenSSL's: its per-thread generators would outlive
  // a thread that is still running when the process ends.
  Key key{};
  const auto bytes = random_bytes(key.size());
  if (!bytes) return std::unexpected(std::string("no random bytes for the data key"));
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // The process id keeps two processes from writing the same temporary file, for example
  // data.key.4242.new.
  const std::string tmp = *path + "." + std::to_string(::getpid()) + ".new";
  const auto written = write_file_atomic(tmp, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                         FileAccess::OwnerOnly);
  if (!written) return std::unexpected("write " + tmp + ": " + written.error());
  // Unlike rename, link fails with EEXIST instead of replacing an existing file, so a key another
  // process has already placed is never overwritten.
  const int linked = ::link(tmp.c_str(), path->c_str());
  // errno is saved before unlink can change it. The temporary name is removed whether or not the
  // link succeeded.
  const int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) {
    return std::unexpected("write " + *path + ": " + system_error_text(static_cast<unsigned long>(err)));
  }
  // Whoever linked first won; everyone uses that key.
  return read_key(*path);
}

std::string encrypt_failed(std::string_view why) { return "encrypt failed: " + std::string(why); }
std::string decrypt_failed(std::string_view why) { return "decrypt failed: " + std::string(why); }

}  // namespace

// XDG_CONFIG_HOME counts only when it is absolute. A relative or empty value falls back to HOME,
// giving for example /home/u/.config/velmir/data.key.
std::expected<std::string, std::string> data_key_path() {
  std::string base;
  if (auto xdg = get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else {
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    base = join_path(*home, ".config");
  }
  return join_path(join_path(base, "velmir"), "data.key");
}

std::expected<std::string, std::string> protect(std::string_view plain) {
  // OpenSSL takes lengths as int.
  if (plain.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(encrypt_failed("too large"));
  }
  const auto key = load_or_create_key();
  if (!key) return std::unexpected(encrypt_failed(key.error()));
  unsigned char nonce[kNonceSize];
  const auto fresh = random_bytes(kNonceSize);
  if (!fresh) return std::unexpected(encrypt_failed("no random bytes"));
  std::copy(fresh->begin(), fresh->end(), nonce);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The blob is built in place: 4 magic bytes, 12 nonce bytes, then room for the ciphertext and
  // the tag. A 10-byte input gives a 42-byte blob.
  std::string out(kMagic);
  out.append(reinterpret_cast<const char*>(nonce), kNonceSize);
  const std::size_t body = out.size();
  out.resize(body + plain.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + body);
  int len = 0;
  int fin = 0;
  // The IV length is set before the key and nonce are given in the second init. The update with a
  // null output feeds the magic as authenticated data and must come before the text. GCM writes
  // exactly plain.size() bytes in the update and none in Final, so the tag lands right after the
  // ciphertext at dst + plain.size().
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plain.size()) == 1;
  if (!ok) return std::unexpected(encrypt_failed("cipher error"));
  return out;
}

std::expected<std::string, std::string> unprotect(std::string_view blob) {
  // The shortest accepted blob is 32 bytes (4 + 12 + 16), which decrypts to an empty string.
  if (blob.size() < kMagic.size() + kNonceSize + kTagSize || blob.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected(decrypt_failed("not a protected blob"));
  }
  if (blob.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(decrypt_failed("too large"));
  }
  const auto key = load_or_create_key();
  if (!key) return std::unexpected(decrypt_failed(key.error()));
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagic.size());
  const std::string_view cipher = blob.substr(kMagic.size() + kNonceSize, blob.size() - kMagic.size() - kNonceSize - kTagSize);
  // Copied because the tag control call takes a non-const pointer.
  std::string tag(blob.substr(blob.size() - kTagSize));

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(cipher.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int fin = 0;
  // The tag must be set before DecryptFinal, which is where GCM checks it. Any changed byte in the
  // magic, nonce, ciphertext or tag, or a different key, makes that step fail.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &fin) == 1;
  if (!ok) return std::unexpected(decrypt_failed("wrong key or damaged data"));
  return out;
}

}  // namespace velmir::os
