/*
 * Encodes and strictly decodes standard padded base64. Encoding packs each three input bytes into
 * a 24-bit number and emits four six-bit letters, then pads a short tail with "=". Decoding does
 * the reverse: a 256-entry table maps each character to its six-bit value, and the decoder
 * rebuilds groups of three bytes, treating padding as zero bits and cutting those bytes off at the
 * end.
 */
#include "text/base64.h"

#include <array>
#include <cstdint>

namespace velmir::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of each character, -1 for characters outside the alphabet.
constexpr std::array<std::int8_t, 256> kValues = [] {
  // Every byte starts at -1, so any character outside the 64-letter alphabet, "=" included, is
  // rejected when the decoder looks it up.
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole four-character groups: 5 bytes reserve (5+2)/3*4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // A tail of one byte gives two letters and "=="; two bytes give three letters and "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  const std::size_t data = text.size() - pad;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::int8_t v = 0;
    // Padding positions feed zero bits, so the final group still yields three bytes. For example,
    // "TWE=" gives 19, 22, 4, 0, which are the bytes 'M', 'a', 0, and the resize below drops the
    // 0, leaving "Ma".
    if (i < data) {
      v = kValues[static_cast<unsigned char>(text[i])];
      if (v < 0) return std::nullopt;
    }
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
    }
  }
  out.resize(out.size() - pad);
  return out;
}

}  // namespace velmir::text
