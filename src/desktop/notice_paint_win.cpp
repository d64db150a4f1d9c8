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

os::win::unique_hfont make_font(const std::wstring& face, int height96, bool bold, unsigned dpi) {
  LOGFONTW lf{};
  lf.lfHeight = scale_px(height96, dpi);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  return os::win::unique_hfont(CreateFontIndirectW(&lf));
}

void fill_round(HDC dc, const RECT& r, int corner, COLORREF colour) {
  os::win::unique_hbrush brush(CreateSolidBrush(colour));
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

int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

}  // namespace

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
  if (fonts_.face != face_ || fonts_.dpi != dpi || !fonts_.text15) {
    fonts_.face = face_;
    fonts_.dpi = dpi;
    fonts_.text15 = make_font(face_, 15, false, dpi);
    fonts_.heading = make_font(face_, 22, true, dpi);
    fonts_.title = make_font(face_, 17, false, dpi);
  }
  return fonts_;
}

std::optional<std::int32_t> CardPainter::measure_detail(const std::string& detail, unsigned dpi) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return std::nullopt;
  std::optional<std::int32_t> result;
  {
    SelectedObject sel(screen, fonts(dpi).text15.get());
    const std::wstring text = os::wide(ui::tidy_notice_text(detail));
    RECT r{0, 0, scale_px(382, dpi), 0};
    if (DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK) != 0) {
      result = ui::unscale_px(r.bottom - r.top, dpi);
    }
  }
  ReleaseDC(nullptr, screen);
  return result;
}

void CardPainter::draw_card(HDC dc, int width, int height, const CardState* state, unsigned dpi) {
  const auto scaled = [dpi](int l, int t, int r, int b) {
    return RECT{scale_px(l, dpi), scale_px(t, dpi), scale_px(r, dpi), scale_px(b, dpi)};
  };
  const ui::Notice empty{};
  const ui::Notice& n = state != nullptr ? state->notice : empty;
  const ui::Rgb accent = ui::notice_accent(n.variant);
  const RECT all{0, 0, width, height};
  {
    os::win::unique_hbrush bg(CreateSolidBrush(colorref(ui::kNoticeBackground)));
    FillRect(dc, &all, bg.get());
    os::win::unique_hbrush border(CreateSolidBrush(colorref(ui::kNoticeBorder)));
    FrameRect(dc, &all, border.get());
  }
  draw_brand(dc, scaled(24, 18, 24 + 26, 18 + 17));
  SetBkMode(dc, TRANSPARENT);
  const Fonts& f = fonts(dpi);
  HFONT text15 = f.text15.get();
  HFONT heading = f.heading.get();
  HFONT title = f.title.get();
  const int h96 = ui::unscale_px(height, dpi);

  {
    SelectedObject sel(dc, text15);
    SetTextColor(dc, colorref(ui::kNoticeBrandText));
    draw_text(dc, L"Velmir", scaled(58, 18, 406, 35), DT_SINGLELINE | DT_VCENTER);
  }
  {
    SelectedObject sel(dc, heading);
    SetTextColor(dc, colorref(accent));
    draw_text(dc, os::wide(ui::notice_heading(n.variant)), scaled(24, 48, 406, 76),
              DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  int title_height = 0;
  {
    SelectedObject sel(dc, title);
    SetTextColor(dc, colorref(ui::kNoticeTitleText));
    const std::wstring text = os::wide(ui::tidy_notice_text(n.title));
    RECT box = scaled(24, 82, 406, 126);
    RECT measure = box;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    title_height = measure.bottom - measure.top;
    draw_text(dc, text, box, DT_WORDBREAK | DT_END_ELLIPSIS);
  }
  {
    SelectedObject sel(dc, text15);
    SetTextColor(dc, colorref(ui::kNoticeBodyText));
    const bool show_detail = state != nullptr && state->expanded && !n.detail.empty();
    const std::wstring text = os::wide(ui::tidy_notice_text(show_detail ? n.detail : n.body));
    RECT box = scaled(24, 0, 406, h96 - 68);
    box.top = scale_px(90, dpi) + std::min(title_height, scale_px(44, dpi));
    draw_text(dc, text, box, DT_WORDBREAK | DT_END_ELLIPSIS);
  }
  if (state == nullptr) return;
  SelectedObject sel(dc, text15);
  for (std::size_t i = 0; i < state->buttons.size(); ++i) {
    const ui::NoticeButton& b = state->buttons[i];
    const RECT r = to_win(ui::scale_rect(b.rect, dpi));
    const bool hovered = state->hover == i;
    const int corner = scale_px(16, dpi);
    if (b.primary) {
      fill_round(dc, r, corner, colorref(hovered ? ui::hovered_accent(accent) : accent));
      SetTextColor(dc, RGB(255, 255, 255));
    } else if (hovered) {
      fill_round(dc, r, corner, colorref(ui::kNoticeBorder));
      SetTextColor(dc, colorref(ui::kNoticeTitleText));
    } else {
      SetTextColor(dc, colorref(ui::kNoticeBodyText));
    }
    draw_text(dc, os::wide(b.label), r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (state->focus == i) {
      RECT ring = r;
      InflateRect(&ring, -scale_px(3, dpi), -scale_px(3, dpi));
      SetTextColor(dc, RGB(0, 0, 0));
      DrawFocusRect(dc, &ring);
    }
  }
}

void CardPainter::paint(HDC dc, int width, int height, std::uint64_t content, const std::function<void(HDC)>& draw) {
  // Drawn off screen and copied in one go, so that a repaint on hover does not flicker.
  if (!canvas_.dc || canvas_.width != width || canvas_.height != height) {
    canvas_ = Canvas{};
    os::win::unique_hdc memory(CreateCompatibleDC(dc));
    os::win::unique_hbitmap bitmap(memory ? CreateCompatibleBitmap(dc, width, height) : nullptr);
    if (bitmap) {
      SelectObject(memory.get(), bitmap.get());  // the DC's stock bitmap needs no restoring
      canvas_ = Canvas{std::move(bitmap), std::move(memory), width, height, 0};
    }
  }
  if (canvas_.dc) {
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
