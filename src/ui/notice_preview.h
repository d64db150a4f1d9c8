// What "--test-popup" shows and prints: one sample of each notice variant.
#pragma once

#include <string>
#include <vector>

#include "ui/notice.h"

namespace velmir::ui {

// The scales the preview shows the "Not sent" card at after the four samples, in percent.
inline constexpr unsigned kPreviewScales[] = {100, 125, 150, 200, 250};

// The four samples, in the order they are shown.
const std::vector<Notice>& notice_preview_samples();

// "face: " + the face, with the remark that a fallback is in use when it is not the first
// choice; ends with a line break.
std::string notice_preview_face_line(const std::string& face, bool first_choice);

}  // namespace velmir::ui
