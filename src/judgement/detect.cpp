// The detectors run in the keyboard hook on every keystroke, so they are a specialised
// matcher rather than a regular-expression engine. It gives exactly the answers that a
// leftmost-first (Perl-order) engine gives for
//   ssn          \b\d{3}-\d{2}-\d{4}\b
//   credit_card  \b(?:\d[ -]*?){13,16}\b      then card-number validation
//   api_key      (?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16})
// with Unicode \d (General_Category Nd) and \b (word characters: Alphabetic, marks, Nd,
// connector punctuation, joiners), non-overlapping from left to right; the tests hold it
// to PCRE2 over generated texts.
//
// A match of the first two can only start at a decimal digit that follows a non-word
// character; a key only where its prefix stands. A vector pass finds those places
// (ASCII digits, non-ASCII digits, the prefixes' second and third bytes) sixteen bytes
// at a time, or thirty-two with AVX2; the rest of the text is never looked at one byte at
// a time. Bytes that are not valid UTF-8 read as U+FFFD, a non-word character, one byte
// long, as text::decode_utf8 has them.
#include "judgement/detect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "judgement/detectors.h"
#include "judgement/text_view.h"
#include "text/unicode.h"
#include "text/unicode_tables.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELMIR_DETECT_SSE2 1
// AVX2 is used when the processor has it; GCC and Clang compile those few functions for
// it by attribute, MSVC needs nothing.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define VELMIR_DETECT_AVX2 1
// SSSE3 (the byte shuffle) likewise, on the processors that have it but not AVX2.
#define VELMIR_DETECT_SSSE3 1
#if defined(__GNUC__) || defined(__clang__)
#define VELMIR_TARGET_AVX2 __attribute__((target("avx2")))
#define VELMIR_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#include <intrin.h>
#define VELMIR_TARGET_AVX2
#define VELMIR_TARGET_SSSE3
#endif
#endif
#endif

namespace velmir::judgement {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Per ASCII byte: 1 word character, 2 card separator (blank, hyphen), 4 key body
// [A-Za-z0-9_-], 8 key body [A-Za-z0-9], 16 key body [0-9A-Z].
constexpr std::array<std::uint8_t, 128> kAscii = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    std::uint8_t v = 0;
    if (digit || upper || lower || c == '_') v |= 1;
    if (c == ' ' || c == '-') v |= 2;
    if (digit || upper || lower || c == '_' || c == '-') v |= 4;
    if (digit || upper || lower) v |= 8;
    if (digit || upper) v |= 16;
    t[static_cast<std::size_t>(c)] = v;
  }
  return t;
}();

#ifdef VELMIR_DETECT_AVX2
bool cpu_has_avx2() {
#if defined(__GNUC__) || defined(__clang__)
  // Also checks that the operating system saves the wide registers.
  return __builtin_cpu_supports("avx2");
#else
  int r[4];
  __cpuid(r, 0);
  if (r[0] < 7) return false;
  __cpuid(r, 1);
  const bool os_saves_ymm = (r[2] & (1 << 27)) && (r[2] & (1 << 28)) && (_xgetbv(0) & 6) == 6;
  if (!os_saves_ymm) return false;
  __cpuidex(r, 7, 0);
  return (r[1] & (1 << 5)) != 0;
#endif
}

bool cpu_has_ssse3() {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_cpu_supports("ssse3");
#else
  int r[4];
  __cpuid(r, 1);
  return (r[2] & (1 << 9)) != 0;
#endif
}
#endif

inline bool word_cp(char32_t cp) {
  return cp < 0x10000 ? text::tables::bmp_is_word_char(cp) : text::is_word_char(cp);
}
inline bool digit_cp(char32_t cp) {
  return cp < 0x10000 ? text::tables::bmp_is_decimal_digit(cp) : text::is_decimal_digit(cp);
}

