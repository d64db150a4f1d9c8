// scan() side by side with general regular-expression engines running the same three
// patterns, and with memchr over the same bytes as the floor:
//   velmir       the hand-written detectors, with AVX2 where the processor has it
//   velmir_ssse3 the same, held to SSSE3 (processors without AVX2; most since 2006 have it)
//   velmir_sse2  the same, held to SSE2 (the oldest x86-64 processors and some virtual machines)
//   pcre2_jit    PCRE2 with JIT, UTF + UCP (Unicode \d and \b, as the detectors mean them)
//   re2          RE2, UTF-8. Its \d and \b are ASCII only: on ASCII text it answers the same
//                question (checked below), on non-ASCII text an easier one.
//   hyperscan    Hyperscan, UTF-8 + UCP, as a prefilter: its Unicode mode has no \b and it
//                reports every end of every match, so it looks for what each pattern's
//                matches must hold (the patterns without \b; for cards 13 digits joined
//                by separators), and a pattern it reports is run by PCRE2-JIT, which
//                gives the answer. Its runtime picks the processor's best instructions.
//   hyperscan_noavx2  the same with the database built for a processor without AVX2
//   std_regex    std::regex, ECMAScript grammar. Not Unicode-aware either.
//   memchr       one pass looking for a byte that is not there
// The inputs are built in (a_ to h_) or read when the bench starts from the machine's man
// pages and /usr/share/doc (i_ to k_, 8 MiB each; see installed_text), which are left out,
// with a line on stderr, where the machine has less. MB/s and the time over memchr's for
// each of our paths and for Hyperscan come in the last table.
// Every engine validates card matches, resumes after each match, and collects findings.
// The redact cases turn each engine's findings into the redacted text the same way.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <hs/hs.h>
#include <pcre2.h>
#include <re2/re2.h>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "judgement/detect.h"
#include "text/unicode.h"

namespace {

using velmir::judgement::Finding;

const char* const kSsn = R"(\b\d{3}-\d{2}-\d{4}\b)";
const char* const kCard = R"(\b(?:\d[ -]*?){13,16}\b)";
const char* const kKey = R"((?:sk-[A-Za-z0-9_-]{20,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16}))";
const char* const kNames[] = {"ssn", "credit_card", "api_key"};

bool card_valid(const char* b, const char* e) {
  char d[64];
  std::size_t n = 0;
  for (; b != e && n < sizeof d; ++b) {
    if (*b >= '0' && *b <= '9') d[n++] = *b;
  }
  if (n < 13) return false;
  const int two = (d[0] - '0') * 10 + (d[1] - '0');
  const int four = two * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  if (!(d[0] == '4' || two == 34 || two == 37 || two == 35 || two == 30 || two == 36 || two == 38 ||
        two == 64 || two == 65 || (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || four == 6011)) {
    return false;
  }
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int v = d[n - 1 - i] - '0';
    if (i % 2) v = v * 2 >= 10 ? v * 2 - 9 : v * 2;
    sum += v;
  }
  return sum % 10 == 0;
}

// --- inputs ---------------------------------------------------------------------------

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const std::string kPrompt =
    "I'm preparing a short briefing for our regional sales team and I'd like your help turning my rough "
    "notes into something clear and friendly. The audience is about 40 people who are comfortable with the "
    "product but not with the new pricing model, so please avoid jargon and explain each change in plain "
    "words. Start with a two sentence summary of why the pricing is changing, then describe the three new "
    "plans, what each one includes, and who it is meant for. After that, add a section on how existing "
    "customers move to the new plans, including what happens to their current discounts and when the change "
    "takes effect. Keep the tone positive but honest: some customers will pay more, and the team needs to be "
    "ready for those conversations. Please suggest two or three answers they can give when a customer pushes "
    "back. Finish with a short checklist of what each salesperson should do before the end of the quarter. "
    "Aim for roughly 600 words, use headings, and write it so it can be pasted into an email without extra "
    "formatting. Thank you for the help!";

std::string prompt_with_findings() {
  std::string t = kPrompt;
  t.insert(600, " My employee record shows 078-05-1120 as the number. ");
  t.insert(300, " Use the card 4111 1111 1111 1111 for the demo. ");
  t.insert(100, " The key is sk-proj4e7Xc2Lr9QmZt8YvW1aB3dKf6 ok. ");
  return t;
}

std::string paste(std::size_t chars) {
  Rng r{42};
  std::string t;
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + r.below(10));
    return d;
  };
  while (t.size() < chars) {
    switch (r.below(8)) {
      case 0:
        t += "The deployment finished at " + digits(13) + " (epoch ms) and the logs were rotated. ";
        break;
      case 1:
        t += "See ISBN 978-" + digits(1) + "-" + digits(3) + "-" + digits(5) + "-" + digits(1) +
             " and ISBN " + digits(13) + " for the background reading. ";
        break;
      case 2:
        t += "Call +1 (555) " + digits(3) + "-" + digits(4) + " or " + digits(3) + "-" + digits(3) + "-" +
             digits(4) + " before 5pm; order #" + digits(8) + " ships on 2024-06-" + digits(2) + ". ";
        break;
      case 3:
        t += "    for (int i = 0; i < items.size(); ++i) {\n      total += items[i].price * 1.0825;\n    }\n";
        break;
      case 4:
        t += "def handler(event, context):\n    return {\"status\": 200, \"id\": \"" + digits(6) + "-" +
             digits(4) + "\", \"skip\": None}\n";
        break;
      case 5:
        t += "2024-06-11T14:" + digits(2) + ":" + digits(2) + ".123Z INFO request_id=" + digits(10) +
             " latency_ms=" + digits(3) + " path=/api/v2/items\n";
        break;
      default:
        t += "We reviewed the quarterly figures with the finance team and agreed to revisit the forecast "
             "once the new accounts are onboarded, keeping the same assumptions as last time. ";
    }
  }
  t.resize(chars);
  return t;
}

