// How the notice card looks: its content as the window keeps it, and the painter that
// draws it (fonts, the off-screen canvas). The window's behaviour is notice_window.h's.
// Win32 only; the painter belongs to the card's (main) thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/win/gdi.h"
#include "ui/card_layout.h"
#include "ui/language.h"
#include "ui/notice.h"
#include "ui/notice_card.h"
#include "ui/palette.h"

namespace velmir::desktop {

// What the card shows and where the user is on it.
struct CardState {
  ui::Notice notice;  // in the reader's language
  ui::Language language = ui::Language::English;
  ui::CardTexts texts;    // what the card shows, laid out in `layout`
  ui::CardLayout layout;  // its buttons are `buttons`
  std::vector<ui::NoticeButton> buttons;
  std::optional<std::size_t> hover;
  std::optional<std::size_t> focus;  // keyboard focus, once the user clicked into the card
  bool expanded = false;
  std::int32_t height = ui::kNoticeCollapsedHeight;  // 96-DPI pixels
};

struct FontFace {
  std::string face;
  bool first_choice = false;
};
// The first installed face of "Segoe UI Variable Text", "Segoe UI", "Tahoma"; "Tahoma"
// when none is.
FontFace pick_font_face();

class CardPainter {
 public:
  // Chooses the face again (each time a notice is shown, so a face installed meanwhile is
  // used), not on every paint: enumerating and creating fonts was most of a paint's time.
  void choose_face();
  // The reader's text size in percent: every text but the brand name grows with it, and
  // the layout, measured with these fonts, makes room.
  void set_text_scale(unsigned percent) { text_scale_ = percent; }

  // Copies the card to `dc` (`width` x `height`) from the off-screen canvas, calling
  // `draw` on the canvas first when it does not show `content` (the content generation)
  // yet. Without a canvas `draw` paints `dc` directly.
  void paint(HDC dc, int width, int height, std::uint64_t content, const std::function<void(HDC)>& draw);

  // Draws the card (no state: an empty notice) at `dpi` in `palette`'s colours.
  void draw_card(HDC dc, int width, int height, const CardState* state, unsigned dpi,
                 const std::optional<ui::SystemColours>& high_contrast);

  // A text's size as draw_card draws it at `dpi`, in 96-DPI pixels rounded up: wrapped
  // within `wrap_width` (0: one line). Zero when no screen device context can be had.
  ui::TextSize measure(std::string_view text, ui::CardFont font, std::int32_t wrap_width, unsigned dpi);

 private:
  // The card's three fonts at one scale.
  struct Fonts {
    std::wstring face;
    unsigned dpi = 0;
    unsigned text_scale = 0;
    os::win::unique_hfont text15, heading, title, brand;
  };
  // The card as last drawn, kept so that a repaint with nothing changed (the card
  // uncovered, moved or shown again) is a single copy.
  struct Canvas {
    os::win::unique_hbitmap bitmap;
    os::win::unique_hdc dc;  // holds `bitmap` selected; declared after it, so freed first
    int width = 0;
    int height = 0;
    std::uint64_t drawn = 0;  // the content generation it shows
  };

  const Fonts& fonts(unsigned dpi);
  HFONT font(ui::CardFont f, unsigned dpi);

  Fonts fonts_;
  std::wstring face_;  // chosen when a notice is shown
  unsigned text_scale_ = 100;
  Canvas canvas_;
};

}  // namespace velmir::desktop
