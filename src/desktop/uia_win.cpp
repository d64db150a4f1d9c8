// UI Automation through COM, behind the UiTree interface. The bindings are generated at
// build time from the platform's IDL. Every call is bounded by IUIAutomation2's time-outs
// where the system offers them, every COM pointer is owned, and a failing call is an empty
// answer.
#include <windows.h>
#include <ole2.h>
#include <wrl/client.h>

#include "uiautomationclient.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/slots.h"
#include "capture/tab_events.h"
#include "desktop/queries.h"
#include "desktop/watch.h"
#include "os/clock.h"
#include "os/console.h"
#include "os/files.h"
#include "os/process.h"
#include "os/wide_win.h"
#include "os/win/com_class.h"
#include "os/win/handles.h"
#include "surfaces/guarded_ui_tree.h"
#include "surfaces/terminals.h"

namespace velmir::desktop {

namespace {

using Microsoft::WRL::ComPtr;
using surfaces::UiNode;
using surfaces::UiRect;

// A stuck application must not hold the composer watch for long.
constexpr DWORD kConnectionTimeoutMs = 2000;
constexpr DWORD kTransactionTimeoutMs = 1000;

// The Text pattern and its ranges, as far as they are used here, in the order of their
// methods (the IDL this build generates its bindings from does not describe them). Each
// is asked for by its interface id, so an object that is not one answers E_NOINTERFACE
// instead of being called through the wrong table.
// IID_IUIAutomationTextRange {A543CC6A-F4AE-494B-8239-C814481187A8}
constexpr GUID kIidTextRange = {0xa543cc6a, 0xf4ae, 0x494b, {0x82, 0x39, 0xc8, 0x14, 0x48, 0x11, 0x87, 0xa8}};
// IID_IUIAutomationTextPattern {32EBA289-3583-42C9-9C59-3B6D9A1E9B6A}
constexpr GUID kIidTextPattern = {0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

struct TextRangeLayout : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IUnknown*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int, IUnknown*, int, int*) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(int, VARIANT, BOOL, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR, BOOL, BOOL, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
};
struct TextPatternLayout : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUnknown*, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUnknown** range) = 0;
};

// TreeScope_Subtree (element, children and descendants); spelled differently by the
// platform's headers and by the generated bindings.
constexpr auto kSubtree = static_cast<::TreeScope>(7);

using os::win::unique_bstr;

std::string text_of(const unique_bstr& b) {
  return b ? os::narrow(b.get(), SysStringLen(b.get())) : std::string();
}

class ComElement final : public surfaces::UiElement {
 public:
  explicit ComElement(ComPtr<IUIAutomationElement> e) : e_(std::move(e)) {}
  IUIAutomationElement* raw() const { return e_.Get(); }