class Scanner {
 public:
  explicit Scanner(std::string_view s)
      : s_(s), b_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size()) {}

  std::vector<Finding> run(ScanIsa limit);

 private:
  struct Hit {
    std::size_t start, end;
  };
  // Findings of one detector; stays off the heap for the usual handful.
  class Hits {
   public:
    void add(std::size_t start, std::size_t end) {
      if (count_ < local_.size()) {
        local_[count_] = {start, end};
      } else {
        more_.push_back({start, end});
      }
      ++count_;
    }
    std::size_t size() const { return count_; }
    void append_to(std::vector<Finding>& out, const char* name) const {
      for (std::size_t i = 0; i < count_; ++i) {
        const Hit& h = i < local_.size() ? local_[i] : more_[i - local_.size()];
        out.push_back({name, h.start, h.end});
      }
    }

   private:
    std::array<Hit, 8> local_;  // the first count_ are set
    std::vector<Hit> more_;
    std::size_t count_ = 0;
  };

  // The character at p, where b_[p] >= 0x80, as text::decode_utf8 reads it (malformed:
  // U+FFFD, one byte); the two- and three-byte forms without a call.
  text::Decoded decode(std::size_t p) const {
    const unsigned c = b_[p];
    if (c >= 0xC2 && c < 0xE0) {
      if (p + 1 < n_ && (b_[p + 1] & 0xC0) == 0x80) return {((c & 0x1Fu) << 6) | (b_[p + 1] & 0x3Fu), 2, true};
      return {};
    }
    if (c >= 0xE0 && c < 0xF0) {
      if (p + 2 < n_ && (b_[p + 1] & 0xC0) == 0x80 && (b_[p + 2] & 0xC0) == 0x80) {
        const char32_t cp = ((c & 0x0Fu) << 12) | ((b_[p + 1] & 0x3Fu) << 6) | (b_[p + 2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3, true};
      }
      return {};
    }
    return text::decode_utf8(s_, p);
  }

  // Byte length of the decimal digit at p, or 0.
  std::size_t digit_len(std::size_t p) const {
    if (p >= n_) return 0;
    const unsigned c = b_[p];
    if (c < 0x80) return c - '0' < 10u ? 1 : 0;
    const auto d = decode(p);
    return d.valid && digit_cp(d.cp) ? d.len : 0;
  }

  // Whether a match of the first two detectors can start at p: a decimal digit after a
  // non-word character.
  bool digit_start(std::size_t p) const {
    const unsigned c = b_[p];
    if (c < 0x80) return c - '0' < 10u && !word_before(p);
    return digit_len(p) != 0 && !word_before(p);
  }

  // Whether the character at p is a word character (false at the end).
  bool word_at(std::size_t p) const {
    if (p >= n_) return false;
    const unsigned c = b_[p];
    if (c < 0x80) return kAscii[c] & 1;
    const auto d = decode(p);
    return d.valid && word_cp(d.cp);
  }

  // Whether the character that ends at p is a word character (false at the start).
  bool word_before(std::size_t p) const {
    if (p == 0) return false;
    const unsigned c = b_[p - 1];
    if (c < 0x80) return kAscii[c] & 1;
    std::size_t q = p - 1;
    for (int back = 0; back < 3 && q > 0 && (b_[q] & 0xC0) == 0x80; ++back) --q;
    const auto d = b_[q] < 0x80 ? text::Decoded{} : decode(q);
    return d.valid && q + d.len == p && word_cp(d.cp);
  }

  // The card pattern over a chain of digits: runs of adjacent digits joined by runs of
  // separators. A start reads runs until it can end or fail; when it fails for want of
  // room, the runs after its first are the next start's, and are not read again. Only the
  // runs from the current start on are held (fewer than 13 digits come before the last).
  struct Chain {
    static constexpr std::size_t kRuns = 32, kAscii = 64;
    std::array<std::size_t, kRuns> start;   // first byte of each run
    std::array<std::uint8_t, kRuns> digits;  // its digits, counted up to 17
    std::array<std::uint8_t, kRuns> ascii;   // how many of them are ASCII
    std::array<char, kAscii> ascii_digits;   // the ASCII digits of the held runs, in order
    std::size_t head = 0, tail = 0;          // the held runs
    std::size_t ascii_head = 0, ascii_tail = 0;
    std::size_t sum = 0;                     // digits of the held runs
    // What follows the last run.
    std::size_t end = 0;      // after its digits (after the 17th of a longer run)
    std::size_t next = kNone; // the next run, after separators
    bool gap = false;         // separators follow its digits
    bool word_after = false;  // no separators, and a word character follows

    void reset() { head = tail = ascii_head = ascii_tail = sum = 0; }
    void pop() {
      sum -= digits[head];
      ascii_head += ascii[head];
      ++head;
    }
  };

  std::size_t match_ssn(std::size_t p);
  std::size_t match_key(std::size_t p);
  static bool card_number_valid(const char* d, std::size_t n);

  // At a place known to start a digit after a non-word character.
  void at_ssn(std::size_t p);
  void at_card(std::size_t p);
  void at_key(std::size_t p);
  // The vector pass has ruled out ASCII word characters before ASCII digits, and settled
  // the non-ASCII candidates; a non-ASCII byte before an ASCII digit is left to decode.
  bool checked_start(std::size_t p) const {
    return b_[p] >= 0x80 || p == 0 || b_[p - 1] < 0x80 || !word_before(p);
  }
  void visit_ssn(std::size_t p) {
    if (checked_start(p)) at_ssn(p);
  }
  void visit_card(std::size_t p) {
    if (checked_start(p) && !short_number(p)) at_card(p);
  }
  // What at_card's first test decides, from the block's masks where they reach: a run of
  // fewer than 13 ASCII digits, then any separators, then an ASCII byte that is not a
  // digit ends the chain, and no match starts at p. Only while no runs are held (those
  // belong to a chain being read).
  bool short_number(std::size_t p) {
    if (runs_.width == 0 || chain_.head != chain_.tail || p < runs_.base) return false;
    const std::size_t j = p - runs_.base;
    if (j >= runs_.width) return false;
    const unsigned run = static_cast<unsigned>(std::countr_one(runs_.digit >> j));
    const std::size_t k = j + run;
    if (run >= 13 || k >= runs_.width) return false;
    const std::size_t r = k + static_cast<unsigned>(std::countr_one(runs_.sep >> k));
    if (r >= runs_.width || ((runs_.digit | runs_.high) >> r & 1u)) return false;
    card_from_ = p + run;
    return true;
  }

  // The bytes of one block for short_number: ASCII digits, separators, bytes from 80 up.
  struct Runs {
    std::uint32_t digit = 0, sep = 0, high = 0;
    std::size_t width = 0;  // bits that are known; none outside a block
    std::size_t base = 0;
  };
  struct Masks {
    std::uint32_t ssn = 0, card = 0, key = 0, lead = 0;
  };
  static Masks masks(std::uint32_t digit, std::uint32_t word, std::uint32_t next, std::uint32_t lead,
                     std::uint32_t key, bool word_before_block) {
    const std::uint32_t starts = digit & ~((word << 1) | (word_before_block ? 1u : 0u));
    return {(starts & next) | lead, starts | lead, key, lead};
  }
#ifdef VELMIR_DETECT_SSE2
  // Visit the blocks from i while a whole block and two bytes more remain; returns where
  // they stop.
  std::size_t blocks16(std::size_t i);
  static Masks classify16(const unsigned char* q, bool first);
#ifdef VELMIR_DETECT_SSSE3
  // The blocks with the first look and the classification of the AVX2 path, sixteen
  // bytes wide.
  VELMIR_TARGET_SSSE3 std::size_t blocks16s(std::size_t i);
  VELMIR_TARGET_SSSE3 static Masks classify16s(const unsigned char* q, bool first, Runs& runs);
#endif
#ifdef VELMIR_DETECT_AVX2
  VELMIR_TARGET_AVX2 std::size_t blocks32(std::size_t i);
  VELMIR_TARGET_AVX2 static Masks classify32(const unsigned char* q, bool first, Runs& runs);
  VELMIR_TARGET_AVX2 void block32(std::size_t i);
#endif
#endif

  // Calls `at` for each set bit of `m` (bit j: base + j) at or after `from`, which may
  // move forward as matches are found.
  template <void (Scanner::*At)(std::size_t)>
  void each(std::uint32_t m, std::size_t base, const std::size_t& from) {
    while (m != 0) {
      if (from > base) {
        if (from - base >= 32) return;
        m &= ~0u << (from - base);
        if (m == 0) return;
      }
      const std::size_t p = base + static_cast<std::size_t>(std::countr_zero(m));
      m &= m - 1;
      (this->*At)(p);
    }
  }
  // `runs`, where the classification gives them, serve short_number.
  void visit(std::size_t base, const Masks& m, const Runs* runs = nullptr) {
    // Bytes that may lead a non-ASCII digit are settled once for both detectors; a digit
    // right after another is inside a number and needs no look back.
    std::uint32_t not_starts = 0;
    std::size_t digit_end = kNone;
    for (std::uint32_t l = m.lead; l != 0; l &= l - 1) {
      const int j = std::countr_zero(l);
      const std::size_t p = base + static_cast<std::size_t>(j);
      const std::size_t len = digit_len(p);
      if (len == 0 || p == digit_end || word_before(p)) not_starts |= 1u << j;
      if (len != 0) digit_end = p + len;
    }
    each<&Scanner::visit_ssn>(m.ssn & ~not_starts, base, ssn_from_);
    if (runs != nullptr) {
      runs_ = *runs;
      runs_.base = base;
    }
    each<&Scanner::visit_card>(m.card & ~not_starts, base, card_from_);
    runs_.width = 0;
    each<&Scanner::at_key>(m.key, base, key_from_);
  }

  std::string_view s_;
  const unsigned char* b_;
  std::size_t n_;
  std::size_t ssn_from_ = 0, card_from_ = 0, key_from_ = 0;
  Hits ssn_, card_, key_;
  Chain chain_;
  Runs runs_;
 public:
  DetectWork work_;  // what the matchers stepped over
};