std::string non_ascii(std::size_t chars) {
  static const char* const pieces[] = {
      "Voilà, le café était très sûr et l'équipe a déjà reçu les données. ",
      "请把这段文字翻译成英文，并保持原来的语气。",
      "会議は２０２４年６月１１日の午後３時からです。",
      "Überprüfe bitte die Größe der Dateien, bevor du sie hochlädst. ",
      "ข้อมูลนี้เป็นความลับ กรุณาอย่าส่งต่อ ",
      "Пожалуйста, проверь отчёт за второй квартал. ",
      "订单号：１２３４５，金额：６７８元。",
  };
  std::string t;
  std::size_t n = 0;
  for (std::size_t i = 0; n < chars; ++i) {
    const std::string p = pieces[i % std::size(pieces)];
    for (std::size_t at = 0; at < p.size() && n < chars; ++n) {
      const auto d = velmir::text::decode_utf8(p, at);
      t.append(p, at, d.len);
      at += d.len;
    }
  }
  return t;
}

std::string spaced_digits(std::size_t chars) {
  Rng r{7};
  std::string t;
  while (t.size() < chars) {
    t += static_cast<char>('0' + r.below(10));
    t += r.below(3) == 0 ? '-' : ' ';
  }
  t.resize(chars);
  return t;
}

std::string failing_runs(std::size_t chars) {
  Rng r{9};
  std::string t;
  while (t.size() < chars) {
    const unsigned len = 13 + r.below(8);  // 13..20 digits
    for (unsigned i = 0; i < len; ++i) t += static_cast<char>('0' + r.below(10));
    t += len <= 16 ? (r.below(2) ? "ab " : "x ") : " ";  // a letter, or too many digits
  }
  t.resize(chars);
  return t;
}

// Twelve blank-separated single digits, then a run of 20 to 40 digits: every single digit
// starts a match that runs into the long run and fails past 16 digits.
std::string singles_into_runs(std::size_t chars) {
  Rng r{11};
  std::string t;
  while (t.size() < chars) {
    for (int i = 0; i < 12; ++i) {
      t += static_cast<char>('0' + r.below(10));
      t += ' ';
    }
    const unsigned len = 20 + r.below(21);
    for (unsigned i = 0; i < len; ++i) t += static_cast<char>('0' + r.below(10));
    t += ' ';
  }
  t.resize(chars);
  return t;
}

