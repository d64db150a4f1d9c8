/*
 * Supplies the preview with one sample notice for each of the variants Active, NotSent, SecondLook
 * and Note, and builds the line that reports which face is in use.
 */
#include "ui/notice_preview.h"

namespace velmir::ui {

namespace {

// Runs of fourteen blanks stand where the text was wrapped in its source; the card's text
// tidying collapses them on screen.
const std::string kGap(14, ' ');

}  // namespace

const std::vector<Notice>& notice_preview_samples() {
  // Built once on the first call and kept for the rest of the run, so the returned reference stays
  // valid. The English texts have the shapes strings.cpp recognises: the second title matches
  // DetectedIn with the values "ssn" and "ChatGPT". The two middle samples carry an empty detail.
  static const std::vector<Notice> samples = {
      {NoticeVariant::Active, "Prompts you send in ChatGPT are recorded.",
       "Not your documents, your email, or your browsing.",
       "Velmir records what you type, paste or drop into an AI assistant," + kGap +
           "the names of files you attach, and what the policy decided. It does" + kGap +
           "not read your documents, your email or your browsing. Secrets it" + kGap +
           "detects are removed before anything is stored.\n\nIn a terminal it" + kGap +
           "records what you type in the session while an AI tool is running" + kGap +
           "there, and a terminal is watched only when every session in its" + kGap +
           "window is an AI session."},
      {NoticeVariant::NotSent, "ssn detected in ChatGPT", "This was not sent. Choose how to continue.",
       ""},
      {NoticeVariant::SecondLook, "credit card detected in Claude", "Remove it before sending.", ""},
      {NoticeVariant::Note, "Add the audience and constraints",
       "Your prompts score low on context provision.",
       "AI cannot guess who the answer is for or what it must avoid." + kGap +
           "Naming the audience and the constraints up front is the single" + kGap +
           "change that moves this score most \u2014 say who will read it, what" + kGap +
           "it must not include, and how long it should be."},
  };
  return samples;
}

std::string notice_preview_face_line(const std::string& face, bool first_choice) {
  std::string line = "face: " + face;
  // Example: ("X", false) gives "face: X", then the fallback remark, then a line break. ("X",
  // true) gives just "face: X\n".
  if (!first_choice) {
    line += "   \u2190 first choice missing; this is a fallback, and the design was not drawn for it";
  }
  return line + "\n";
}

}  // namespace velmir::ui
