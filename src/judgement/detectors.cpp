#include "judgement/detectors.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "judgement/keywords.h"
#include "judgement/text_view.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::judgement {

using nlohmann::json;

// ---------------------------------------------------------------------------------------
// Validators

std::size_t luhn_valid(std::string_view match) {
  int sum = 0, count = 0;
  for (auto it = match.rbegin(); it != match.rend(); ++it) {
    const char c = *it;
    if (c < '0' || c > '9') continue;
    int v = c - '0';
    if (count % 2 == 1) v = v * 2 >= 10 ? v * 2 - 9 : v * 2;
    sum += v;
    ++count;
  }
  return count >= 2 && sum % 10 == 0 ? match.size() : 0;
}

namespace {

// ISO 13616: two letters (the country), two check digits, 11 to 30 letters and digits;
// valid when the number read with its first four characters moved to the end, letters as
// 10 to 35, leaves 1 when divided by 97 (ISO 7064 MOD 97-10).
bool iban_ok(std::string_view s) {
  std::string compact;
  for (char c : s) {
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    compact += c;
  }
  if (compact.size() < 15 || compact.size() > 34) return false;
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!upper(compact[0]) || !upper(compact[1]) || !digit(compact[2]) || !digit(compact[3])) return false;
  int rest = 0;
  for (std::size_t k = 0; k < compact.size(); ++k) {
    const char c = compact[(k + 4) % compact.size()];
    if (digit(c)) {
      rest = (rest * 10 + (c - '0')) % 97;
    } else if (upper(c)) {
      rest = (rest * 100 + (c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return rest == 1;
}

}  // namespace

std::size_t iban_mod97_valid(std::string_view match) {
  // A printed IBAN comes in groups of four, and a pattern may have taken a word written
  // after it as one more group: shorter readings, cut where a group ends, are tried too.
  std::size_t end = match.size();
  while (end > 0) {
    if (iban_ok(match.substr(0, end))) return end;
    const std::size_t blank = match.rfind(' ', end - 1);
    if (blank == std::string_view::npos) break;
    end = blank;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The packs

const std::vector<PackEntry>* builtin_pack(std::string_view name) {
  // Each entry follows the form its issuer publishes.
  static const std::vector<PackEntry> secrets = {
      // PEM private keys (RFC 7468: "PRIVATE KEY", "ENCRYPTED PRIVATE KEY"; PKCS #1 "RSA",
      // SEC 1 "EC", "DSA", OpenSSH's own "OPENSSH PRIVATE KEY"): the BEGIN line through the
      // END line, or through the end of the base64 body when the END line is missing.
      {"private_key",
       R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |ENCRYPTED )?PRIVATE KEY-----(?:[A-Za-z0-9+/=\s:,.\-]*?-----END (?:RSA |EC |DSA |OPENSSH |ENCRYPTED )?PRIVATE KEY-----|[A-Za-z0-9+/=\s]*))",
       ""},
      // JSON web tokens (RFC 7519 in the JWS compact form of RFC 7515): three base64url
      // parts joined by dots; header and claims are JSON objects, so both start "eyJ".
      {"jwt", R"(\beyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{16,})", ""},
      // GitHub fine-grained personal access tokens: "github_pat_", 22 letters and digits,
      // "_", 59 letters and digits.
      {"github_fine_grained", R"(\bgithub_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59}\b)", ""},
      // GitHub OAuth access ("gho_"), user-to-server ("ghu_"), server-to-server ("ghs_")
      // and refresh ("ghr_") tokens: the prefix and 36 letters and digits.
      {"github_oauth_app", R"(\bgh[ousr]_[A-Za-z0-9]{36}\b)", ""},
      // Slack tokens: bot "xoxb-", user "xoxp-", workspace "xoxa-", refresh "xoxr-",
      // legacy "xoxs-"/"xoxo-", configuration "xoxe-"/"xoxe.xoxp-", app-level "xapp-".
      {"slack", R"(\b(?:xox[abeoprs]|xoxe\.xox[bp]|xapp)-[0-9A-Za-z-]{10,})", ""},
      // Google API keys: "AIza" and 35 characters of [0-9A-Za-z_-].
      {"google_api_key", R"(\bAIza[0-9A-Za-z_-]{35})", ""},
      // Stripe live secret ("sk_live_") and restricted ("rk_live_") keys.
      {"stripe_live", R"(\b(?:sk|rk)_live_[0-9A-Za-z]{24,})", ""},
      // Connection strings holding a password: a database or broker URI with a password
      // in its user information (RFC 3986 "user:password@host") ...
      {"connection_uri",
       R"(\b(?:postgres(?:ql)?|mysql|mariadb|mongodb(?:\+srv)?|rediss?|amqps?|mssql|sqlserver)://[^\s:/@]+:[^\s/@]+@[^\s/?#]+)",
       ""},
      // ... or a keyword=value connection string (ADO.NET, ODBC) naming a server and a
      // "Password" or "Pwd".
      {"connection_keywords",
       R"((?i)\b(?:server|data source|host|address|addr)\s*=\s*[^;\r\n]+;(?:[^;\r\n]*;)*?\s*(?:password|pwd)\s*=\s*[^;\r\n]+)",
       ""},
  };
  // IBANs (ISO 13616), electronic or printed in groups of four, with the MOD 97-10 check.
  static const std::vector<PackEntry> iban = {
      {"iban", R"(\b[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]){11,30}\b)", "iban_mod97"},
  };
  if (name == "secrets") return &secrets;
  if (name == "iban") return &iban;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// The compiled set

namespace {

constexpr std::string_view kBuiltinNames[] = {"ssn", "credit_card", "api_key"};
// Categories the judgement adds itself.
constexpr std::string_view kReservedNames[] = {"unapproved_app", "attachment", "paste_too_large_to_check"};

using Validator = std::size_t (*)(std::string_view);

// Output ids of the case-folding automaton: keywords carry their detector's index; words
// near a pattern and the patterns' prefilter atoms are told apart by the top bits.
constexpr std::uint32_t kNearBit = 0x40000000u;
constexpr std::uint32_t kAtomBit = 0x80000000u;
constexpr std::uint32_t kIndexMask = 0x3FFFFFFFu;

RE2::Options pattern_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_max_mem(kPatternMemoryBytes);
  o.set_never_capture(true);
  return o;
}

// Whether the pattern can match the empty text anywhere: tried at every position of short
// texts that give every combination of the empty-width assertions (text and line ends,
// word boundaries), with the text around the position as context.
bool matches_empty(const RE2& re) {
  static const char* const probes[] = {"", "a", " ", "\n", "aa", "a a", "  ", "a\na", " \n ", "a\n", "\na", "\n\n", "0", "_"};
  for (const char* p : probes) {
    const std::string_view t(p);
    for (std::size_t at = 0; at <= t.size(); ++at) {
      if (re.Match(re2::StringPiece(t.data(), t.size()), at, at, RE2::ANCHOR_BOTH, nullptr, 0)) return true;
    }
  }
  return false;
}

bool valid_category(std::string_view s) {
  if (s.empty() || s.size() > kMaxCategoryChars) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A keyword as the text it is looked for in holds it: lookalike separators read as the
// text's are, and case-folded unless it is case-sensitive.
std::string keyword_bytes(std::string_view word, bool fold) {
  const auto seps = fold_separators(word);
  const std::string_view plain = seps ? std::string_view(seps->text) : word;
  return fold ? fold_case(plain, nullptr).text : std::string(plain);
}

// Scripts written without blanks between words: a keyword in them is found inside a run
// of their text, and a word of another script directly beside them still stands alone.
bool spaceless_script(char32_t cp) {
  return (cp >= 0x0E00 && cp <= 0x0EFF) ||    // Thai, Lao
         (cp >= 0x1000 && cp <= 0x109F) ||    // Myanmar
         (cp >= 0x1780 && cp <= 0x17FF) ||    // Khmer
         (cp >= 0x19E0 && cp <= 0x19FF) ||    // Khmer symbols
         (cp >= 0x2E80 && cp <= 0x2FDF) ||    // CJK radicals
         (cp >= 0x3005 && cp <= 0x3007) || (cp >= 0x3021 && cp <= 0x3029) || (cp >= 0x3038 && cp <= 0x303B) ||
         (cp >= 0x3040 && cp <= 0x30FF) ||    // Hiragana, Katakana
         (cp >= 0x31F0 && cp <= 0x31FF) ||    // Katakana extensions
         (cp >= 0x3400 && cp <= 0x4DBF) ||    // CJK extension A
         (cp >= 0x4E00 && cp <= 0x9FFF) ||    // CJK unified ideographs
         (cp >= 0xF900 && cp <= 0xFAFF) ||    // CJK compatibility ideographs
         (cp >= 0xFF66 && cp <= 0xFF9F) ||    // halfwidth Katakana
         (cp >= 0x20000 && cp <= 0x3134F);    // CJK extensions B and later
}

char32_t char_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  return text::decode_utf8(s, pos).cp;
}

char32_t char_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t q = pos - 1;
  while (q > 0 && pos - q < 4 && (static_cast<unsigned char>(s[q]) & 0xC0) == 0x80) --q;
  const auto d = text::decode_utf8(s, q);
  return q + d.len == pos ? d.cp : text::kReplacement;
}

// Whether `outside`, next to the keyword's `edge` character, leaves it a whole word.
bool stands_apart(char32_t outside, char32_t edge) {
  if (outside == 0 || !text::is_word_char(outside) || !text::is_word_char(edge)) return true;
  return spaceless_script(outside) || spaceless_script(edge);
}

bool whole_word_at(std::string_view s, std::size_t start, std::size_t end) {
  return stands_apart(char_before(s, start), char_at(s, start)) && stands_apart(char_at(s, end), char_before(s, end));
}

}  // namespace

struct DetectorSet::Impl {
  struct Detector {
    std::string category;
    DetectorAction action = DetectorAction::Block;
    bool whole_word = true;
  };
  struct Pattern {
    std::size_t detector = 0;
    std::unique_ptr<RE2> re;
    Validator validator = nullptr;
    bool has_near = false;
    std::size_t within = 0;
  };
  std::vector<Detector> detectors;
  std::vector<Pattern> patterns;
  KeywordAutomaton folded;     // case-insensitive keywords, near words, prefilter atoms
  KeywordAutomaton sensitive;  // case-sensitive keywords
  re2::FilteredRE2 filter{3};
  bool filtered = false;  // patterns were added to the filter and it was compiled
};

DetectorSet::DetectorSet() : impl_(std::make_unique<Impl>()) {}
DetectorSet::~DetectorSet() = default;

std::shared_ptr<const DetectorSet> compile_envelope_detectors(const json& envelope) {
  const json* content = text::member_path(envelope, {"tenantBundle", "content"});
  if (content == nullptr || !content->is_object()) return nullptr;
  return compile_detectors(*content);
}

std::shared_ptr<const DetectorSet> compile_detectors(const json& content) {
  const json* list = text::member(content, "detectors");
  if (list == nullptr) return nullptr;
  std::shared_ptr<DetectorSet> set(new DetectorSet());
  set->source_ = list->dump();
  DetectorSet::Impl& impl = *set->impl_;
  if (!list->is_array()) {
    set->refused_.push_back({0, "", "\"detectors\" is not an array"});
    return set;
  }

  std::vector<KeywordAutomaton::Word> folded_words, sensitive_words;
  std::size_t keyword_count = 0, program_total = 0;

  struct PendingPattern {
    std::string source;
    Validator validator;
    std::vector<std::string> near;
    std::size_t within;
  };

  for (std::size_t index = 0; index < list->size(); ++index) {
    const json& e = (*list)[index];
    std::string category;
    const auto refuse = [&](std::string reason) { set->refused_.push_back({index, category, std::move(reason)}); };
    if (!e.is_object()) {
      refuse("not an object");
      continue;
    }
    if (const auto c = text::as<std::string>(e.value("category", json()))) category = *c;
    if (index >= kMaxDetectors) {
      refuse("more than " + std::to_string(kMaxDetectors) + " detectors");
      continue;
    }
    if (!text::member(e, "category") || !text::member(e, "category")->is_string()) {
      refuse("\"category\" is missing or not a string");
      continue;
    }
    if (!valid_category(category)) {
      refuse("\"category\" must be 1 to 40 lowercase letters, digits and _");
      continue;
    }
    if (std::find(std::begin(kBuiltinNames), std::end(kBuiltinNames), category) != std::end(kBuiltinNames) ||
        std::find(std::begin(kReservedNames), std::end(kReservedNames), category) != std::end(kReservedNames)) {
      refuse("\"category\" is a name the agent uses itself");
      continue;
    }
    DetectorAction action;
    const auto action_text = text::member(e, "action") ? text::as<std::string>(*text::member(e, "action")) : std::nullopt;
    if (action_text == "block") {
      action = DetectorAction::Block;
    } else if (action_text == "log") {
      action = DetectorAction::Log;
    } else {
      refuse("\"action\" must be \"block\" or \"log\"");
      continue;
    }
    const json* keywords = text::member(e, "keywords");
    const json* pattern = text::member(e, "pattern");
    const json* builtin = text::member(e, "builtin");
    if ((keywords != nullptr) + (pattern != nullptr) + (builtin != nullptr) != 1) {
      refuse("needs exactly one of \"keywords\", \"pattern\" and \"builtin\"");
      continue;
    }
    const auto flag = [&](std::string_view key, bool fallback) -> std::optional<bool> {
      const json* v = text::member(e, key);
      if (v == nullptr) return fallback;
      return text::as<bool>(*v);
    };

    const std::size_t detector = impl.detectors.size();
    InstalledDetector installed{category, action, "", ""};

    if (keywords != nullptr) {
      const auto case_sensitive = flag("case_sensitive", false);
      const auto whole_word = flag("whole_word", true);
      if (!case_sensitive || !whole_word) {
        refuse("\"case_sensitive\" and \"whole_word\" must be true or false");
        continue;
      }
      if (!keywords->is_array() || keywords->empty()) {
        refuse("\"keywords\" must be a non-empty array of strings");
        continue;
      }
      if (keywords->size() > kMaxKeywords - keyword_count) {
        refuse("\"keywords\" would take the policy past " + std::to_string(kMaxKeywords) + " keywords");
        continue;
      }
      std::vector<std::string> words;
      std::string bad;
      for (const auto& k : *keywords) {
        const auto w = text::as<std::string>(k);
        if (!w || text::trim(*w).empty() || !text::is_valid_utf8(*w)) {
          bad = "\"keywords\" holds something other than a non-blank string";
          break;
        }
        if (w->size() > kMaxKeywordBytes) {
          bad = "a keyword is longer than " + std::to_string(kMaxKeywordBytes) + " bytes";
          break;
        }
        words.push_back(keyword_bytes(text::trim(*w), !*case_sensitive));
        if (words.back().empty()) {
          bad = "a keyword holds only invisible characters";
          break;
        }
      }
      if (!bad.empty()) {
        refuse(bad);
        continue;
      }
      keyword_count += words.size();
      for (auto& w : words) {
        (*case_sensitive ? sensitive_words : folded_words).push_back({std::move(w), static_cast<std::uint32_t>(detector)});
      }
      impl.detectors.push_back({category, action, *whole_word});
      installed.kind = "keywords";
      installed.what = std::to_string(keywords->size()) + (keywords->size() == 1 ? " keyword" : " keywords");
      set->installed_.push_back(std::move(installed));
      continue;
    }

    // A pattern, or the entries of a pack: all of them must compile, or none is installed.
    std::vector<PendingPattern> pending;
    if (pattern != nullptr) {
      const auto source = text::as<std::string>(*pattern);
      if (!source || source->empty() || source->size() > kMaxPatternBytes || !text::is_valid_utf8(*source)) {
        refuse("\"pattern\" must be a string of 1 to " + std::to_string(kMaxPatternBytes) + " bytes");
        continue;
      }
      Validator validator = nullptr;
      if (const json* v = text::member(e, "validator")) {
        const auto name = text::as<std::string>(*v);
        if (name == "luhn") {
          validator = &luhn_valid;
        } else if (name == "iban_mod97") {
          validator = &iban_mod97_valid;
        } else {
          refuse("\"validator\" must be \"luhn\" or \"iban_mod97\"");
          continue;
        }
      }
      std::vector<std::string> near;
      std::size_t within = 0;
      if (const json* n = text::member(e, "near")) {
        const json* words = text::member(*n, "keywords");
        const json* w = text::member(*n, "within");
        const std::int64_t w_value = w ? text::as<std::int64_t>(*w).value_or(0) : 0;
        std::string bad;
        if (words == nullptr || !words->is_array() || words->empty() || words->size() > kMaxNearKeywords) {
          bad = "\"near\" needs \"keywords\": 1 to " + std::to_string(kMaxNearKeywords) + " strings";
        } else if (w_value < 1 || w_value > static_cast<std::int64_t>(kMaxNearWithin)) {
          bad = "\"near\" needs \"within\": a whole number from 1 to " + std::to_string(kMaxNearWithin);
        } else {
          for (const auto& k : *words) {
            const auto s = text::as<std::string>(k);
            if (!s || text::trim(*s).empty() || s->size() > kMaxKeywordBytes || !text::is_valid_utf8(*s)) {
              bad = "\"near\" keywords must be non-blank strings of at most " + std::to_string(kMaxKeywordBytes) + " bytes";
              break;
            }
            near.push_back(keyword_bytes(text::trim(*s), true));
          }
        }
        if (!bad.empty()) {
          refuse(bad);
          continue;
        }
        within = static_cast<std::size_t>(w_value);
      }
      pending.push_back({*source, validator, std::move(near), within});
      installed.kind = "pattern";
      installed.what = "pattern " + *source;
    } else {
      const auto name = text::as<std::string>(*builtin);
      const auto* pack = name ? builtin_pack(*name) : nullptr;
      if (pack == nullptr) {
        refuse("\"builtin\" must be \"secrets\" or \"iban\"");
        continue;
      }
      for (const auto& entry : *pack) {
        pending.push_back({std::string(entry.pattern),
                           entry.validator == "iban_mod97" ? &iban_mod97_valid
                           : entry.validator == "luhn"     ? &luhn_valid
                                                           : nullptr,
                           {},
                           0});
      }
      installed.kind = "builtin";
      installed.what = "builtin " + *name;
    }
    if (impl.patterns.size() + pending.size() > kMaxPatterns) {
      refuse("would take the policy past " + std::to_string(kMaxPatterns) + " patterns");
      continue;
    }
    std::vector<DetectorSet::Impl::Pattern> compiled;
    std::string bad;
    const std::size_t program_before = program_total;
    for (const auto& p : pending) {
      auto re = std::make_unique<RE2>(p.source, pattern_options());
      if (!re->ok()) {
        bad = re->error_code() == RE2::ErrorPatternTooLarge ? "pattern exceeds the memory budget"
                                                           : "pattern does not compile: " + re->error();
        break;
      }
      // RE2 runs in time linear in the text, but each byte can cost up to one step per
      // instruction (a DFA whose states keep being new, or its NFA fallback): the
      // instructions of each pattern and of the policy bound what a keystroke can cost.
      const auto size = static_cast<std::size_t>(re->ProgramSize());
      if (size > kMaxProgramSize) {
        bad = "pattern exceeds the memory budget (" + std::to_string(size) + " instructions, at most " +
              std::to_string(kMaxProgramSize) + ")";
        break;
      }
      if (program_total + size > kMaxPolicyProgramSize) {
        bad = "pattern would take the policy past its budget of " + std::to_string(kMaxPolicyProgramSize) +
              " instructions";
        break;
      }
      if (matches_empty(*re)) {
        bad = "pattern matches the empty text";
        break;
      }
      program_total += size;
      compiled.push_back({detector, std::move(re), p.validator, !p.near.empty(), p.within});
    }
    if (!bad.empty()) {
      program_total = program_before;
      refuse(bad);
      continue;
    }
    for (std::size_t i = 0; i < compiled.size(); ++i) {
      const auto id = static_cast<std::uint32_t>(impl.patterns.size());
      for (const auto& w : pending[i].near) folded_words.push_back({w, kNearBit | id});
      impl.patterns.push_back(std::move(compiled[i]));
    }
    impl.detectors.push_back({category, action, true});
    set->installed_.push_back(std::move(installed));
  }

  // The patterns' prefilter: the literal strings a match must hold, looked for in the same
  // pass as the keywords; a pattern runs only when its strings are all there.
  if (!impl.patterns.empty()) {
    for (const auto& p : impl.patterns) {
      int id = 0;
      impl.filter.Add(p.re->pattern(), pattern_options(), &id);
    }
    std::vector<std::string> atoms;
    impl.filter.Compile(&atoms);
    impl.filtered = true;
    for (std::size_t a = 0; a < atoms.size(); ++a) {
      folded_words.push_back({keyword_bytes(atoms[a], true), kAtomBit | static_cast<std::uint32_t>(a)});
    }
  }
  if (!folded_words.empty()) impl.folded = KeywordAutomaton(folded_words, true);
  if (!sensitive_words.empty()) impl.sensitive = KeywordAutomaton(sensitive_words, false);
  return set;
}

// ---------------------------------------------------------------------------------------
// Scanning

std::vector<Finding> scan_all(std::string_view text, const DetectorSet* tenant, bool held_only) {
  const auto seps = fold_separators(text);
  std::vector<Finding> out = scan_builtin(text, seps ? &*seps : nullptr);
  if (tenant == nullptr || text.empty()) return out;
  const DetectorSet::Impl& impl = *tenant->impl_;
  if (impl.detectors.empty()) return out;

  // The text as judged (lookalike separators read as what they imitate) and, for the
  // case-insensitive words, case-folded: a copy only when the text is not plain ASCII.
  const std::string_view judged = seps ? std::string_view(seps->text) : text;
  const auto to_original = [&](std::size_t s, std::size_t e) -> std::pair<std::size_t, std::size_t> {
    if (!seps) return {s, e};
    return {seps->original_start(s), seps->original_end(e)};
  };
  std::optional<TextView> folded;
  if (has_non_ascii(judged) && !impl.folded.empty()) folded = fold_case(judged, seps ? &*seps : nullptr);

  struct Candidate {
    std::size_t start, end, detector;
  };
  std::vector<Candidate> candidates;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> near_hits;  // per pattern, original spans
  std::vector<int> atoms;

  if (!impl.folded.empty()) {
    const std::string_view f = folded ? std::string_view(folded->text) : judged;
    impl.folded.each(f, [&](std::size_t s, std::size_t e, std::uint32_t id) {
      if (id & kAtomBit) {
        atoms.push_back(static_cast<int>(id & kIndexMask));
        return;
      }
      const bool near = (id & kNearBit) != 0;
      const std::size_t index = id & kIndexMask;
      if ((near || impl.detectors[index].whole_word) && !whole_word_at(f, s, e)) return;
      const auto span = folded ? std::pair{folded->original_start(s), folded->original_end(e)} : to_original(s, e);
      if (near) {
        if (near_hits.size() <= index) near_hits.resize(impl.patterns.size());
        near_hits[index].push_back(span);
      } else {
        candidates.push_back({span.first, span.second, index});
      }
    });
  }
  if (!impl.sensitive.empty()) {
    impl.sensitive.each(judged, [&](std::size_t s, std::size_t e, std::uint32_t id) {
      if (impl.detectors[id].whole_word && !whole_word_at(judged, s, e)) return;
      const auto span = to_original(s, e);
      candidates.push_back({span.first, span.second, id});
    });
  }

  if (impl.filtered) {
    std::sort(atoms.begin(), atoms.end());
    atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
    std::vector<int> runnable;
    impl.filter.AllPotentials(atoms, &runnable);
    std::sort(runnable.begin(), runnable.end());
    std::vector<std::uint32_t> chars;  // characters before each byte of the text, when a `near` needs them
    const auto char_index = [&](std::size_t at) {
      if (chars.empty()) {
        chars.resize(text.size() + 1);
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
          chars[i] = n;
          if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
        }
        chars[text.size()] = n;
      }
      return chars[at];
    };
    const re2::StringPiece piece(judged.data(), judged.size());
    for (const int r : runnable) {
      const auto& p = impl.patterns[static_cast<std::size_t>(r)];
      const auto r_index = static_cast<std::size_t>(r);
      if (p.has_near && (near_hits.size() <= r_index || near_hits[r_index].empty())) continue;
      std::size_t at = 0;
      re2::StringPiece m;
      while (at <= judged.size() && p.re->Match(piece, at, judged.size(), RE2::UNANCHORED, &m, 1)) {
        const auto s = static_cast<std::size_t>(m.data() - judged.data());
        const std::size_t e = s + m.size();
        if (e == s) {  // refused when compiled; never loop on it
          at = s + 1;
          continue;
        }
        const std::size_t accepted = p.validator ? p.validator(judged.substr(s, e - s)) : e - s;
        if (accepted == 0) {
          at = e;
          continue;
        }
        const auto span = to_original(s, s + accepted);
        bool counts = true;
        if (p.has_near) {
          counts = std::any_of(near_hits[r_index].begin(), near_hits[r_index].end(), [&](const auto& hit) {
            std::size_t gap = 0;
            if (hit.second <= span.first) {
              gap = char_index(span.first) - char_index(hit.second);
            } else if (span.second <= hit.first) {
              gap = char_index(hit.first) - char_index(span.second);
            }
            return gap <= p.within;
          });
        }
        if (counts) candidates.push_back({span.first, span.second, p.detector});
        at = s + accepted;
      }
    }
  }

  // Per detector, in text order and never overlapping: the leftmost, then the longest.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.detector != b.detector) return a.detector < b.detector;
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::size_t bound = 0, current = static_cast<std::size_t>(-1);
  for (const auto& c : candidates) {
    if (c.detector != current) {
      current = c.detector;
      bound = 0;
    }
    if (c.start < bound) continue;
    bound = c.end;
    if (held_only && impl.detectors[c.detector].action == DetectorAction::Log) continue;
    out.push_back({impl.detectors[c.detector].category, c.start, c.end});
  }
  return out;
}

namespace {

std::vector<std::string> sorted_names(const std::vector<Finding>& findings) {
  std::vector<std::string> names;
  names.reserve(findings.size());
  for (const auto& f : findings) names.push_back(f.category);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

std::vector<Finding> scan(std::string_view text, const DetectorSet* tenant) { return scan_all(text, tenant, true); }

std::vector<std::string> categories(std::string_view text, const DetectorSet* tenant) {
  return sorted_names(scan(text, tenant));
}

std::vector<std::string> reported_categories(std::string_view text, const DetectorSet* tenant) {
  return sorted_names(scan_all(text, tenant));
}

std::vector<std::string> reported_categories(std::string_view text) {
  return reported_categories(text, bound_detectors().get());
}

std::string redact(std::string_view text, const DetectorSet* tenant) {
  if (tenant == nullptr) return redact(text);
  return redact_findings(text, scan(text, tenant));
}

std::string describe_refused(const RefusedDetector& r) {
  std::string out = "detectors[" + std::to_string(r.index) + "]";
  if (!r.category.empty()) out += " \"" + r.category + "\"";
  return out + ": " + r.reason;
}

std::string describe_installed(const InstalledDetector& d) {
  return d.category + (d.action == DetectorAction::Log ? " (log): " : " (block): ") + d.what;
}

// ---------------------------------------------------------------------------------------
// The slot and its binding

void DetectorSlot::publish(std::shared_ptr<const DetectorSet> set) {
  std::shared_ptr<const DetectorSet> old;
  {
    std::lock_guard<std::mutex> hold(lock_);
    old = std::exchange(set_, std::move(set));
  }
  // The old set is released here, outside the lock, unless a scan still holds it.
}

std::shared_ptr<const DetectorSet> DetectorSlot::current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return set_;
}

namespace {
std::atomic<const DetectorSlot*> bound_slot{nullptr};
}  // namespace

ScopedDetectorBinding::ScopedDetectorBinding(const DetectorSlot& slot) : previous_(bound_slot.exchange(&slot)) {}
ScopedDetectorBinding::~ScopedDetectorBinding() { bound_slot.store(previous_); }

std::shared_ptr<const DetectorSet> bound_detectors() {
  const DetectorSlot* slot = bound_slot.load(std::memory_order_acquire);
  return slot ? slot->current() : nullptr;
}

}  // namespace velmir::judgement