// \b\d{3}-\d{2}-\d{4}\b at p, where p holds a digit after a non-word character. Reads
// at most twelve characters.
std::size_t Scanner::match_ssn(std::size_t p) {
  // Most digits in prose start no number of this shape: an ASCII digit followed by three
  // ASCII bytes that are not two digits and a hyphen.
  if (b_[p] < 0x80 && p + 3 < n_ && (b_[p + 1] | b_[p + 2] | b_[p + 3]) < 0x80 &&
      !(static_cast<unsigned>(b_[p + 1] - '0') < 10u && static_cast<unsigned>(b_[p + 2] - '0') < 10u &&
        b_[p + 3] == '-')) {
    work_.ssn_bytes += 3;
    return kNone;
  }
  // All-ASCII fast path: the hyphens sit at fixed places.
  if (p + 11 <= n_ && b_[p + 3] == '-' && b_[p + 6] == '-') {
    bool ascii = true;
    for (int i : {1, 2, 4, 5, 7, 8, 9, 10}) ascii = ascii && static_cast<unsigned>(b_[p + i] - '0') < 10u;
    if (ascii) {
      work_.ssn_bytes += 11;
      return word_at(p + 11) ? kNone : p + 11;
    }
  }
  static constexpr int groups[] = {3, 2, 4};
  std::size_t q = p;
  auto done = [&](std::size_t end) {
    work_.ssn_bytes += q - p;
    return end;
  };
  for (int g = 0; g < 3; ++g) {
    if (g > 0) {
      if (q >= n_ || b_[q] != '-') return done(kNone);
      ++q;
    }
    for (int i = 0; i < groups[g]; ++i) {
      const std::size_t len = digit_len(q);
      if (len == 0) return done(kNone);
      q += len;
    }
  }
  return done(word_at(q) ? kNone : q);
}

bool Scanner::card_number_valid(const char* d, std::size_t n) {
  if (n < 13) return false;
  const int two = (d[0] - '0') * 10 + (d[1] - '0');
  const int four = two * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  const bool issuer = d[0] == '4' || two == 34 || two == 37 || two == 35 || two == 30 ||
                      two == 36 || two == 38 || two == 64 || two == 65 ||
                      (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || four == 6011;
  if (!issuer) return false;
  static constexpr int doubled[] = {0, 2, 4, 6, 8, 1, 3, 5, 7, 9};
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = d[n - 1 - i] - '0';
    sum += (i & 1) ? doubled[v] : v;
  }
  return sum % 10 == 0;
}

// (?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16}) at p. A greedy body
// that matches takes its run whole, and the search goes on after it; a body that fails
// or is bounded reads no further than it may take.
std::size_t Scanner::match_key(std::size_t p) {
  auto body = [&](std::size_t from, std::uint8_t cls, std::size_t most = kNone) {
    const std::size_t stop = n_ - from > most ? from + most : n_;
    std::size_t q = from;
    while (q < stop && b_[q] < 0x80 && (kAscii[b_[q]] & cls)) ++q;
    work_.key_bytes += q - p;
    return q;
  };
  const std::size_t left = n_ - p;
  const unsigned char c = b_[p];
  if (c == 's' && left >= 23 && b_[p + 1] == 'k' && b_[p + 2] == '-') {
    const std::size_t q = body(p + 3, 4);
    return q - (p + 3) >= 20 ? q : kNone;
  }
  if (c == 'g' && left >= 24 && b_[p + 1] == 'h' && b_[p + 2] == 'p' && b_[p + 3] == '_') {
    const std::size_t q = body(p + 4, 8);
    return q - (p + 4) >= 20 ? q : kNone;
  }
  if (c == 'A' && left >= 20 && b_[p + 1] == 'K' && b_[p + 2] == 'I' && b_[p + 3] == 'A') {
    return body(p + 4, 16, 16) == p + 20 ? p + 20 : kNone;
  }
  return kNone;
}

void Scanner::at_ssn(std::size_t p) {
  const std::size_t e = match_ssn(p);
  if (e != kNone) {
    ssn_.add(p, e);
    ssn_from_ = e;
  }
}

// \b(?:\d[ -]*?){13,16}\b at p, where p holds a digit after a non-word character.
// What a backtracking engine does here: the lazy separator run is taken whole only while
// fewer than 13 digits are in hand (a partial run cannot be followed by a digit); from the
// 13th digit on, a separator right after a digit ends the match there (the boundary
// between a digit and a separator holds before any separator is consumed). Digits that
// run on past 16, or a word character right after the digits, leave no way to end, and
// backtracking to fewer repetitions only lands between two digits: no match at p.
// So the match from p ends after the first run that brings the count to 13 or more, when
// the count is at most 16 and separators or a non-word character follow; and every start
// is the first digit of a run. A start that fails because the chain ends too soon or a
// word character follows takes with it every later start up to that point (they have
// fewer digits in hand and meet the same end); one that fails with too many digits only
// passes the next start its runs, which is where the next call begins.
void Scanner::at_card(std::size_t p) {
  Chain& c = chain_;
  const unsigned char* const b = b_;
  const std::size_t n = n_;
  // The held runs serve when p starts the first of them; otherwise reading starts at p.
  std::size_t read = p;
  if (c.head != c.tail && c.start[c.head] == p) {
    read = kNone;
  } else {
    c.reset();
    // Most numbers in prose are short and end the chain: fewer than 13 ASCII digits, then
    // an ASCII character, after any separators, that is not a digit.
    std::size_t q = p;
    while (q < n && static_cast<unsigned>(b[q] - '0') < 10u) ++q;
    if (q - p < 13 && (q == n || b[q] < 0x80)) {
      std::size_t r = q;
      while (r < n && b[r] < 0x80 && (kAscii[b[r]] & 2)) ++r;
      if (r == n || (b[r] < 0x80 && static_cast<unsigned>(b[r] - '0') >= 10u)) {
        card_from_ = q;
        work_.card_bytes += r - p;
        return;
      }
    }
  }
  // The chain's state in locals while runs are read; written back on the way out.
  std::size_t tail = c.tail, ascii_tail = c.ascii_tail, sum = c.sum, end = c.end, next = c.next;
  bool gap = c.gap, word_after = c.word_after;
  std::size_t stepped = 0;
  for (;;) {
    if (read != kNone) {
      if (tail == c.kRuns || ascii_tail + 17 > c.kAscii) {
        // Move the held runs to the front; there are at most 13 of them, with 29 digits.
        const std::size_t runs = tail - c.head, chars = ascii_tail - c.ascii_head;
        std::copy_n(c.start.begin() + c.head, runs, c.start.begin());
        std::copy_n(c.digits.begin() + c.head, runs, c.digits.begin());
        std::copy_n(c.ascii.begin() + c.head, runs, c.ascii.begin());
        std::copy_n(c.ascii_digits.begin() + c.ascii_head, chars, c.ascii_digits.begin());
        c.head = c.ascii_head = 0;
        tail = runs;
        ascii_tail = chars;
      }
      // One run: its digits, up to 17, then what follows them.
      char* const out = c.ascii_digits.data() + ascii_tail;
      std::size_t q = read, digits = 0, ascii = 0;
      while (digits < 17 && q < n) {
        const unsigned ch = b[q];
        if (ch - '0' < 10u) {
          out[ascii++] = static_cast<char>(ch);
          ++q;
        } else if (const std::size_t len = ch >= 0x80 ? digit_len(q) : 0) {
          q += len;
        } else {
          break;
        }
        ++digits;
      }
      c.start[tail] = read;
      c.digits[tail] = static_cast<std::uint8_t>(digits);
      c.ascii[tail] = static_cast<std::uint8_t>(ascii);
      ++tail;
      ascii_tail += ascii;
      sum += digits;
      end = q;
      next = kNone;
      gap = word_after = false;
      if (digits < 17) {
        while (q < n && b[q] < 0x80 && (kAscii[b[q]] & 2)) ++q;
        gap = q > end;
        if (!gap) {
          word_after = word_at(q);
        } else if (q < n && (static_cast<unsigned>(b[q] - '0') < 10u || (b[q] >= 0x80 && digit_len(q) != 0))) {
          next = q;
        }
      }
      stepped += q - read;
      read = kNone;
      if (digits == 0) {  // not a digit at p after all
        c.reset();
        break;
      }
    }
    if (sum > 16) {
      if (c.digits[tail - 1] > 16) {
        // No start up to this run can end before its 17th digit.
        card_from_ = end;
        c.reset();
        break;
      }
      // Too many digits for p; the next start has one run fewer.
      c.tail = tail;
      c.ascii_tail = ascii_tail;
      c.sum = sum;
      c.end = end;
      c.next = next;
      c.gap = gap;
      c.word_after = word_after;
      c.pop();
      card_from_ = c.start[c.head];
      break;
    }
    if (sum >= 13) {
      // A rejected number is not searched again: the search goes on after it.
      if ((gap || !word_after) &&
          card_number_valid(c.ascii_digits.data() + c.ascii_head, ascii_tail - c.ascii_head)) {
        card_.add(p, end);
      }
      card_from_ = end;
      c.reset();
      break;
    }
    if (next == kNone) {
      // The chain ends too soon for p and for every later start up to here.
      card_from_ = end;
      c.reset();
      break;
    }
    read = next;
  }
  work_.card_bytes += stepped;
}

