// Win32 sources only: the IUnknown half of a COM object written here (an event handler
// given to UI Automation, for example), after WRL's RuntimeClass and Make, which
// mingw-w64's headers do not carry (only <wrl/client.h>). A class lists its interfaces
// and writes their own methods; QueryInterface answers for exactly those interfaces (by
// their __uuidof) and IUnknown, and the last Release deletes the object.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace velmir::os::win {

template <typename First, typename... Rest>
class ComClass : public First, public Rest... {
  static_assert((std::is_base_of_v<IUnknown, First> && ... && std::is_base_of_v<IUnknown, Rest>),
                "a COM class implements COM interfaces");

 public:
  ComClass() noexcept = default;
  ComClass(const ComClass&) = delete;
  ComClass& operator=(const ComClass&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // IUnknown is always the first interface's, so that every route gives one identity.
    if (riid == __uuidof(IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!(find<First>(riid, out) || ... || find<Rest>(riid, out))) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Only Release ends the object.
  virtual ~ComClass() = default;

 private:
  template <typename Interface>
  bool find(REFIID riid, void** out) noexcept {
    if (riid != __uuidof(Interface)) return false;
    *out = static_cast<Interface*>(this);
    return true;
  }

  std::atomic<ULONG> refs_{1};
};

// A new object of T (a ComClass) held by a ComPtr that owns its first reference; empty when
// memory ran out.
template <typename T, typename... Args>
Microsoft::WRL::ComPtr<T> make_com(Args&&... args) noexcept(std::is_nothrow_constructible_v<T, Args...>) {
  Microsoft::WRL::ComPtr<T> object;
  // Not Attach: mingw-w64's adds a reference of its own, and the object would never end.
  *object.GetAddressOf() = new (std::nothrow) T(std::forward<Args>(args)...);
  return object;
}

}  // namespace velmir::os::win
