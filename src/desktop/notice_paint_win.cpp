/*
 * Paints the notice card with GDI. It picks an installed face from a fixed preference list, and
 * caches fonts built for that face, DPI and text scale. It measures text back into 96-DPI units
 * for layout, and draws the card's background, brand, texts, buttons and focus ring. paint()
 * redraws into an off-screen bitmap only when the caller's content number changes, then copies the
 * bitmap to the window. If no bitmap can be made, it draws straight onto the window's DC.
 */
#include "desktop/notice_paint.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "desktop/screen_win.h"
#include "os/wide_win.h"

namespace velmir::desktop {

namespace {

using os::win::SelectedObject;
using ui::scale_px;

os::win::unique_hfont make_font(const std::wstring& face, int height96, bool bold, unsigned dpi,
                                unsigned text_scale = 100) {
  LOGFONTW lf{};
  // Scales height96 by dpi/kBaseDpi and by text_scale/100, rounding to nearest by adding half the
  // divisor; a dpi of 0 counts as the base. For example, 15 at 144 DPI and scale 100 gives (216000
  // + 4800) / 9600 = 23.
  lf.lfHeight = static_cast<LONG>((static_cast<long long>(height96) * (dpi == 0 ? ui::kBaseDpi : dpi) * text_scale +
                                   ui::kBaseDpi * 50) / (ui::kBaseDpi * 100));
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  // copy() adds no terminator; the zeroed LOGFONTW and the LF_FACESIZE - 1 limit keep the name
  // terminated.
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  return os::win::unique_hfont(CreateFontIndirectW(&lf));
}

void fill_round(HDC dc, const RECT& r, int corner, COLORREF colour) {
  os::win::unique_hbrush brush(CreateSolidBrush(colour));
  // One more on the right and bottom, so that the region reaches the rect's last column and row.
  // Without a region, a square fill still paints the button.
  os::win::unique_hrgn rgn(CreateRoundRectRgn(r.left, r.top, r.right + 1, r.bottom + 1, corner, corner));
  if (rgn) {
    FillRgn(dc, rgn.get(), brush.get());
  } else {
    FillRect(dc, &r, brush.get());
  }
}

void draw_text(HDC dc, const std::wstring& text, RECT r, UINT format) {
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_NOPREFIX);
}

// Returning 0 stops the enumeration at the first match; one hit is enough to know the face exists.
int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

}  // namespace

// Tries the faces in order and takes the first installed one. first_choice is true only for the
// first entry. Tahoma is kept when the screen DC is unavailable or no face matches.
FontFace pick_font_face() {
  static constexpr const wchar_t* kFaces[] = {L"Segoe UI Variable Text", L"Segoe UI", L"Tahoma"};
  HDC screen = GetDC(nullptr);
  FontFace chosen{"Tahoma", false};
  if (screen != nullptr) {
    for (std::size_t i = 0; i < std::size(kFaces); ++i) {
      LOGFONTW lf{};
      lf.lfCharSet = DEFAULT_CHARSET;
      std::wcsncpy(lf.lfFaceName, kFaces[i], LF_FACESIZE - 1);
      bool found = false;
      EnumFontFamiliesExW(screen, &lf, face_found, reinterpret_cast<LPARAM>(&found), 0);
      if (found) {
        chosen = {os::narrow(kFaces[i], std::wcslen(kFaces[i])), i == 0};
        break;
      }
    }
    ReleaseDC(nullptr, screen);
  }
  return chosen;
}

void CardPainter::choose_face() { face_ = os::wide(pick_font_face().face); }

const CardPainter::Fonts& CardPainter::fonts(unsigned dpi) {
  if (face_.empty()) choose_face();
  // Rebuilt when the face, DPI or scale changed, or when the last text font could not be created,
  // so a failed creation is retried on the next call.
  if (fonts_.face != face_ || fonts_.dpi != dpi || fonts_.text_scale != text_scale_ || !fonts_.text15) {
    fonts_.face = face_;
    fonts_.dpi = dpi;
    fonts_.text_scale = text_scale_;
    fonts_.text15 = make_font(face_, 15, false, dpi, text_scale_);
    fonts_.heading = make_font(face_, 22, true, dpi, text_scale_);
    fonts_.title = make_font(face_, 17, false, dpi, text_scale_);
    // The brand name is the mark's lettering, not text to read: it keeps its size.
    fonts_.brand = make_font(face_, 15, false, dpi);
  }
  return fonts_;
}