void Scanner::at_key(std::size_t p) {
  const std::size_t e = match_key(p);
  if (e != kNone) {
    key_.add(p, e);
    key_from_ = e;
  }
}

#ifdef VELMIR_DETECT_SSE2

inline bool ascii_word_byte(unsigned char c) { return c < 0x80 && (kAscii[c] & 1); }

// Where a block of bytes needs a closer look (bit j stands for the byte at q + j):
//   ssn   ASCII digits after no ASCII word character and before a digit or a non-ASCII
//         byte, and bytes that can lead a non-ASCII decimal digit;
//   card  the same without the condition on the next byte;
//   key   places whose next two bytes are "k-", "hp" or "KI" ("sk-", "ghp_", "AKIA").
// Every decimal digit outside ASCII starts with one of D9, DB, DF, E0, E1, EA, EF, F0.
// Two bytes past the block must be readable; `first` says that q starts the text.

// Lanes that may start a match: ASCII digits, bytes from D9 up (every lead of a non-ASCII
// digit is one), and the rarest byte of each key prefix in its place ("sk-": the hyphen two
// on, "AKIA": the K one on, "ghp_": the underscore three on). Reads three bytes past the
// block. Prose has none of them in most blocks, and the exact look is skipped there.
inline __m128i quick16(const unsigned char* q) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 3));
  auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
  // 30-39 become -128..-119, the only lanes below -118.
  const __m128i digit = _mm_cmpgt_epi8(set(-118), _mm_add_epi8(v0, set(0x50)));
  const __m128i high = _mm_subs_epu8(v0, set(0xD8));
  const __m128i key = _mm_or_si128(_mm_cmpeq_epi8(v2, set('-')),
                                   _mm_or_si128(_mm_cmpeq_epi8(v1, set('K')), _mm_cmpeq_epi8(v3, set('_'))));
  return _mm_or_si128(_mm_or_si128(digit, key), high);
}

inline bool none16(__m128i m) { return _mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128())) == 0xFFFF; }

std::size_t Scanner::blocks16(std::size_t i) {
  for (; i + 67 <= n_; i += 64) {
    const __m128i m0 = quick16(b_ + i), m1 = quick16(b_ + i + 16);
    const __m128i m2 = quick16(b_ + i + 32), m3 = quick16(b_ + i + 48);
    if (none16(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)))) continue;
    const __m128i ms[] = {m0, m1, m2, m3};
    for (std::size_t k = 0; k < 4; ++k) {
      if (none16(ms[k])) continue;
      const std::size_t at = i + 16 * k;
      const Masks m = classify16(b_ + at, at == 0);
      if (m.ssn | m.card | m.key) visit(at, m);
    }
  }
  for (; i + 18 <= n_; i += 16) {
    const Masks m = classify16(b_ + i, i == 0);
    if (m.ssn | m.card | m.key) visit(i, m);
  }
  return i;
}