// A finding every 30 bytes: social security numbers, grouped and plain card numbers, AWS
// and OpenAI keys, each with a few words around it.
std::string dense_findings(std::size_t chars) {
  Rng r{13};
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + r.below(10));
    return d;
  };
  auto upper = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[r.below(36)];
    return d;
  };
  std::string t;
  while (t.size() < chars) {
    std::string f;
    switch (r.below(5)) {
      case 0:
        f = digits(3) + "-" + digits(2) + "-" + digits(4);
        break;
      case 1:
        f = "4111 1111 1111 1111";
        break;
      case 2:
        f = "5555555555554444";
        break;
      case 3:
        f = "AKIA" + upper(16);
        break;
      default:
        f = "sk-" + upper(21);
    }
    static const char* const words[] = {"see ", "use ", "it is ", "and ", "or ", "the id "};
    std::string piece = words[r.below(std::size(words))] + f + " ";
    while (piece.size() < 30) piece += "x";
    piece.back() = '\n';
    t += piece;
  }
  t.resize(chars);
  return t;
}

// Real text, read when the bench starts from what every Debian machine has installed:
// the man pages (roff source, every language and section) and /usr/share/doc
// (changelogs, copyright files, READMEs). Files ending in .gz are decompressed; files that
// are not valid UTF-8 or hold a NUL byte are left out, so that every engine reads the
// same characters. The selection is fixed for a machine: the top-level directories in
// name order, one file from each in turn (each directory's files in path order), until
// `limit` bytes are gathered; the text is then cut to exactly `limit` bytes, at a
// character boundary at or before it. Returns less when the machine has less.
std::string read_text_file(const std::filesystem::path& path) {
  std::string out;
  if (path.extension() == ".gz") {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    char buf[65536];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    const bool ok = n == 0;
    gzclose(f);
    return ok ? out : std::string();
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::string installed_text(const char* root, std::size_t limit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> tops;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (e.is_directory(ec) && !e.is_symlink(ec)) tops.push_back(e.path());
  }
  std::sort(tops.begin(), tops.end());
  std::vector<std::vector<fs::path>> files(tops.size());
  for (std::size_t i = 0; i < tops.size(); ++i) {
    for (auto it = fs::recursive_directory_iterator(tops[i], ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files[i].push_back(it->path());
    }
    ec.clear();
    std::sort(files[i].begin(), files[i].end());
  }
  std::string out;
  for (std::size_t round = 0; out.size() < limit; ++round) {
    bool any = false;
    for (const auto& list : files) {
      if (round >= list.size() || out.size() >= limit) continue;
      any = true;
      const std::string t = read_text_file(list[round]);
      if (t.empty() || t.find('\0') != std::string::npos || !velmir::text::is_valid_utf8(t)) continue;
      out += t;
      if (out.back() != '\n') out += '\n';
    }
    if (!any) break;
  }
  if (out.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// The same text with every run of ASCII digits rewritten into the digits of one
// non-ASCII decimal script, the scripts taken in turn: two-, three- and four-byte
// characters, whose lead bytes the first look must tell from letters of the same scripts.
std::string digits_rewritten(const std::string& text) {
  static const char32_t zeros[] = {
      0x0660,   // Arabic-Indic
      0x06F0,   // Extended Arabic-Indic (Persian, Urdu)
      0x0966,   // Devanagari
      0x09E6,   // Bengali
      0x0BE6,   // Tamil
      0x0E50,   // Thai
      0x0F20,   // Tibetan
      0x1040,   // Myanmar
      0x17E0,   // Khmer
      0xFF10,   // fullwidth
      0x1D7CE,  // mathematical bold
      0x104A0,  // Osmanya
  };
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      out += c;
      continue;
    }
    if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') ++run;
    velmir::text::append_utf8(out, zeros[run % std::size(zeros)] + static_cast<char32_t>(c - '0'));
  }
  return out;
}

constexpr std::size_t kCorpusBytes = 8u << 20;

struct Input {
  const char* name;
  std::string text;
  bool ascii;   // RE2 answers the same question only on ASCII text
  bool large;   // megabytes: std::regex would take minutes and is left out
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> v = {
        {"a_prompt_1k", kPrompt, true, false},
        {"b_prompt_findings_1k", prompt_with_findings(), true, false},
        {"c_paste_20k", paste(20000), true, false},
        {"d_non_ascii_1k_chars", non_ascii(1000), false, false},
        {"e_spaced_digits_20k", spaced_digits(20000), true, false},
        {"f_failing_runs_20k", failing_runs(20000), true, false},
        {"g_singles_into_runs_20k", singles_into_runs(20000), true, false},
        {"h_dense_findings_20k", dense_findings(20000), true, false},
    };
    // Without the full amount the figures would not compare with other runs: the cases
    // are left out, and the bench says so.
    std::string man = installed_text("/usr/share/man", kCorpusBytes);
    std::string doc = installed_text("/usr/share/doc", kCorpusBytes);
    if (man.size() + 4 < kCorpusBytes || doc.size() + 4 < kCorpusBytes) {
      std::fprintf(stderr,
                   "detect_bench: the real-text cases need %zu bytes each of /usr/share/man and /usr/share/doc; "
                   "found %zu and %zu: left out\n",
                   kCorpusBytes, man.size(), doc.size());
      return v;
    }
    std::string man_digits = digits_rewritten(man);
    v.push_back({"i_man_pages_8m", std::move(man), false, true});
    v.push_back({"j_man_pages_other_digits", std::move(man_digits), false, true});
    v.push_back({"k_doc_8m", std::move(doc), false, true});
    return v;
  }();
  return all;
}

// --- engines --------------------------------------------------------------------------

class Pcre2 {
 public:
  Pcre2() {
    for (const char* p : {kSsn, kCard, kKey}) {
      int err = 0;
      PCRE2_SIZE off = 0;
      pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                    &err, &off, nullptr);
      if (c == nullptr || pcre2_jit_compile(c, PCRE2_JIT_COMPLETE) != 0) std::abort();
      codes_.push_back(c);
    }
    data_ = pcre2_match_data_create(4, nullptr);
  }
  ~Pcre2() {
    pcre2_match_data_free(data_);
    for (auto* c : codes_) pcre2_code_free(c);
  }

  std::vector<Finding> scan(const std::string& s) {
    std::vector<Finding> out;
    // The text is checked for valid UTF-8 once; the later calls over it skip the check.
    for (std::size_t d = 0; d < codes_.size(); ++d) run(s, d, d == 0, out);
    return out;
  }

  // Every match of detector d, in text order.
  void run(const std::string& s, std::size_t d, bool check_utf, std::vector<Finding>& out) {
    uint32_t options = check_utf ? 0 : PCRE2_NO_UTF_CHECK;
    PCRE2_SIZE from = 0;
    while (pcre2_match(codes_[d], reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, options, data_,
                       nullptr) >= 0) {
      options = PCRE2_NO_UTF_CHECK;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
      if (d != 1 || card_valid(s.data() + ov[0], s.data() + ov[1])) out.push_back({kNames[d], ov[0], ov[1]});
      from = ov[1];
    }
  }

 private:
  std::vector<pcre2_code*> codes_;
  pcre2_match_data* data_ = nullptr;
};