  std::string name() override {
    unique_bstr b;
    return SUCCEEDED(e_->get_CurrentName(b.put())) ? text_of(b) : std::string();
  }
  std::string class_name() override {
    unique_bstr b;
    return SUCCEEDED(e_->get_CurrentClassName(b.put())) ? text_of(b) : std::string();
  }
  std::string automation_id() override {
    unique_bstr b;
    return SUCCEEDED(e_->get_CurrentAutomationId(b.put())) ? text_of(b) : std::string();
  }
  int control_type() override {
    CONTROLTYPEID t = 0;
    return SUCCEEDED(e_->get_CurrentControlType(&t)) ? t : 0;
  }
  std::optional<UiRect> bounding_rectangle() override {
    RECT r{};
    if (FAILED(e_->get_CurrentBoundingRectangle(&r))) return std::nullopt;
    return UiRect{r.left, r.top, r.right, r.bottom};
  }
  std::optional<std::string> value() override {
    auto p = value_pattern();
    if (!p) return std::nullopt;
    unique_bstr b;
    if (FAILED(p->get_CurrentValue(b.put()))) return std::nullopt;
    return text_of(b);
  }
  std::optional<bool> value_is_read_only() override {
    auto p = value_pattern();
    if (!p) return std::nullopt;
    BOOL ro = FALSE;
    if (FAILED(p->get_CurrentIsReadOnly(&ro))) return std::nullopt;
    return ro != FALSE;
  }
  bool set_value(std::string_view text) override {
    auto p = value_pattern();
    if (!p) return false;
    const unique_bstr b(SysAllocString(os::wide(text).c_str()));
    if (!b) return false;
    return SUCCEEDED(p->SetValue(b.get()));
  }
  std::optional<std::string> text(std::size_t max_length) override {
    ComPtr<IUnknown> unknown;
    if (FAILED(e_->GetCurrentPattern(UIA_TextPatternId, &unknown)) || !unknown) return std::nullopt;
    ComPtr<TextPatternLayout> pattern;
    if (FAILED(unknown->QueryInterface(kIidTextPattern, reinterpret_cast<void**>(pattern.GetAddressOf()))) ||
        !pattern) {
      return std::nullopt;
    }
    ComPtr<IUnknown> range_unknown;
    if (FAILED(pattern->get_DocumentRange(&range_unknown)) || !range_unknown) return std::nullopt;
    ComPtr<TextRangeLayout> range;
    if (FAILED(range_unknown->QueryInterface(kIidTextRange, reinterpret_cast<void**>(range.GetAddressOf()))) ||
        !range) {
      return std::nullopt;
    }
    unique_bstr b;
    if (FAILED(range->GetText(static_cast<int>(max_length), b.put()))) return std::nullopt;
    return text_of(b);
  }
  std::optional<bool> is_selected() override {
    VARIANT available;
    VariantInit(&available);
    const bool has = SUCCEEDED(e_->GetCurrentPropertyValue(UIA_IsSelectionItemPatternAvailablePropertyId, &available)) &&
                     available.vt == VT_BOOL && available.boolVal != VARIANT_FALSE;
    VariantClear(&available);
    if (!has) return std::nullopt;
    VARIANT selected;
    VariantInit(&selected);
    std::optional<bool> out;
    if (SUCCEEDED(e_->GetCurrentPropertyValue(UIA_SelectionItemIsSelectedPropertyId, &selected)) &&
        selected.vt == VT_BOOL) {
      out = selected.boolVal != VARIANT_FALSE;
    }
    VariantClear(&selected);
    return out;
  }
  bool is_password() override { return password_flag().value_or(false); }
  std::optional<bool> password_flag() override {
    BOOL pw = FALSE;
    if (FAILED(e_->get_CurrentIsPassword(&pw))) return std::nullopt;
    return pw != FALSE;
  }
  surfaces::WindowHandle native_window() override {
    if (forced_window_ != 0) return forced_window_;
    UIA_HWND w = nullptr;
    if (FAILED(e_->get_CurrentNativeWindowHandle(&w))) return 0;
    return reinterpret_cast<surfaces::WindowHandle>(w);
  }
  std::string framework_id() override {
    unique_bstr b;
    return SUCCEEDED(e_->get_CurrentFrameworkId(b.put())) ? text_of(b) : std::string();
  }
  // The desktop root, recognised by comparison where its window handle is not given.
  void treat_as_window(surfaces::WindowHandle w) { forced_window_ = w; }

 private:
  ComPtr<IUIAutomationValuePattern> value_pattern() {
    ComPtr<IUIAutomationValuePattern> p;
    if (FAILED(e_->GetCurrentPatternAs(UIA_ValuePatternId, IID_IUIAutomationValuePattern,
                                       reinterpret_cast<void**>(p.GetAddressOf())))) {
      return nullptr;
    }
    return p;
  }

  ComPtr<IUIAutomationElement> e_;
  surfaces::WindowHandle forced_window_ = 0;
};

UiNode wrap(ComPtr<IUIAutomationElement> e) {
  if (!e) return nullptr;
  return std::make_shared<ComElement>(std::move(e));
}

class ComUiTree final : public surfaces::UiTree {
 public:
  explicit ComUiTree(ComPtr<IUIAutomation> a) : a_(std::move(a)) {
    a_->get_ControlViewWalker(&walker_);
  }