inline Scanner::Masks Scanner::classify16(const unsigned char* q, bool first) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
  auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
  auto at_most = [](__m128i v, __m128i limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v); };
  auto eq = [](__m128i v, __m128i c) { return _mm_cmpeq_epi8(v, c); };

  const __m128i digit = at_most(_mm_sub_epi8(v0, set('0')), set(9));
  const __m128i high = at_most(_mm_sub_epi8(v0, set(0xD9)), set(0x26));  // D9..FF
  const __m128i key = _mm_or_si128(_mm_and_si128(eq(v1, set('k')), eq(v2, set('-'))),
                                   _mm_or_si128(_mm_and_si128(eq(v1, set('h')), eq(v2, set('p'))),
                                                _mm_and_si128(eq(v1, set('K')), eq(v2, set('I')))));
  if (_mm_movemask_epi8(_mm_or_si128(digit, _mm_or_si128(high, key))) == 0) return {};

  __m128i lead = _mm_or_si128(at_most(_mm_sub_epi8(v0, set(0xD9)), set(8)),
                              _mm_or_si128(eq(v0, set(0xEA)), at_most(_mm_sub_epi8(v0, set(0xEF)), set(1))));
  if (_mm_movemask_epi8(lead) != 0) {
    // The three-byte leads E0 and EF start a digit only before these bytes: E0, then an
    // odd byte from A5 to BB or BC, then 90-99 or A0-AF (Devanagari to Lao, Tibetan); EF,
    // then BC, then 90-99 (fullwidth). Thai and Indic letters and fullwidth punctuation
    // stay out and are not decoded.
    const __m128i e0 = eq(v0, set(0xE0)), ef = eq(v0, set(0xEF));
    const __m128i third_9x = at_most(_mm_sub_epi8(v2, set(0x90)), set(9));
    const __m128i third_ax = at_most(_mm_sub_epi8(v2, set(0xA0)), set(0x0F));
    const __m128i second_bc = eq(v1, set(0xBC));
    const __m128i second_odd = _mm_and_si128(at_most(_mm_sub_epi8(v1, set(0xA5)), set(0x16)),
                                             eq(_mm_and_si128(v1, set(1)), set(1)));
    const __m128i e0_digit = _mm_and_si128(e0, _mm_and_si128(_mm_or_si128(second_odd, second_bc),
                                                              _mm_or_si128(third_9x, third_ax)));
    const __m128i ef_digit = _mm_and_si128(ef, _mm_and_si128(second_bc, third_9x));
    lead = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(e0, ef), lead), _mm_or_si128(e0_digit, ef_digit));
  }
  const __m128i alpha = at_most(_mm_sub_epi8(_mm_or_si128(v0, set(0x20)), set('a')), set(25));
  const __m128i word = _mm_or_si128(digit, _mm_or_si128(alpha, eq(v0, set('_'))));
  const __m128i next = _mm_or_si128(at_most(_mm_sub_epi8(v1, set('0')), set(9)), v1);
  // No runs for short_number: here the separator mask would cost more than it saves.
  return masks(static_cast<std::uint32_t>(_mm_movemask_epi8(digit)), static_cast<std::uint32_t>(_mm_movemask_epi8(word)),
               static_cast<std::uint32_t>(_mm_movemask_epi8(next)), static_cast<std::uint32_t>(_mm_movemask_epi8(lead)),
               static_cast<std::uint32_t>(_mm_movemask_epi8(key)), first ? false : ascii_word_byte(q[-1]));
}

// Bytes by their high and low four bits: a byte is in a class when both entries have its
// bit. 8: 30-39 (ASCII digits); 1: D9, DB, DF, 2: E0, E1, EA, EF, 4: F0 (every byte that
// leads a non-ASCII decimal digit, by length).
constexpr std::uint8_t kByHigh[16] = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4};
constexpr std::uint8_t kByLow[16] = {8 | 2 | 4, 8 | 2, 8, 8, 8, 8, 8, 8, 8, 8 | 1, 2, 1, 0, 0, 0, 1 | 2};

// The same leads for the full classification, with ASCII digits in the top bit (which a
// byte mask takes without a compare), the ASCII word characters in three more (letters
// 41-4F and 61-6F, letters 50-5A and 70-7A, the underscore 5F), and the card separators
// blank and hyphen (20, 2D).
constexpr std::uint8_t kClassDigit = 0x80, kClassLead2 = 1, kClassLead3 = 2, kClassLead4 = 4, kClassSep = 64;
constexpr std::uint8_t kClassWord = kClassDigit | 8 | 16 | 32;
constexpr std::uint8_t kClassHigh[16] = {0, 0, kClassSep, kClassDigit, 8, 16 | 32, 8, 16, 0, 0, 0, 0, 0, kClassLead2, kClassLead3, kClassLead4};
constexpr std::uint8_t kClassLow[16] = {0xD6, 0x9A, 0x98, 0x98, 0x98, 0x98, 0x98, 0x98,
                                        0x98, 0x99, 0x1A, 0x09, 0x08, 0x48, 0x08, 0x2B};

// Three-byte decimal digits (lead L, then S, then T) without decoding. Every run of ten
// digits there has one L and S, and T in one of six ranges: 80-89, 86-8F, 90-99, A0-A9,
// A6-AF, B0-B9. Eight buckets cover all runs, each a set of (L, bits 4-5 of S) pairs
// times a set of low nibbles of S, with one T range; a lane is a digit candidate when
// some bucket takes its L, its S and its T. A bucket may take a few other characters
// (the exact test follows; the buckets are cut so that common letters such as Thai fall
// outside); the tests check that they take every digit.
//   bucket  T range  pairs x S low nibbles     digits of
//   0       A6-AF    E0 Ax, Bx  x odd          Devanagari .. Malayalam, Sinhala
//   1       90-99    E0 Bx, EF Bx  x 9, B, C   Thai, Lao, fullwidth
//   2       90-99    E1 8x, Ax, Bx, EA Ax      Myanmar, Mongolian, Tai Le, Tai Tham,
//                    x 0-3, 7, 9, A, D         Balinese, Lepcha, Ol Chiki, Saurashtra,
//                                              Javanese, Myanmar Extended-B, Cham
//   3       A0-A9    E0 Bx  x C                Tibetan
//   4       A0-A9    E1 9x, EA 9x  x 8, F      Khmer, Vai
//   5       80-89    E1 8x, Ax, Bx, EA Ax      Myanmar, Tai Tham, Lepcha, Kayah Li
//                    x 1, 4, A
//   6       86-8F    E1 Ax  x 5                Limbu
//   7       B0-B9    E1 Ax, EA Ax  x 7, E, F   Sundanese, Myanmar Extended-B, Meetei Mayek
// L gives 0, 4, 8, 12 for E0, E1, EA, EF; adding bits 4-5 of S numbers the pairs.
constexpr std::uint8_t kB0 = 1, kB1 = 2, kB2 = 4, kB3 = 8, kB4 = 16, kB5 = 32, kB6 = 64, kB7 = 128;
constexpr std::uint8_t kLeadBase[16] = {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 12};
constexpr std::uint8_t kPairBuckets[16] = {
    0, 0, kB0, kB0 | kB1 | kB3,          // E0 8x, 9x, Ax, Bx
    kB2 | kB5, kB4, kB2 | kB5 | kB6 | kB7, kB2 | kB5,  // E1 8x, 9x, Ax, Bx
    0, kB4, kB2 | kB5 | kB7, 0,          // EA
    0, 0, 0, kB1};                       // EF
constexpr std::uint8_t kSecondLowBuckets[16] = {
    kB2, kB0 | kB2 | kB5, kB2, kB0 | kB2, kB5, kB0 | kB6, 0, kB0 | kB2 | kB7,
    kB4, kB0 | kB1 | kB2, kB2 | kB5, kB0 | kB1, kB1 | kB3, kB0 | kB2, kB7, kB0 | kB4 | kB7};
constexpr std::uint8_t kThirdHighBuckets[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                kB5 | kB6, kB1 | kB2, kB0 | kB3 | kB4, kB7, 0, 0, 0, 0};
// Low nibbles 0-5 fit 80-89, 90-99, A0-A9, B0-B9; 6-9 every range; A-F 86-8F and A6-AF.
constexpr std::uint8_t kThirdLowBuckets[16] = {
    0xFF & ~(kB0 | kB6), 0xFF & ~(kB0 | kB6), 0xFF & ~(kB0 | kB6), 0xFF & ~(kB0 | kB6),
    0xFF & ~(kB0 | kB6), 0xFF & ~(kB0 | kB6), 0xFF, 0xFF, 0xFF, 0xFF,
    kB0 | kB6, kB0 | kB6, kB0 | kB6, kB0 | kB6, kB0 | kB6, kB0 | kB6};

