// The keystroke buffer: what the user typed into each composer, rebuilt from key events,
// plus the little state the two-press and two-paste overrides need. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "judgement/policy.h"

namespace velmir::capture {

// Names one composer: "<image>#<window>" (plus ":<session pid>" for a terminal tab found by
// its title), or the bare image name for text read from the composer. Opaque here.
using ComposerKey = std::string;

enum class OutcomeKind { Blocked, Overridden, Submitted, Settled };

struct Outcome {
  ComposerKey key;
  std::string text;  // the composer text, or the clipboard text for a paste
  std::vector<std::string> categories;
  OutcomeKind kind = OutcomeKind::Submitted;
  bool swallow = false;  // the input event that caused it must not reach the application
  bool operator==(const Outcome&) const = default;
};

// The category a send carries when its destination is not an approved AI tool.
inline constexpr std::string_view kUnapprovedApp = "unapproved_app";
// The category of a paste too long to be judged, and the text it is recorded with (its
// content was never read).
inline constexpr std::string_view kUnjudgedPaste = "paste_too_large_to_check";
inline constexpr std::string_view kUnjudgedPasteText = "[a paste too large to check]";
// What a report carries in place of a text the buffer holds but the composer may not: after
// edits the buffer cannot follow, and with no reading of the composer to go by.
inline constexpr std::string_view kTextNotConfirmed = "[text not confirmed]";

inline constexpr std::size_t kMaxRecentKeys = 16;
inline constexpr std::size_t kMaxTextChars = 1000;

// Trimmed, at least 2 characters, at least one of them a letter or a number.
bool has_content(std::string_view text);

class KeystrokeBuffer {
 public:
  explicit KeystrokeBuffer(bool auto_redact = false) : auto_redact_(auto_redact) {}

  void touch(const ComposerKey& key);
  std::string text_of(const ComposerKey& key) const;
  // Keeps only the last kMaxTextChars characters.
  void set_text(const ComposerKey& key, std::string text);

  std::optional<Outcome> typed(const ComposerKey& key, std::string_view chars);
  std::optional<Outcome> backspace(const ComposerKey& key);
  // Chat composers keep their text on Escape (it is how people dismiss the card), so the
  // text and a held-back send stay; only the buffer can no longer be sure of it.
  void escape(const ComposerKey& key);
  // An edit the buffer cannot follow (caret and selection keys, Delete, Ctrl+X, a click
  // inside the composer, a paste): the composer may now hold something else, and a send
  // held back once is withdrawn.
  void drift(const ComposerKey& key);
  // Ctrl+Z and the like: drift, and a composer rewritten to its redacted form may hold the
  // text the rewrite replaced again.
  void undo(const ComposerKey& key);
  // A right click may paste the clipboard through the application's own menu: what it
  // holds counts at the next send unless a reading of the composer says otherwise.
  void possible_paste(const ComposerKey& key, std::vector<std::string> categories);
  // A send of this composer must be judged on a reading of it: the buffer may be out of
  // step (see drift), a rewrite is unconfirmed, the cap has cut its front, or a right
  // click may have pasted into it.
  bool needs_reading(const ComposerKey& key) const;
  // The whole composer as read for a send: it replaces everything the buffer guessed.
  void read_for_send(const ComposerKey& key, const std::string& text);
  std::optional<Outcome> send(const ComposerKey& key, const judgement::PolicyVerdict& verdict);
  // Only for a clipboard text in which `categories` found something.
  Outcome paste(const ComposerKey& key, const std::string& clip_text,
                const std::vector<std::string>& categories);
  // A clipboard text judged clean that went into the composer: with the typed text around
  // it it may still complete a finding.
  std::optional<Outcome> pasted_clean(const ComposerKey& key, std::string_view clip_text);
  // Text the composer watch read; counts as recent use, but not as a move to this composer.
  std::optional<Outcome> composer_text(const ComposerKey& key, const std::string& text);

