#include "desktop/notice_preview.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop/notice_window.h"
#include "desktop/presence.h"
#include "ui/notice_preview.h"

namespace velmir::desktop {

namespace {

// Keeps the main thread's messages flowing, so that the card paints, times out and
// answers clicks while the preview waits.
void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    bool any = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      DispatchMessageW(&msg);
    }
    if (!any) Sleep(16);
  }
}

}  // namespace

int run_notice_preview(const Print& out, const Print& err) {
  // Both live until the preview ends; the process ends with it.
  PresenceController presence;
  NoticeCard card;
  if (!presence.create()) {
    err("warning: could not create the presence badge; the agent will still watch, but will not "
        "show that it is watching\n");
  }
  if (!card.create()) {
    err("could not create the notice window\n");
    return 1;
  }
  const FontFace face = pick_font_face();
  out("velmir-agent \u00b7 notice preview\n");
  out(ui::notice_preview_face_line(face.face, face.first_choice));
  out("\nshowing each variant for 3s at the bottom of the screen\u2026\n");
  for (const ui::Notice& sample : ui::notice_preview_samples()) {
    out("  " + std::string(ui::notice_heading(sample.variant)) + "\n");
    card.show(sample);
    pump_for(std::chrono::milliseconds(3000));
  }
  // The block card as it stands on a monitor at each scale people use, on this screen.
  out("\nthe \"Not sent\" card at each scale, 2s each\u2026\n");
  for (unsigned percent : ui::kPreviewScales) {
    out("  " + std::to_string(percent) + "%\n");
    card.set_scale_override(ui::kBaseDpi * percent / 100);
    card.show(ui::notice_preview_samples()[1]);
    pump_for(std::chrono::milliseconds(2000));
  }
  card.set_scale_override(std::nullopt);
  card.hide();
  out("\ndone.\n");
  return 0;
}

}  // namespace velmir::desktop