// For a key prefix ("sk-", "ghp_", "AKIA"): its second and third bytes, chosen by the low
// four bits of its first, in which 's', 'g' and 'A' differ.
constexpr std::uint8_t kKeySecond[16] = {0, 'K', 0, 'k', 0, 0, 0, 'h', 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kKeyThird[16] = {0, 'I', 0, '-', 0, 0, 0, 'p', 0, 0, 0, 0, 0, 0, 0, 0};

#ifdef VELMIR_DETECT_SSSE3
namespace ssse3 {
VELMIR_TARGET_SSSE3 inline __m128i set(int c) { return _mm_set1_epi8(static_cast<char>(c)); }
VELMIR_TARGET_SSSE3 inline __m128i eq(__m128i v, __m128i c) { return _mm_cmpeq_epi8(v, c); }
VELMIR_TARGET_SSSE3 inline __m128i low4(__m128i v) { return _mm_and_si128(v, set(0x0F)); }
VELMIR_TARGET_SSSE3 inline __m128i high4(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 4), set(0x0F)); }
VELMIR_TARGET_SSSE3 inline __m128i lookup(const std::uint8_t (&t)[16], __m128i index) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)), index);
}
VELMIR_TARGET_SSSE3 inline __m128i has(__m128i v, int bit) { return eq(_mm_and_si128(v, set(bit)), set(bit)); }
// Ends the compiler's interleaving of independent blocks here (see avx2::keep).
VELMIR_TARGET_SSSE3 inline void keep([[maybe_unused]] __m128i& v) {
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+x"(v));
#endif
}

// Lanes where a three-byte decimal digit may start: the buckets above, as on the AVX2 path.
VELMIR_TARGET_SSSE3 inline __m128i digit3_lanes(__m128i v0, __m128i v1, __m128i v2, __m128i cls) {
  const __m128i pair = _mm_add_epi8(lookup(kLeadBase, low4(v0)), _mm_and_si128(_mm_srli_epi16(v1, 4), set(3)));
  const __m128i buckets =
      _mm_and_si128(_mm_and_si128(lookup(kPairBuckets, pair), lookup(kSecondLowBuckets, low4(v1))),
                    _mm_and_si128(lookup(kThirdHighBuckets, high4(v2)), lookup(kThirdLowBuckets, low4(v2))));
  return _mm_andnot_si128(eq(buckets, _mm_setzero_si128()), has(cls, 2));
}
}  // namespace ssse3

// As classify32, sixteen bytes wide. Digits after ideographs are left to the look back
// that every candidate gets.
VELMIR_TARGET_SSSE3 Scanner::Masks Scanner::classify16s(const unsigned char* q, bool first, Runs& runs) {
  using namespace ssse3;
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
  const __m128i nibble = low4(v0);
  const __m128i cls = _mm_and_si128(lookup(kClassHigh, high4(v0)), lookup(kClassLow, nibble));
  const __m128i key_lanes = _mm_and_si128(eq(v1, lookup(kKeySecond, nibble)), eq(v2, lookup(kKeyThird, nibble)));
  const auto bits = [](__m128i v) VELMIR_TARGET_SSSE3 { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); };
  const auto any_of = [&](__m128i v, int mask) VELMIR_TARGET_SSSE3 {
    return ~bits(eq(_mm_and_si128(v, set(mask)), _mm_setzero_si128())) & 0xFFFFu;
  };
  const std::uint32_t digit = bits(cls), key = bits(key_lanes), high = bits(v0);
  std::uint32_t lead = 0;
  if (high != 0) {
    lead = any_of(cls, kClassLead2 | kClassLead4);
    if (any_of(cls, kClassLead3) != 0) lead |= bits(digit3_lanes(v0, v1, v2, cls));
  }
  if ((digit | key | lead) == 0) return {};
  const unsigned after = q[16];
  const std::uint32_t next = ((digit | high) >> 1) | ((after - '0' < 10u || after >= 0x80) ? 1u << 15 : 0u);
  runs = {digit, any_of(cls, kClassSep), high, 16, 0};
  return masks(digit, any_of(cls, kClassWord), next, lead, key, first ? false : ascii_word_byte(q[-1]));
}

VELMIR_TARGET_SSSE3 std::size_t Scanner::blocks16s(std::size_t i) {
  // As blocks32: the first look with its tables in registers, four blocks per test.
  using namespace ssse3;
  const auto table = [](const std::uint8_t (&t)[16]) VELMIR_TARGET_SSSE3 {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  };
  const __m128i by_high = table(kByHigh), by_low = table(kByLow);
  const __m128i second = table(kKeySecond), third = table(kKeyThird), low = set(0x0F);
  const auto look = [&](const unsigned char* q) VELMIR_TARGET_SSSE3 {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    const __m128i nibble = _mm_and_si128(v0, low);
    const __m128i cls = _mm_and_si128(_mm_shuffle_epi8(by_high, _mm_and_si128(_mm_srli_epi16(v0, 4), low)),
                                      _mm_shuffle_epi8(by_low, nibble));
    const __m128i key = _mm_and_si128(eq(v1, _mm_shuffle_epi8(second, nibble)), eq(v2, _mm_shuffle_epi8(third, nibble)));
    return _mm_or_si128(cls, key);
  };
  const auto none = [](__m128i m) VELMIR_TARGET_SSSE3 {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_setzero_si128())) == 0xFFFF;
  };
  const auto block = [&](std::size_t at) VELMIR_TARGET_SSSE3 {
    Runs runs;
    const Masks m = classify16s(b_ + at, at == 0, runs);
    if (m.ssn | m.card | m.key) visit(at, m, &runs);
  };
  const unsigned char* const b = b_;
  const std::size_t n = n_;
  for (; i + 66 <= n; i += 64) {
    __m128i any = look(b + i);
    keep(any);
    any = _mm_or_si128(any, look(b + i + 16));
    keep(any);
    any = _mm_or_si128(any, look(b + i + 32));
    keep(any);
    any = _mm_or_si128(any, look(b + i + 48));
    if (none(any)) continue;
    for (std::size_t at = i; at < i + 64; at += 16) {
      if (!none(look(b + at))) block(at);
    }
  }
  for (; i + 18 <= n; i += 16) {
    if (!none(look(b + i))) block(i);
  }
  return i;
}
#endif

#ifdef VELMIR_DETECT_AVX2
namespace avx2 {
// Ends the compiler's interleaving of independent blocks here: interleaved, their values
// do not fit in the sixteen vector registers and are spilled to the stack.
VELMIR_TARGET_AVX2 inline void keep([[maybe_unused]] __m256i& v) {
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+x"(v));
#endif
}
VELMIR_TARGET_AVX2 inline __m256i set(int c) { return _mm256_set1_epi8(static_cast<char>(c)); }
VELMIR_TARGET_AVX2 inline __m256i at_most(__m256i v, __m256i limit) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v);
}
VELMIR_TARGET_AVX2 inline __m256i eq(__m256i v, __m256i c) { return _mm256_cmpeq_epi8(v, c); }
}  // namespace avx2

