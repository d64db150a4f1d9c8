// The notice card for screen readers: an IAccessible the card owns and hands out on
// WM_GETOBJECT. The card itself is the dialog (or, for a block, the alert) named by its
// heading and described by its title and body; its buttons are its children, push buttons
// named by their labels in the reader's language, focused as Tab moves and marked default
// when primary, pressed by accDoDefaultAction as by a click. UI Automation clients reach it
// through the system's MSAA proxy. Win32 only; the object lives on the card's thread.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <wrl/client.h>

namespace velmir::desktop {

// What a screen reader may ask about the card, read in one go under the card's lock.
struct CardAccessView {
  bool shown = false;
  bool alert = false;  // a block: the card is an alert, not a dialog
  bool has_focus = false;  // the card is the keyboard focus window
  std::string name;
  std::string description;
  std::string shortcut;       // the key that reaches the buttons, or empty
  std::string press;          // the buttons' default action, in the reader's language
  struct Button {
    std::string label;
    RECT screen{};
    bool primary = false;
    bool focused = false;
    bool hot = false;
  };
  std::vector<Button> buttons;
  std::uint64_t generation = 0;  // the content these buttons belong to
};

// The card as the accessible object sees it; the card implements it.
class CardAccessSource {
 public:
  virtual HWND access_window() const noexcept = 0;
  virtual CardAccessView access_view() = 0;
  // Asks the card to press button `index` of the content `generation`, as a click would
  // (posted: a screen reader's call returns before the choice is carried out).
  virtual void access_press(std::size_t index, std::uint64_t generation) = 0;

 protected:
  ~CardAccessSource() = default;
};

// Made by the card; detach() when the card goes, after which every call answers that the
// object is gone (a screen reader may hold it longer than the window lives).
Microsoft::WRL::ComPtr<IAccessible> make_card_accessible(CardAccessSource& source);
void detach_card_accessible(IAccessible* accessible) noexcept;

}  // namespace velmir::desktop