class Re2 {
 public:
  std::vector<Finding> scan(const std::string& s) const {
    std::vector<Finding> out;
    for (int d = 0; d < 3; ++d) {
      std::size_t from = 0;
      re2::StringPiece m;
      while (from <= s.size() && res_[d]->Match(s, from, s.size(), RE2::UNANCHORED, &m, 1)) {
        const auto b = static_cast<std::size_t>(m.data() - s.data());
        const auto e = b + m.size();
        if (d != 1 || card_valid(m.data(), m.data() + m.size())) out.push_back({kNames[d], b, e});
        from = e;
      }
    }
    return out;
  }

 private:
  std::unique_ptr<RE2> res_[3] = {std::make_unique<RE2>(kSsn), std::make_unique<RE2>(kCard),
                                  std::make_unique<RE2>(kKey)};
};

class Hyperscan {
  static void check(hs_error_t e, const char* what) {
    if (e != HS_SUCCESS) {
      std::fprintf(stderr, "detect_bench: hyperscan %s: error %d\n", what, e);
      std::abort();
    }
  }

 public:
  explicit Hyperscan(bool avx2) {
    // Every match of the three patterns holds a match of these.
    const char* const patterns[] = {R"(\d{3}-\d{2}-\d{4})", R"(\d(?:[ -]*\d){12})", kKey};
    const unsigned flags = HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_SINGLEMATCH;
    const unsigned all_flags[] = {flags, flags, flags};
    const unsigned ids[] = {0, 1, 2};
    hs_platform_info_t platform;
    check(hs_populate_platform(&platform), "platform");
    if (!avx2) platform.cpu_features &= ~static_cast<unsigned long long>(HS_CPU_FEATURES_AVX2 | HS_CPU_FEATURES_AVX512 | HS_CPU_FEATURES_AVX512VBMI);
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(patterns, all_flags, ids, 3, HS_MODE_BLOCK, &platform, &db_, &error) != HS_SUCCESS) {
      std::fprintf(stderr, "detect_bench: hyperscan: %s\n", error->message);
      std::abort();
    }
    check(hs_alloc_scratch(db_, &scratch_), avx2 ? "scratch (best)" : "scratch (no avx2)");
  }
  ~Hyperscan() {
    hs_free_scratch(scratch_);
    hs_free_database(db_);
  }

  std::vector<Finding> scan(const std::string& s, Pcre2& confirm) {
    unsigned seen = 0;
    auto on_match = [](unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) -> int {
      *static_cast<unsigned*>(ctx) |= 1u << id;
      return 0;
    };
    check(hs_scan(db_, s.data(), static_cast<unsigned>(s.size()), 0, scratch_, on_match, &seen), "scan");
    std::vector<Finding> out;
    bool first = true;
    for (std::size_t d = 0; d < 3; ++d) {
      if (seen & (1u << d)) {
        confirm.run(s, d, first, out);
        first = false;
      }
    }
    return out;
  }

 private:
  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};

