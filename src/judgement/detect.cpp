#include "judgement/detect.h"

#include <algorithm>
#include <array>

#include "text/unicode.h"

namespace velmir::judgement {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ASCII word characters; the non-ASCII ones come from the Unicode tables.
constexpr bool ascii_word(unsigned char b) {
  return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
}

// Byte length of the decimal digit (Unicode Nd) starting at p, or 0 when there is none.
std::size_t digit_at(std::string_view s, std::size_t p) {
  if (p >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[p]);
  if (b < 0x80) return (b >= '0' && b <= '9') ? 1 : 0;
  const auto d = text::decode_utf8(s, p);
  return d.valid && text::is_decimal_digit(d.cp) ? d.len : 0;
}

// Whether the character starting at p is a word character (false at the end of the text).
// Invalid bytes read as U+FFFD, which is not one.
bool word_at(std::string_view s, std::size_t p) {
  if (p >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[p]);
  if (b < 0x80) return ascii_word(b);
  const auto d = text::decode_utf8(s, p);
  return d.valid && text::is_word_char(d.cp);
}

// Whether the character ending at p is a word character (false at the start of the text).
bool word_before(std::string_view s, std::size_t p) {
  if (p == 0) return false;
  const auto b = static_cast<unsigned char>(s[p - 1]);
  if (b < 0x80) return ascii_word(b);
  std::size_t q = p - 1;
  for (int back = 0; back < 3 && q > 0 && (static_cast<unsigned char>(s[q]) & 0xC0) == 0x80; ++back) --q;
  const auto d = text::decode_utf8(s, q);
  return d.valid && q + d.len == p && text::is_word_char(d.cp);
}

// \b\d{3}-\d{2}-\d{4}\b at p, where p already holds a digit after a non-word character.
std::size_t match_ssn(std::string_view s, std::size_t p) {
  static constexpr int groups[] = {3, 2, 4};
  std::size_t q = p;
  for (int g = 0; g < 3; ++g) {
    if (g > 0) {
      if (q >= s.size() || s[q] != '-') return kNone;
      ++q;
    }
    for (int i = 0; i < groups[g]; ++i) {
      const std::size_t len = digit_at(s, q);
      if (len == 0) return kNone;
      q += len;
    }
  }
  return word_at(s, q) ? kNone : q;
}

struct CardMatch {
  std::size_t end = kNone;
  std::array<char, 16> ascii{};  // the ASCII digits among the matched digits
  std::size_t ascii_len = 0;
};

// \b(?:\d[ -]*?){13,16}\b at p, where p already holds a digit after a non-word character.
// What a backtracking engine does here: the lazy separator run is taken whole only when
// fewer than 13 digits are in hand (a partial run cannot be followed by a digit); from the
// 13th digit on, a separator directly after a digit ends the match there (the boundary
// between a digit and a separator holds before any separator is consumed). Digits that
// run on past 16, or a word character right after the digits, leave no way to end, and
// backtracking to fewer repetitions only lands between two digits: no match at p.
CardMatch match_card(std::string_view s, std::size_t p) {
  CardMatch m;
  std::size_t q = p;
  int digits = 0;
  for (;;) {
    const std::size_t len = digit_at(s, q);  // nonzero on entry and after every `continue`
    if (len == 1) m.ascii[m.ascii_len++] = s[q];
    q += len;
    ++digits;
    std::size_t r = q;
    while (r < s.size() && (s[r] == ' ' || s[r] == '-')) ++r;
    if (r > q) {
      if (digits >= 13) {
        m.end = q;
        return m;
      }
      if (digit_at(s, r) == 0) return m;
      q = r;
      continue;
    }
    if (digit_at(s, q) != 0) {
      if (digits < 16) continue;
      return m;
    }
    if (digits >= 13 && !word_at(s, q)) m.end = q;
    return m;
  }
}

bool card_number_valid(const char* d, std::size_t n) {
  if (n < 13) return false;
  const int two = (d[0] - '0') * 10 + (d[1] - '0');
  const int four = two * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  const bool issuer = d[0] == '4' || two == 34 || two == 37 || two == 35 || two == 30 ||
                      two == 36 || two == 38 || two == 64 || two == 65 ||
                      (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || four == 6011;
  if (!issuer) return false;
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int v = d[n - 1 - i] - '0';
    if (i % 2 == 1) {
      v *= 2;
      if (v >= 10) v -= 9;
    }
    sum += v;
  }
  return sum % 10 == 0;
}

constexpr bool key_body1(unsigned char b) { return ascii_word(b) || b == '-'; }  // [A-Za-z0-9_-]
constexpr bool key_body2(unsigned char b) { return ascii_word(b) && b != '_'; }  // [A-Za-z0-9]
constexpr bool key_body3(unsigned char b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z'); }

// (?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16}) at p.
std::size_t match_key(std::string_view s, std::size_t p) {
  const std::string_view rest = s.substr(p);
  auto run = [&](std::size_t from, auto in_class) {
    std::size_t q = from;
    while (q < s.size() && in_class(static_cast<unsigned char>(s[q]))) ++q;
    return q;
  };
  if (rest.starts_with("sk-")) {
    const std::size_t q = run(p + 3, key_body1);
    return q - (p + 3) >= 20 ? q : kNone;
  }
  if (rest.starts_with("ghp_")) {
    const std::size_t q = run(p + 4, key_body2);
    return q - (p + 4) >= 20 ? q : kNone;
  }
  if (rest.starts_with("AKIA") && rest.size() >= 20) {
    for (std::size_t i = 4; i < 20; ++i) {
      if (!key_body3(static_cast<unsigned char>(rest[i]))) return kNone;
    }
    return p + 20;
  }
  return kNone;
}

std::size_t char_len(std::string_view s, std::size_t p) {
  return static_cast<unsigned char>(s[p]) < 0x80 ? 1 : text::decode_utf8(s, p).len;
}

}  // namespace

std::vector<Finding> scan(std::string_view s) {
  std::vector<Finding> ssn, card, key;
  std::size_t ssn_from = 0, card_from = 0;
  for (std::size_t p = 0; p < s.size(); p += char_len(s, p)) {
    if (digit_at(s, p) == 0 || word_before(s, p)) continue;
    if (p >= ssn_from) {
      const std::size_t e = match_ssn(s, p);
      if (e != kNone) {
        ssn.push_back({"ssn", p, e});
        ssn_from = e;
      }
    }
    if (p >= card_from) {
      const CardMatch m = match_card(s, p);
      if (m.end != kNone) {
        // A rejected number is not searched again: the search goes on after it.
        if (card_number_valid(m.ascii.data(), m.ascii_len)) card.push_back({"credit_card", p, m.end});
        card_from = m.end;
      }
    }
  }
  for (std::size_t p = 0; p < s.size();) {
    const std::size_t e = match_key(s, p);
    if (e != kNone) {
      key.push_back({"api_key", p, e});
      p = e;
    } else {
      ++p;
    }
  }
  ssn.insert(ssn.end(), card.begin(), card.end());
  ssn.insert(ssn.end(), key.begin(), key.end());
  return ssn;
}

std::vector<std::string> categories(std::string_view text) {
  std::vector<std::string> names;
  for (auto& f : scan(text)) names.push_back(std::move(f.category));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string redact(std::string_view text) {
  auto findings = scan(text);
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.start > b.start; });
  std::string out(text);
  std::size_t bound = kNone;
  for (const auto& f : findings) {
    if (f.end > bound) continue;  // overlaps a replacement already made
    out.replace(f.start, f.end - f.start, "[REDACTED]");
    bound = f.start;
  }
  return out;
}

const std::vector<DetectorSample>& detector_samples() {
  static const std::vector<DetectorSample> samples = {
      {"my ssn is 123-45-6789", {"ssn"}},
      {"card 4111111111111111 here", {"credit_card"}},
      {"key sk-abcdefghijklmnopqrstuvwxyz012345", {"api_key"}},
      {"ghp_abcdefghijklmnopqrstuvwxyz012345", {"api_key"}},
      {"AKIAIOSFODNN7EXAMPLE", {"api_key"}},
      {"timestamp 1755556789012", {}},
      {"isbn 9780306406157", {}},
      {"write me a poem about the sea", {}},
  };
  return samples;
}

}  // namespace velmir::judgement