HFONT CardPainter::font(ui::CardFont f, unsigned dpi) {
  const Fonts& all = fonts(dpi);
  switch (f) {
    case ui::CardFont::Heading: return all.heading.get();
    case ui::CardFont::Title: return all.title.get();
    case ui::CardFont::Text: break;
  }
  // Text, and any value the switch does not list, uses the body font.
  return all.text15.get();
}

ui::TextSize CardPainter::measure(std::string_view text, ui::CardFont f, std::int32_t wrap_width, unsigned dpi) {
  HDC screen = GetDC(nullptr);
  // With no screen DC, the size is zero.
  if (screen == nullptr) return {};
  ui::TextSize size;
  {
    SelectedObject sel(screen, font(f, dpi));
    const std::wstring w = os::wide(text);
    // The wrap width turns into device pixels. With no wrap, the rect starts empty and DT_CALCRECT
    // with DT_SINGLELINE widens it to the text.
    RECT r{0, 0, wrap_width > 0 ? scale_px(wrap_width, dpi) : 0, 0};
    const UINT format = DT_CALCRECT | DT_NOPREFIX | (wrap_width > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    if (DrawTextW(screen, w.c_str(), static_cast<int>(w.size()), &r, format) != 0) {
      // Rounded up, so that the room laid out at 96 DPI holds what was measured here.
      const auto up = [dpi](LONG px) {
        // Divides up, not down: 31 px at 144 DPI is 20.67 at the base scale, so it gives 21.
        return static_cast<std::int32_t>((static_cast<std::int64_t>(px) * ui::kBaseDpi + dpi - 1) / dpi);
      };
      size = {up(r.right - r.left), up(r.bottom - r.top)};
    }
  }
  ReleaseDC(nullptr, screen);
  return size;
}

void CardPainter::draw_card(HDC dc, int width, int height, const CardState* state, unsigned dpi,
                            const std::optional<ui::SystemColours>& high_contrast) {
  const auto scaled = [dpi](int l, int t, int r, int b) {
    return RECT{scale_px(l, dpi), scale_px(t, dpi), scale_px(r, dpi), scale_px(b, dpi)};
  };
  const ui::Notice empty{};
  // With no state, the card shows only its frame and brand, in the palette of a default notice;
  // the return below stops before any text.
  const ui::Notice& n = state != nullptr ? state->notice : empty;
  const ui::CardPalette pal = ui::card_palette(n.variant, high_contrast);
  const RECT all{0, 0, width, height};
  {
    os::win::unique_hbrush bg(CreateSolidBrush(colorref(pal.background)));
    FillRect(dc, &all, bg.get());
    os::win::unique_hbrush border(CreateSolidBrush(colorref(pal.border)));
    FrameRect(dc, &all, border.get());
  }
  draw_brand(dc, scaled(24, 18, 24 + 26, 18 + 17));
  SetBkMode(dc, TRANSPARENT);
  HFONT text15 = font(ui::CardFont::Text, dpi);

  {
    SelectedObject sel(dc, fonts(dpi).brand.get());
    SetTextColor(dc, colorref(pal.brand_text));
    draw_text(dc, L"Velmir", scaled(58, 18, 406, 35), DT_SINGLELINE | DT_VCENTER);
  }
  if (state == nullptr) return;
  const ui::CardLayout& l = state->layout;
  // The heading and the title have the room they measured; two pixels more below keep a
  // rounding of the scale from cutting a descender.
  const auto text_box = [&](const ui::Rect& r) {
    RECT box = to_win(ui::scale_rect(r, dpi));
    box.bottom += scale_px(2, dpi);
    return box;
  };
  {
    SelectedObject sel(dc, font(ui::CardFont::Heading, dpi));
    SetTextColor(dc, colorref(pal.heading));
    draw_text(dc, os::wide(state->texts.heading), text_box(l.heading), DT_WORDBREAK);
  }
  {
    SelectedObject sel(dc, font(ui::CardFont::Title, dpi));
    SetTextColor(dc, colorref(pal.title));
    draw_text(dc, os::wide(state->texts.title), text_box(l.title), DT_WORDBREAK);
  }
  {
    SelectedObject sel(dc, text15);
    SetTextColor(dc, colorref(pal.body));
    // A cut body keeps its exact box, so the ellipsis ends at the laid-out edge; an uncut one gets
    // the same two spare pixels as the heading.
    const RECT box = l.body_cut ? to_win(ui::scale_rect(l.body, dpi)) : text_box(l.body);
    draw_text(dc, os::wide(state->texts.body), box, DT_WORDBREAK | (l.body_cut ? DT_END_ELLIPSIS : 0));
  }
  // One selection of the body font serves every button label and stays until the function returns.
  SelectedObject sel(dc, text15);
  for (std::size_t i = 0; i < state->buttons.size(); ++i) {
    const ui::NoticeButton& b = state->buttons[i];
    const RECT r = to_win(ui::scale_rect(b.rect, dpi));
    // hover is an optional index, so no button matches when nothing is hovered.
    const bool hovered = state->hover == i;
    const int corner = scale_px(16, dpi);
    if (b.primary) {
      fill_round(dc, r, corner, colorref(hovered ? pal.primary_hover_fill : pal.primary_fill));
      SetTextColor(dc, colorref(pal.primary_text));
    } else if (hovered) {
      fill_round(dc, r, corner, colorref(pal.secondary_hover_fill));
      SetTextColor(dc, colorref(pal.secondary_hover_text));
    } else {
      if (pal.secondary_filled) {
        // Framed in the border colour, so that the button shows on any theme.
        fill_round(dc, r, corner, colorref(pal.border));
        // The inner fill, one pixel smaller, leaves a one-pixel ring of the border colour.
        RECT inner = r;
        InflateRect(&inner, -1, -1);
        fill_round(dc, inner, corner, colorref(pal.secondary_fill));
      }
      SetTextColor(dc, colorref(pal.secondary_text));
    }
    draw_text(dc, os::wide(b.label), r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (state->focus == i) {
      if (pal.solid_focus) {
        // Outside the button, so that it shows whatever the button's fill.
        RECT ring = r;
        const int gap = scale_px(3, dpi);
        InflateRect(&ring, gap, gap);
        os::win::unique_hbrush brush(CreateSolidBrush(colorref(pal.focus)));
        // At least two pixels thick. Each pass frames one pixel and steps inward, so the ring
        // grows toward the button from the gap.
        const int thickness = std::max(2, scale_px(2, dpi));
        for (int k = 0; k < thickness; ++k) {
          FrameRect(dc, &ring, brush.get());
          InflateRect(&ring, -1, -1);
        }
      } else {
        RECT ring = r;
        // The dotted ring goes three scaled pixels inside the button's edge.
        InflateRect(&ring, -scale_px(3, dpi), -scale_px(3, dpi));
        SetTextColor(dc, colorref(pal.focus));
        DrawFocusRect(dc, &ring);
      }
    }
  }
}

void CardPainter::paint(HDC dc, int width, int height, std::uint64_t content, const std::function<void(HDC)>& draw) {
  // Drawn off screen and copied in one go, so that a repaint on hover does not flicker.
  if (!canvas_.dc || canvas_.width != width || canvas_.height != height) {
    // Cleared first, so a failed creation leaves no old canvas, and the draw then goes straight to
    // the window.
    canvas_ = Canvas{};
    os::win::unique_hdc memory(CreateCompatibleDC(dc));
    os::win::unique_hbitmap bitmap(memory ? CreateCompatibleBitmap(dc, width, height) : nullptr);
    if (bitmap) {
      SelectObject(memory.get(), bitmap.get());  // the DC's stock bitmap needs no restoring
      canvas_ = Canvas{std::move(bitmap), std::move(memory), width, height, 0};
    }
  }
  if (canvas_.dc) {
    // The same content number as the last draw means the bitmap is still current, and draw is not
    // called.
    if (canvas_.drawn != content) {
      draw(canvas_.dc.get());
      canvas_.drawn = content;
    }
    BitBlt(dc, 0, 0, width, height, canvas_.dc.get(), 0, 0, SRCCOPY);
  } else {
    draw(dc);
  }
}

}  // namespace velmir::desktop