class StdRegex {
 public:
  std::vector<Finding> scan(const std::string& s) const {
    std::vector<Finding> out;
    for (int d = 0; d < 3; ++d) {
      for (auto it = std::cregex_iterator(s.data(), s.data() + s.size(), res_[d]); it != std::cregex_iterator(); ++it) {
        const auto& m = *it;
        const auto b = static_cast<std::size_t>(m[0].first - s.data());
        const auto e = static_cast<std::size_t>(m[0].second - s.data());
        if (d != 1 || card_valid(m[0].first, m[0].second)) out.push_back({kNames[d], b, e});
      }
    }
    return out;
  }

 private:
  std::regex res_[3] = {std::regex(kSsn), std::regex(kCard), std::regex(kKey)};
};

Pcre2& pcre2() {
  static Pcre2 p;
  return p;
}
const Re2& re2_engine() {
  static const Re2 r;
  return r;
}
Hyperscan& hyperscan(bool avx2) {
  static Hyperscan best(true), without(false);
  return avx2 ? best : without;
}
const StdRegex& std_regex() {
  static const StdRegex r;
  return r;
}

using Engine = std::vector<Finding> (*)(const std::string&);
std::vector<Finding> velmir_best(const std::string& s) { return velmir::judgement::scan(s); }
std::vector<Finding> velmir_ssse3(const std::string& s) {
  return velmir::judgement::scan_with(s, velmir::judgement::ScanIsa::Ssse3);
}
std::vector<Finding> velmir_sse2(const std::string& s) {
  return velmir::judgement::scan_with(s, velmir::judgement::ScanIsa::Sse2);
}
std::vector<Finding> pcre2_scan(const std::string& s) { return pcre2().scan(s); }
std::vector<Finding> re2_scan(const std::string& s) { return re2_engine().scan(s); }
std::vector<Finding> hyperscan_scan(const std::string& s) { return hyperscan(true).scan(s, pcre2()); }
std::vector<Finding> hyperscan_noavx2_scan(const std::string& s) { return hyperscan(false).scan(s, pcre2()); }
std::vector<Finding> std_regex_scan(const std::string& s) { return std_regex().scan(s); }