  UiNode focused_element() override {
    ComPtr<IUIAutomationElement> e;
    if (FAILED(a_->GetFocusedElement(&e)) || !e) return nullptr;
    auto element = std::make_shared<ComElement>(e);
    // Some providers answer with the desktop root when they cannot say what has the focus.
    if (element->native_window() == 0) {
      ComPtr<IUIAutomationElement> root;
      BOOL same = FALSE;
      if (SUCCEEDED(a_->GetRootElement(&root)) && root &&
          SUCCEEDED(a_->CompareElements(e.Get(), root.Get(), &same)) && same) {
        element->treat_as_window(reinterpret_cast<surfaces::WindowHandle>(GetDesktopWindow()));
      }
    }
    return element;
  }
  UiNode element_from_window(surfaces::WindowHandle window) override {
    ComPtr<IUIAutomationElement> e;
    if (FAILED(a_->ElementFromHandle(reinterpret_cast<UIA_HWND>(window), &e))) return nullptr;
    return wrap(std::move(e));
  }
  UiNode parent(const UiNode& element) override {
    auto* c = dynamic_cast<ComElement*>(element.get());
    if (c == nullptr || !walker_) return nullptr;
    ComPtr<IUIAutomationElement> p;
    if (FAILED(walker_->GetParentElement(c->raw(), &p))) return nullptr;
    return wrap(std::move(p));
  }
  bool is_window_level(surfaces::WindowHandle window) override {
    const HWND w = reinterpret_cast<HWND>(window);
    return w != nullptr && (w == GetDesktopWindow() || GetAncestor(w, GA_ROOT) == w);
  }
  std::vector<UiNode> find_all(const UiNode& root, surfaces::TreeScope scope,
                               std::optional<int> control_type) override {
    std::vector<UiNode> out;
    auto* c = dynamic_cast<ComElement*>(root.get());
    if (c == nullptr) return out;
    ComPtr<IUIAutomationCondition> cond;
    if (control_type) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = *control_type;
      const HRESULT hr = a_->CreatePropertyCondition(UIA_ControlTypePropertyId, v, &cond);
      VariantClear(&v);
      if (FAILED(hr)) return out;
    } else if (FAILED(a_->CreateTrueCondition(&cond))) {
      return out;
    }
    ComPtr<IUIAutomationElementArray> found;
    const ::TreeScope ts = scope == surfaces::TreeScope::Children ? TreeScope_Children : TreeScope_Descendants;
    if (FAILED(c->raw()->FindAll(ts, cond.Get(), &found)) || !found) return out;
    int n = 0;
    if (FAILED(found->get_Length(&n)) || n <= 0) return out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      ComPtr<IUIAutomationElement> e;
      if (SUCCEEDED(found->GetElement(i, &e)) && e) out.push_back(wrap(std::move(e)));
    }
    return out;
  }

 private:
  ComPtr<IUIAutomation> a_;
  ComPtr<IUIAutomationTreeWalker> walker_;
};

// Sets the time-outs where IUIAutomation2 exists; says once per process when it does not.
void bound_calls(const ComPtr<IUIAutomation>& automation) {
  ComPtr<IUIAutomation2> bounded;
  if (SUCCEEDED(automation.As(&bounded)) && bounded) {
    bounded->put_ConnectionTimeout(kConnectionTimeoutMs);
    bounded->put_TransactionTimeout(kTransactionTimeoutMs);
    return;
  }
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    os::write_stderr(
        "warning: UI Automation time-outs are unavailable here; a program that stops answering "
        "is left alone for " +
        std::to_string(surfaces::ProviderGuard::kPause.count()) + " s after its first slow answer\n");
  }
}

}  // namespace

std::unique_ptr<surfaces::UiTree> make_ui_automation_tree(std::string& error) {
  ComPtr<IUIAutomation> automation;
  const HRESULT hr = CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IUIAutomation, reinterpret_cast<void**>(automation.GetAddressOf()));
  if (FAILED(hr) || !automation) {
    error = os::win::win32_error_text(static_cast<DWORD>(hr));
    return nullptr;
  }
  bound_calls(automation);
  return std::make_unique<ComUiTree>(std::move(automation));
}

// --- the tab watch ("velmir-tabs") -------------------------------------------------------