  // For the notice's choices.
  void hold_send(const ComposerKey& key);
  std::optional<std::string> pending_paste_of(const ComposerKey& key) const;
  void append(const ComposerKey& key, std::string_view text);
  // The composer is being rewritten with `text` (its redacted form). Until
  // rewrite_confirmed, nothing says the application took it, so a send of this composer is
  // judged with what the text held before and reported with that text. Ends a held-back
  // send or paste.
  void replace(const ComposerKey& key, std::string text);
  // Seen to hold the text given to `replace` (read back, or the injected keys seen through).
  void rewrite_confirmed(const ComposerKey& key);
  // The composer whose text auto-redaction has just replaced, and that text, once: the
  // composer itself must now be rewritten.
  std::optional<std::pair<ComposerKey, std::string>> take_rewrite();

  // One composer's text and findings, kept so that an input found to belong to another
  // window can be taken back.
  class Saved;
  Saved save(const ComposerKey& key) const;
  void restore(Saved saved);

  const ComposerKey& current() const { return current_; }
  const std::vector<ComposerKey>& recent() const { return recent_; }
  std::vector<std::string> announced_of(const ComposerKey& key) const;
  std::optional<std::string> pending_send_of(const ComposerKey& key) const;
  // Categories found in text the 1000-character cap has cut from the front.
  std::vector<std::string> trimmed_findings_of(const ComposerKey& key) const;
  // Whether the cap has cut text from the front of this composer: its text is only the tail.
  bool text_cut_of(const ComposerKey& key) const;
  // The text a rewrite not yet confirmed replaced; none when there is no such rewrite.
  std::optional<std::string> unconfirmed_original_of(const ComposerKey& key) const;
  bool auto_redact() const { return auto_redact_; }

 private:
  std::optional<Outcome> evaluate(const ComposerKey& key);
  // The recency part of touch: keeps the key, evicting the least recent beyond 16.
  void mark_recent(const ComposerKey& key);
  void clear_text(const ComposerKey& key);
  void store_appended(const ComposerKey& key, std::string_view tail);
  // Stores `text` under the cap, keeping what the cut part held.
  void store_capped(const ComposerKey& key, std::string text);
  void begin_rewrite(const ComposerKey& key, std::string text);

  // Everything kept for one composer, dropped with it when it leaves the recent list.
  struct ComposerState {
    std::string text;
    // Sorted and without duplicates, like `categories` returns them.
    std::vector<std::string> announced;
    std::optional<std::string> pending_send;   // the send held back once
    std::optional<std::string> pending_paste;  // the paste held back once
    // Sorted: what the text cut by the cap held. The composer still holds it until it is
    // emptied or sent.
    std::vector<std::string> trimmed_findings;
    // The cap has cut text from the front: `text` is only the composer's tail.
    bool cut = false;
    // A rewrite to the redacted form not yet seen to take: the text it replaced and what
    // that text held.
    struct Unconfirmed {
      std::string original;
      std::vector<std::string> categories;
    };
    std::optional<Unconfirmed> unconfirmed;
    // The last rewrite's original, kept after it was confirmed: the application's undo can
    // bring it back.
    std::optional<Unconfirmed> last_rewrite;
    // Edits the buffer could not follow since the composer was last read or emptied.
    bool drifted = false;
    // Sorted: what a clipboard a right click may have pasted held.
    std::vector<std::string> possible_paste;
  };
  const ComposerState* find(const ComposerKey& key) const;

  ComposerKey current_;
  std::vector<ComposerKey> recent_;  // least recent first
  std::unordered_map<ComposerKey, ComposerState> composers_;
  std::optional<std::pair<ComposerKey, std::string>> rewrite_;
  bool auto_redact_ = false;
};

class KeystrokeBuffer::Saved {
  friend class KeystrokeBuffer;
  ComposerKey key_;
  std::optional<ComposerState> state_;  // none: the composer was not known
};

}  // namespace velmir::capture