struct Named {
  const char* name;
  Engine scan;
};
const Named kEngines[] = {
    {"velmir", velmir_best},         {"velmir_ssse3", velmir_ssse3},     {"velmir_sse2", velmir_sse2},
    {"pcre2_jit", pcre2_scan},
    {"re2", re2_scan},               {"hyperscan", hyperscan_scan},      {"hyperscan_noavx2", hyperscan_noavx2_scan},
    {"std_regex", std_regex_scan},
};

// The redaction rule over any engine's findings, in one pass.
std::string apply_redaction(const std::string& text, std::vector<Finding> findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) { return a.start > b.start; });
  std::vector<const Finding*> chosen;
  std::size_t bound = static_cast<std::size_t>(-1);
  for (const auto& f : findings) {
    if (f.end > bound) continue;
    chosen.push_back(&f);
    bound = f.start;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    out.append(text, at, (*it)->start - at);
    out += "[REDACTED]";
    at = (*it)->end;
  }
  out.append(text, at);
  return out;
}

void bench_scan(benchmark::State& state, Engine engine, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(engine(*text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
void bench_redact(benchmark::State& state, Engine engine, const std::string* text) {
  for (auto _ : state) {
    if (engine == velmir_best) {
      benchmark::DoNotOptimize(velmir::judgement::redact(*text));
    } else {
      benchmark::DoNotOptimize(apply_redaction(*text, engine(*text)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
void bench_memchr(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text->data(), '\x01', text->size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void must_agree(const char* engine, const char* input, bool same) {
  if (!same) {
    std::fprintf(stderr, "detect_bench: %s and scan() disagree on %s\n", engine, input);
    std::abort();
  }
}

// Registers the cases, after making sure that the engines that answer the same question
// agree with scan() on every input: a benchmark of two engines that answer differently
// would compare nothing.
const bool registered = [] {
  for (const auto& in : inputs()) {
    const auto ours = velmir::judgement::scan(in.text);
    must_agree("the SSSE3 path", in.name, velmir_ssse3(in.text) == ours);
    must_agree("the SSE2 path", in.name, velmir_sse2(in.text) == ours);
    must_agree("PCRE2", in.name, pcre2().scan(in.text) == ours);
    must_agree("Hyperscan with PCRE2", in.name, hyperscan_scan(in.text) == ours);
    must_agree("Hyperscan without AVX2 with PCRE2", in.name, hyperscan_noavx2_scan(in.text) == ours);
    if (in.ascii) must_agree("RE2", in.name, re2_scan(in.text) == ours);
    const std::string base = std::string("detect/") + in.name + "/";
    for (const auto& e : kEngines) {
      if (in.large && e.scan == std_regex_scan) continue;
      benchmark::RegisterBenchmark((base + e.name).c_str(), bench_scan, e.scan, &in.text);
    }
    benchmark::RegisterBenchmark((base + "memchr").c_str(), bench_memchr, &in.text);
  }
  // Redaction where findings are dense: the findings of each engine, then the text.
  const Input& dense = *std::find_if(inputs().begin(), inputs().end(),
                                     [](const Input& in) { return std::strcmp(in.name, "h_dense_findings_20k") == 0; });
  must_agree("redact", dense.name, velmir::judgement::redact(dense.text) == apply_redaction(dense.text, velmir_best(dense.text)));
  for (const auto& e : kEngines) {
    benchmark::RegisterBenchmark((std::string("detect/h_dense_findings_20k_redact/") + e.name).c_str(), bench_redact,
                                 e.scan, &dense.text);
  }
  return true;
}();

}  // namespace