namespace avx2 {
VELMIR_TARGET_AVX2 inline __m256i table(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}
VELMIR_TARGET_AVX2 inline __m256i low4(__m256i v) { return _mm256_and_si256(v, set(0x0F)); }
VELMIR_TARGET_AVX2 inline __m256i high4(__m256i v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), set(0x0F)); }
VELMIR_TARGET_AVX2 inline __m256i lookup(const std::uint8_t (&t)[16], __m256i index) {
  return _mm256_shuffle_epi8(table(t), index);
}
VELMIR_TARGET_AVX2 inline __m256i has(__m256i v, int bit) { return eq(_mm256_and_si256(v, set(bit)), set(bit)); }
}  // namespace avx2

// Lanes where a three-byte decimal digit may start (see the buckets above); `cls` holds
// the byte classes of v0.
VELMIR_TARGET_AVX2 inline __m256i digit3_lanes(__m256i v0, __m256i v1, __m256i v2, __m256i cls) {
  using namespace avx2;
  const __m256i pair =
      _mm256_add_epi8(lookup(kLeadBase, low4(v0)), _mm256_and_si256(_mm256_srli_epi16(v1, 4), set(3)));
  const __m256i buckets =
      _mm256_and_si256(_mm256_and_si256(lookup(kPairBuckets, pair), lookup(kSecondLowBuckets, low4(v1))),
                       _mm256_and_si256(lookup(kThirdHighBuckets, high4(v2)), lookup(kThirdLowBuckets, low4(v2))));
  return _mm256_andnot_si256(eq(buckets, _mm256_setzero_si256()), has(cls, 2));
}

// One classification of the 32 bytes at q gives every mask: the byte classes by nibble
// (kClassHigh, kClassLow), the key prefixes by the low four bits of their first byte.
// Returns no masks when nothing may start there (a block of letters of other scripts:
// their three-byte leads are told from digits by the bytes that follow).
VELMIR_TARGET_AVX2 Scanner::Masks Scanner::classify32(const unsigned char* q, bool first, Runs& runs) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
  using namespace avx2;
  const __m256i nibble = low4(v0);
  const __m256i cls = _mm256_and_si256(lookup(kClassHigh, high4(v0)), lookup(kClassLow, nibble));
  const __m256i key_lanes = _mm256_and_si256(eq(v1, lookup(kKeySecond, nibble)), eq(v2, lookup(kKeyThird, nibble)));
  const auto bits = [](__m256i v) VELMIR_TARGET_AVX2 { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); };
  const auto any_of = [&](__m256i v, int mask) VELMIR_TARGET_AVX2 {
    return ~bits(eq(_mm256_and_si256(v, set(mask)), _mm256_setzero_si256()));
  };
  const std::uint32_t digit = bits(cls), key = bits(key_lanes), high = bits(v0);
  std::uint32_t lead = 0, word3 = 0;
  if (high != 0) {
    lead = any_of(cls, kClassLead2 | kClassLead4);
    const __m256i lead3 = _mm256_and_si256(cls, set(kClassLead3));
    if (!_mm256_testz_si256(lead3, lead3)) lead |= bits(digit3_lanes(v0, v1, v2, cls));
    if ((digit | key | lead) == 0) return {};
    // Digits inside Chinese or Japanese text often follow an ideograph (U+5000-U+9FFF:
    // leads E5-E9) or another fullwidth digit (EF BC 90-99), both word characters for
    // sure: no digit right after one of them starts a match.
    // Read from three bytes back (from the block's own start in the first block), so
    // that lane j tells whether such a character ends at q + j.
    const unsigned char* r = first ? q : q - 3;
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 1));
    const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 2));
    const __m256i cont = _mm256_and_si256(_mm256_cmpgt_epi8(set(-64), w1), _mm256_cmpgt_epi8(set(-64), w2));
    const __m256i ideograph = _mm256_and_si256(at_most(_mm256_sub_epi8(w0, set(0xE5)), set(4)), cont);
    const __m256i fullwidth_digit = _mm256_and_si256(_mm256_and_si256(eq(w0, set(0xEF)), eq(w1, set(0xBC))),
                                                     at_most(_mm256_sub_epi8(w2, set(0x90)), set(9)));
    word3 = bits(_mm256_or_si256(ideograph, fullwidth_digit));
    if (first) word3 <<= 3;
  } else if ((digit | key) == 0) {
    return {};
  }
  const std::uint32_t word = any_of(cls, kClassWord);
  // Whether the byte after each one is an ASCII digit or not ASCII.
  const unsigned after = q[32];
  const std::uint32_t next = ((digit | high) >> 1) | ((after - '0' < 10u || after >= 0x80) ? 1u << 31 : 0u);
  runs = {digit, any_of(cls, kClassSep), high, 32, 0};
  return masks(digit & ~word3, word, next, lead & ~word3, key, first ? false : ascii_word_byte(q[-1]));
}

VELMIR_TARGET_AVX2 std::size_t Scanner::blocks32(std::size_t i) {
  // The first look: ASCII digits, bytes that may lead a non-ASCII digit, key prefixes;
  // the tables held in registers, four blocks per test: most prose has nothing in any of
  // them. Only the OR of the four is kept; a group that has something is classified
  // block by block.
  using namespace avx2;
  const __m256i by_high = table(kByHigh), by_low = table(kByLow);
  const __m256i second = table(kKeySecond), third = table(kKeyThird), low = set(0x0F);
  const auto look = [&](const unsigned char* q) VELMIR_TARGET_AVX2 {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
    const __m256i nibble = _mm256_and_si256(v0, low);
    const __m256i cls = _mm256_and_si256(_mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v0, 4), low)),
                                         _mm256_shuffle_epi8(by_low, nibble));
    const __m256i key = _mm256_and_si256(eq(v1, _mm256_shuffle_epi8(second, nibble)),
                                         eq(v2, _mm256_shuffle_epi8(third, nibble)));
    return _mm256_or_si256(cls, key);
  };
  const unsigned char* const b = b_;
  const std::size_t n = n_;
  for (; i + 130 <= n; i += 128) {
    // One block after the other into one register: four at once would not fit in sixteen.
    __m256i any = look(b + i);
    keep(any);
    any = _mm256_or_si256(any, look(b + i + 32));
    keep(any);
    any = _mm256_or_si256(any, look(b + i + 64));
    keep(any);
    any = _mm256_or_si256(any, look(b + i + 96));
    if (_mm256_testz_si256(any, any)) continue;
    // Again block by block: a new look costs less than classifying a block with nothing.
    for (std::size_t at = i; at < i + 128; at += 32) {
      const __m256i m = look(b + at);
      if (!_mm256_testz_si256(m, m)) block32(at);
    }
  }
  for (; i + 34 <= n; i += 32) {
    const __m256i m = look(b + i);
    if (!_mm256_testz_si256(m, m)) block32(i);
  }
  return i;
}

