/*
 * Serves the notice card to screen readers as an MSAA object. CardAccessible holds a non-owning
 * pointer to its CardAccessSource. It answers each query from one CardAccessView snapshot taken
 * through with_view; per-child calls first map the VARIANT id through with_child, where
 * CHILDID_SELF is the card and ids 1..n are the buttons at index id-1. After detach clears the
 * pointer, every call that needs the source returns RPC_E_DISCONNECTED. Exceptions become E_FAIL
 * and never cross COM. Value, help, selection, writing and IDispatch automation are not supported.
 * A press carries the snapshot's generation along to access_press.
 */
#include "desktop/notice_accessible.h"

#include <oleauto.h>

#include <algorithm>

#include "os/wide_win.h"
#include "os/win/com_class.h"

namespace velmir::desktop {

namespace {

// A fresh BSTR for a UTF-8 text; S_FALSE with none for an empty one.
HRESULT give_text(const std::string& text, BSTR* out) noexcept {
  // `*out` is cleared first, so a failing call never leaves an old pointer. Allocation failures in
  // os::wide are reported as E_OUTOFMEMORY.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  try {
    const std::wstring w = os::wide(text);
    *out = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

class CardAccessible final : public os::win::ComClass<IAccessible> {
 public:
  explicit CardAccessible(CardAccessSource& source) noexcept : source_(&source) {}

  // The card calls this through detach_card_accessible when it goes. A reader may keep its
  // reference for longer.
  void detach() noexcept { source_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
    // IDispatch is answered here. Any other interface, and a null `out`, is left to ComClass.
    if (riid == __uuidof(IDispatch) && out != nullptr) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return ComClass::QueryInterface(riid, out);
  }

  // IDispatch: not offered; screen readers call the IAccessible methods directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) noexcept override {
    if (n == nullptr) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Needs only the window, not a view, so it checks the pointer itself.
    if (source_ == nullptr) return RPC_E_DISCONNECTED;
    // The window's frame, as the system describes it.
    return AccessibleObjectFromWindow(source_->access_window(), static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                      reinterpret_cast<void**>(out));
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = 0;
    // Counts only the buttons; the card itself is not a child.
    return with_view([&](const CardAccessView& v) {
      *out = static_cast<long>(v.buttons.size());
      return S_OK;
    });
  }

  // Returning S_FALSE with a null object tells the client to reach the button by its id through
  // this object.
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The buttons are simple elements of this object, not objects of their own.
    return with_child(child, [](const CardAccessView&, std::optional<std::size_t>) { return S_FALSE; });
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) noexcept override {
    if (out != nullptr) *out = nullptr;
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      // A button gives its label; the card gives its heading name.
      return give_text(i ? v.buttons[*i].label : v.name, out);
    });
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR* out) noexcept override {
    if (out != nullptr) *out = nullptr;
    // Neither the card nor its buttons have a value.
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) noexcept override {
    if (out != nullptr) *out = nullptr;
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      // Buttons have no description; an empty text gives S_FALSE with a null BSTR.
      return i ? give_text({}, out) : give_text(v.description, out);
    });
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      out->vt = VT_I4;
      // For example, id 2 is a push button, and CHILDID_SELF is an alert for a block or a dialog
      // otherwise.
      out->lVal = i ? ROLE_SYSTEM_PUSHBUTTON : v.alert ? ROLE_SYSTEM_ALERT : ROLE_SYSTEM_DIALOG;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    // Every element is focusable, and a hidden card marks the card and its buttons invisible. The
    // card reports focus only when no button does, so only one element claims it. With has_focus
    // and buttons[1] focused, id 2 is focused and the card is not.
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      long state = STATE_SYSTEM_FOCUSABLE;
      if (!v.shown) state |= STATE_SYSTEM_INVISIBLE;
      if (i) {
        const CardAccessView::Button& b = v.buttons[*i];
        if (b.focused) state |= STATE_SYSTEM_FOCUSED;
        if (b.primary) state |= STATE_SYSTEM_DEFAULT;
        if (b.hot) state |= STATE_SYSTEM_HOTTRACKED;
      } else if (v.has_focus && std::none_of(v.buttons.begin(), v.buttons.end(),
                                             [](const auto& b) { return b.focused; })) {
        state |= STATE_SYSTEM_FOCUSED;
      }
      out->vt = VT_I4;
      out->lVal = state;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) noexcept override {
    if (out != nullptr) *out = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) noexcept override {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) noexcept override {
    if (out != nullptr) *out = nullptr;
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      return i ? give_text({}, out) : give_text(v.shortcut, out);
    });
  }

  // If more than one button were marked focused, the last one wins. Index 0 focused gives id 1; no
  // focused button gives CHILDID_SELF.
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    return with_view([&](const CardAccessView& v) {
      if (!v.has_focus) return S_FALSE;  // VT_EMPTY: the focus is elsewhere
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
      for (std::size_t i = 0; i < v.buttons.size(); ++i) {
        if (v.buttons[i].focused) out->lVal = static_cast<long>(i + 1);
      }
      return S_OK;
    });
  }

  // There is never a selection: VT_EMPTY with S_FALSE.
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) noexcept override {
    if (out != nullptr) *out = nullptr;
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      // Only buttons have a default action, named in the reader's language.
      return i ? give_text(v.press, out) : DISP_E_MEMBERNOTFOUND;
    });
  }

  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) noexcept override { return DISP_E_MEMBERNOTFOUND; }

  // source_ is not null inside the lambda, because with_view has checked it. A button rect
  // {10,20,110,50} gives x 10, y 20, w 100, h 30.
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT child) noexcept override {
    if (x == nullptr || y == nullptr || w == nullptr || h == nullptr) return E_POINTER;
    *x = *y = *w = *h = 0;
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      RECT r{};
      if (i) {
        r = v.buttons[*i].screen;
      } else if (!GetWindowRect(source_->access_window(), &r)) {
        return S_FALSE;
      }
      *x = r.left;
      *y = r.top;
      *w = r.right - r.left;
      *h = r.bottom - r.top;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    // Ids are 1-based. From button index i the id is i+1, so with 3 buttons NEXT from index 2
    // gives 4 and then S_FALSE. With no buttons, FIRSTCHILD gives 1 > 0 and S_FALSE. Up and down
    // from a button give S_FALSE.
    return with_child(start, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      const long n = static_cast<long>(v.buttons.size());
      long to = 0;
      if (!i) {
        if (dir == NAVDIR_FIRSTCHILD) to = 1;
        else if (dir == NAVDIR_LASTCHILD) to = n;
        else return S_FALSE;  // the card's siblings are the system's to tell
      } else {
        const long at = static_cast<long>(*i) + 1;
        if (dir == NAVDIR_NEXT || dir == NAVDIR_RIGHT) to = at + 1;
        else if (dir == NAVDIR_PREVIOUS || dir == NAVDIR_LEFT) to = at - 1;
        else return S_FALSE;
      }
      if (to < 1 || to > n) return S_FALSE;
      out->vt = VT_I4;
      out->lVal = to;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) noexcept override {
    if (out == nullptr) return E_POINTER;
    VariantInit(out);
    // Buttons are tried in order and the first rect holding the point wins; a point elsewhere in
    // the window is the card. PtInRect leaves out the right and bottom edges.
    return with_view([&](const CardAccessView& v) {
      const POINT p{x, y};
      for (std::size_t i = 0; i < v.buttons.size(); ++i) {
        if (PtInRect(&v.buttons[i].screen, p)) {
          out->vt = VT_I4;
          out->lVal = static_cast<long>(i + 1);
          return S_OK;
        }
      }
      RECT r{};
      if (!GetWindowRect(source_->access_window(), &r) || !PtInRect(&r, p)) return S_FALSE;
      out->vt = VT_I4;
      out->lVal = CHILDID_SELF;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) noexcept override {
    // The press is posted, so S_OK means the request was queued, not that it was carried out. The
    // generation lets the card ignore a press meant for content it has since replaced.
    return with_child(child, [&](const CardAccessView& v, std::optional<std::size_t> i) {
      if (!i) return DISP_E_MEMBERNOTFOUND;
      if (!v.shown) return E_FAIL;  // a hidden card's buttons press nothing
      source_->access_press(*i, v.generation);
      return S_OK;
    });
  }

  // Names and values cannot be written.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) noexcept override { return E_NOTIMPL; }

 private:
  // Each call reads the view once, so every field a method uses comes from the same snapshot.
  template <typename F>
  HRESULT with_view(F&& f) noexcept {
    if (source_ == nullptr) return RPC_E_DISCONNECTED;
    try {
      return f(source_->access_view());
    } catch (...) {
      return E_FAIL;
    }
  }

  // The child a VARIANT names: none for the card itself, else a button's index.
  template <typename F>
  HRESULT with_child(const VARIANT& child, F&& f) noexcept {
    // Only VT_I4 ids are accepted. The id is checked against the same snapshot the callback gets.
    // With 2 buttons, id 2 gives index 1 and id 3 gives E_INVALIDARG.
    if (child.vt != VT_I4) return E_INVALIDARG;
    return with_view([&](const CardAccessView& v) -> HRESULT {
      if (child.lVal == CHILDID_SELF) return f(v, std::optional<std::size_t>());
      if (child.lVal < 1 || static_cast<std::size_t>(child.lVal) > v.buttons.size()) return E_INVALIDARG;
      return f(v, std::optional<std::size_t>(static_cast<std::size_t>(child.lVal) - 1));
    });
  }

  // Not owned; null after detach.
  CardAccessSource* source_;
};

}  // namespace

// Returns an empty pointer when make_com fails or the IAccessible query does.
Microsoft::WRL::ComPtr<IAccessible> make_card_accessible(CardAccessSource& source) {
  Microsoft::WRL::ComPtr<CardAccessible> object = os::win::make_com<CardAccessible>(source);
  Microsoft::WRL::ComPtr<IAccessible> as;
  if (object) object.As(&as);
  return as;
}

// The cast is unchecked, so only a pointer from make_card_accessible may be passed. Detaching
// releases no reference.
void detach_card_accessible(IAccessible* accessible) noexcept {
  if (accessible != nullptr) static_cast<CardAccessible*>(accessible)->detach();
}

}  // namespace velmir::desktop