namespace {

// A tab was selected: the titles read so far are about another tab, and the composer
// watch should look again now.
void tab_changed() { capture::tab_selected(surfaces::console_title_cache(), capture::tab_switches()); }

// The two event handlers. They run on UI Automation's own threads and touch only the
// title cache, the known tab names and the atomics of the tab counter.
class TabEvents final
    : public os::win::ComClass<IUIAutomationEventHandler, IUIAutomationPropertyChangedEventHandler> {
 public:
  HRESULT STDMETHODCALLTYPE HandleAutomationEvent(IUIAutomationElement*, EVENTID) noexcept override {
    try {
      tab_changed();
    } catch (...) {
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HandlePropertyChangedEvent(IUIAutomationElement* sender, PROPERTYID,
                                                       VARIANT) noexcept override {
    try {
      if (sender == nullptr) return S_OK;
      CONTROLTYPEID type = 0;
      if (FAILED(sender->get_CurrentControlType(&type)) || type != UIA_TabItemControlTypeId) return S_OK;
      unique_bstr name;
      if (FAILED(sender->get_CurrentName(name.put()))) return S_OK;
      capture::tab_renamed(text_of(name), surfaces::known_tab_names(), capture::tab_switches());
    } catch (...) {
    }
    return S_OK;
  }
};

constexpr DWORD kTabPollMs = 250;

void tab_watch_body() {
  const os::win::ComApartment com(COINIT_MULTITHREADED);
  if (!com.ok()) {
    os::write_stderr("tab watch unavailable (COM could not start); terminal tabs are re-checked on a poll only\n");
    return;
  }
  ComPtr<IUIAutomation> a;
  const HRESULT hr = CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IUIAutomation, reinterpret_cast<void**>(a.GetAddressOf()));
  if (FAILED(hr) || !a) {
    os::write_stderr("tab watch unavailable (" + os::win::win32_error_text(static_cast<DWORD>(hr)) +
                     "); terminal tabs are re-checked on a poll only\n");
    return;
  }
  bound_calls(a);
  // The same budget as a watch pass: reading a window's tabs, and subscribing to them,
  // ends in time whatever the terminal's provider does; a window not read in full is tried
  // again on a later poll.
  std::unique_ptr<surfaces::UiTree> tree =
      surfaces::guard_ui_tree(std::make_unique<ComUiTree>(a), [] { return os::steady_now(); });
  surfaces::ProviderGuard& guard = *surfaces::provider_guard(*tree);
  const ComPtr<TabEvents> events = os::win::make_com<TabEvents>();
  if (!events) return;  // out of memory: the poll is all there is, as when a thread cannot start
  surfaces::WindowHandle subscribed = 0;
  bool handlers = false;
  for (;;) {
    Sleep(kTabPollMs);
    try {
      const surfaces::WindowHandle fg = foreground_window();
      const surfaces::WindowHandle candidate =
          window_class(fg, 64) == "CASCADIA_HOSTING_WINDOW_CLASS" ? fg : 0;
      if (candidate == subscribed) continue;
      if (handlers) {
        a->RemoveAllEventHandlers();
        handlers = false;
      }
      surfaces::known_tab_names().clear();
      subscribed = 0;
      if (candidate == 0) continue;
      std::optional<surfaces::TerminalTabs> tabs = surfaces::read_terminal_tabs(*tree, candidate);
      if (!tabs) continue;
      auto* element = dynamic_cast<ComElement*>(surfaces::unguarded(tabs->root).get());
      if (element == nullptr || guard.skipping()) continue;
      surfaces::known_tab_names().reset(tabs->names);
      PROPERTYID name_property = UIA_NamePropertyId;
      const surfaces::Instant started = os::steady_now();
      const HRESULT h1 = a->AddAutomationEventHandler(UIA_SelectionItem_ElementSelectedEventId,
                                                      element->raw(), kSubtree, nullptr,
                                                      events.Get());
      const HRESULT h2 = a->AddPropertyChangedEventHandlerNativeArray(
          element->raw(), kSubtree, nullptr, events.Get(), &name_property, 1);
      guard.finished(started);
      handlers = true;
      if (FAILED(h1) || FAILED(h2)) {
        os::write_stderr("tab watch: could not subscribe to this terminal window\n");
      }
      subscribed = candidate;
    } catch (...) {
    }
  }
}

}  // namespace

void start_tab_watch() noexcept {
  try {
    std::thread([]() noexcept {
      os::set_current_thread_name("velmir-tabs");
      try {
        tab_watch_body();
      } catch (...) {
      }
    }).detach();
  } catch (const std::exception& e) {
    os::write_stderr(std::string("tab watch unavailable (") + e.what() + ")\n");
  }
}

}  // namespace velmir::desktop