VELMIR_TARGET_AVX2 void Scanner::block32(std::size_t i) {
  Runs runs;
  const Masks m = classify32(b_ + i, i == 0, runs);
  if (m.ssn | m.card | m.key) visit(i, m, &runs);
}
#endif

#endif

std::vector<Finding> Scanner::run(ScanIsa limit) {
  std::size_t i = 0;
#ifdef VELMIR_DETECT_SSE2
#ifdef VELMIR_DETECT_AVX2
  static const bool avx2 = cpu_has_avx2();
  if (avx2 && limit >= ScanIsa::Avx2) i = blocks32(i);
#endif
#ifdef VELMIR_DETECT_SSSE3
  static const bool ssse3 = cpu_has_ssse3();
  if (ssse3 && limit >= ScanIsa::Ssse3) i = blocks16s(i);
#endif
  if (limit >= ScanIsa::Sse2) i = blocks16(i);
  // One more block, overlapping the ones done, reaches two bytes from the end.
  if (limit >= ScanIsa::Sse2 && n_ >= 18 && i + 2 < n_) {
    const std::size_t base = n_ - 18;
    Masks m = classify16(b_ + base, base == 0);
    const std::uint32_t done = (1u << (i - base)) - 1;
    m.ssn &= ~done;
    m.card &= ~done;
    m.key &= ~done;
    m.lead &= ~done;
    if (m.ssn | m.card | m.key) visit(base, m);
    i = n_ - 2;
  }
#endif
  // The last bytes (all of them without vector instructions) one at a time.
  for (; i < n_; ++i) {
    const unsigned c = b_[i];
    if ((c - '0' < 10u || c >= 0xC0) && (i >= ssn_from_ || i >= card_from_) && digit_start(i)) {
      if (i >= ssn_from_) at_ssn(i);
      if (i >= card_from_) at_card(i);
    }
    if (i >= key_from_ && i + 2 < n_ &&
        ((b_[i + 1] == 'k' && b_[i + 2] == '-') || (b_[i + 1] == 'h' && b_[i + 2] == 'p') ||
         (b_[i + 1] == 'K' && b_[i + 2] == 'I'))) {
      at_key(i);
    }
  }
  std::vector<Finding> out;
  const std::size_t total = ssn_.size() + card_.size() + key_.size();
  if (total == 0) return out;
  out.reserve(total);
  ssn_.append_to(out, "ssn");
  card_.append_to(out, "credit_card");
  key_.append_to(out, "api_key");
  return out;
}

}  // namespace

namespace {

std::vector<Finding> scan_view(std::string_view text, const TextView* seps, ScanIsa limit, DetectWork* work) {
  Scanner sc(seps ? std::string_view(seps->text) : text);
  auto out = sc.run(limit);
  if (seps) {
    for (auto& f : out) {
      const std::size_t start = seps->original_start(f.start), end = seps->original_end(f.end);
      f.start = start;
      f.end = end;
    }
  }
  if (work) {
    work->ssn_bytes += sc.work_.ssn_bytes;
    work->card_bytes += sc.work_.card_bytes;
    work->key_bytes += sc.work_.key_bytes;
  }
  return out;
}

}  // namespace

std::vector<Finding> scan_builtin(std::string_view text, const TextView* seps) {
  return scan_view(text, seps, ScanIsa::Avx2, nullptr);
}

std::vector<Finding> scan(std::string_view text) {
  if (const auto tenant = bound_detectors()) return scan(text, tenant.get());
  return scan_with(text, ScanIsa::Avx2);
}

std::vector<Finding> scan_with(std::string_view text, ScanIsa limit, DetectWork* work) {
  // Numbers written with lookalike separators (no-break spaces, fullwidth hyphens, a
  // zero-width space inside) are judged as the number they show; the findings are mapped
  // back to the characters they cover in the text as given.
  const auto seps = fold_separators(text);
  return scan_view(text, seps ? &*seps : nullptr, limit, work);
}

std::vector<std::string> categories(std::string_view text) {
  if (const auto tenant = bound_detectors()) return categories(text, tenant.get());
  std::vector<std::string> names;
  for (auto& f : scan_with(text, ScanIsa::Avx2)) names.push_back(std::move(f.category));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string redact(std::string_view text) {
  if (const auto tenant = bound_detectors()) return redact_findings(text, scan(text, tenant.get()));
  return redact_with(text, nullptr);
}

std::string redact_findings(std::string_view text, const std::vector<Finding>& findings) {
  // From the end: the latest start first, scan order on equal starts (a stable sort); a
  // finding that ends after the bound overlaps a replacement already made and stays.
  std::vector<const Finding*> order;
  order.reserve(findings.size());
  for (const auto& f : findings) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Finding* a, const Finding* b) { return a->start > b->start; });
  std::vector<const Finding*> chosen;  // latest first
  std::size_t bound = kNone;
  for (const Finding* f : order) {
    if (f->end > bound) continue;
    chosen.push_back(f);
    bound = f->start;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    out.append(text, at, (*it)->start - at);
    out.append("[REDACTED]");
    at = (*it)->end;
  }
  out.append(text, at);
  return out;
}

std::string redact_with(std::string_view text, DetectWork* work) {
  const auto findings = scan_with(text, ScanIsa::Avx2, work);
  if (findings.empty()) {
    if (work) work->written_bytes += text.size();
    return std::string(text);
  }
  // The detectors' lists, each in text order, taken from the end: the latest start first,
  // the earlier detector on equal starts. A finding that ends after the bound overlaps a
  // replacement already chosen and stays as it is.
  std::array<std::size_t, 4> group{};  // group g is findings[group[g], group[g + 1])
  std::size_t groups = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i == 0 || findings[i].category != findings[i - 1].category) group[groups++] = i;
  }
  group[groups] = findings.size();
  std::array<std::size_t, 3> left{};  // findings of group g still to take: [group[g], left[g])
  for (std::size_t g = 0; g < groups; ++g) left[g] = group[g + 1];
  std::vector<const Finding*> chosen;  // latest first
  std::size_t bound = kNone;
  for (;;) {
    const Finding* pick = nullptr;
    std::size_t from = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      if (left[g] == group[g]) continue;
      const Finding& f = findings[left[g] - 1];
      if (pick == nullptr || f.start > pick->start) pick = &f, from = g;
    }
    if (pick == nullptr) break;
    --left[from];
    if (pick->end > bound) continue;
    chosen.push_back(pick);
    bound = pick->start;
  }
  constexpr std::string_view kMark = "[REDACTED]";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    out.append(text, at, (*it)->start - at);
    out.append(kMark);
    at = (*it)->end;
  }
  out.append(text, at);
  if (work) work->written_bytes += out.size();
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
