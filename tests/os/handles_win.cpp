#include <windows.h>
#include <oleidl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "os/process.h"
#include "os/wide_win.h"
#include "os/win/com_class.h"
#include "os/win/handles.h"

namespace velmir::os::win {
namespace {

// Records every close so that a second release of the same value shows up.
struct CountingTraits {
  using type = int;
  static inline std::vector<int> closed;
  static type invalid() noexcept { return 0; }
  static bool close(type v) noexcept {
    closed.push_back(v);
    return v > 0;  // negative values stand for a release the system refused
  }
};
using Counted = UniqueResource<CountingTraits>;

TEST(UniqueResource, MovesHandOwnershipOverAndReleaseOnce) {
  CountingTraits::closed.clear();
  {
    Counted a(7);
    Counted b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 7);

    Counted c(9);
    c = std::move(b);  // 9 is released here, 7 changes owner
    EXPECT_EQ(CountingTraits::closed, std::vector<int>{9});
    EXPECT_EQ(c.get(), 7);

    c = std::move(c);  // self-move keeps the value
    EXPECT_EQ(c.get(), 7);

    Counted d(11);
    const int given = d.release();
    EXPECT_EQ(given, 11);
  }
  EXPECT_EQ(CountingTraits::closed, (std::vector<int>{9, 7}));
}

TEST(UniqueResource, CloseReportsTheReleaseResultAndLeavesItEmpty) {
  CountingTraits::closed.clear();
  Counted empty;
  EXPECT_TRUE(empty.close());
  Counted refused(-3);
  EXPECT_FALSE(refused.close());
  EXPECT_FALSE(refused.valid());
  Counted out(5);
  *out.put() = 6;  // put() releases 5 before handing the slot out
  EXPECT_EQ(CountingTraits::closed, (std::vector<int>{-3, 5}));
  EXPECT_EQ(out.get(), 6);
  out.reset();
  EXPECT_EQ(CountingTraits::closed, (std::vector<int>{-3, 5, 6}));
}

bool handle_is_open(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(UniqueHandle, RealHandleStaysOpenAcrossMovesAndClosesWithItsLastOwner) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  unique_handle second;
  {
    unique_handle first(raw);
    second = std::move(first);
    EXPECT_FALSE(first);
  }  // the emptied first owner must not close it
  EXPECT_TRUE(handle_is_open(raw));
  second.reset();
  EXPECT_FALSE(handle_is_open(raw));

  unique_hfile missing(CreateFileW(L"Z:\\no\\such\\velmir\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(missing);  // INVALID_HANDLE_VALUE is the empty value of a file handle
  EXPECT_TRUE(missing.close());
}

TEST(GlobalLockScope, LocksForTheScopeAndGivesTheBlockSize) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(memory, nullptr);
  {
    GlobalLockScope lock(memory);
    ASSERT_NE(lock.get(), nullptr);
    EXPECT_GE(lock.size(), 16u);
    std::memcpy(lock.get(), "velmir", 7);
    EXPECT_EQ(GlobalFlags(memory) & GMEM_LOCKCOUNT, 1u);
  }
  EXPECT_EQ(GlobalFlags(memory) & GMEM_LOCKCOUNT, 0u);
  GlobalFree(memory);

  const GlobalLockScope none(nullptr);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

TEST(ComApartment, OwesUninitialiseOnlyWhenTheCallSucceeded) {
  std::thread([] {
    const ComApartment outer(COINIT_MULTITHREADED);
    EXPECT_TRUE(outer.ok());
    const ComApartment again(COINIT_MULTITHREADED);  // S_FALSE: counted, so owed too
    EXPECT_TRUE(again.ok());
    const ComApartment other_mode(COINIT_APARTMENTTHREADED);
    EXPECT_FALSE(other_mode.ok());
    EXPECT_EQ(other_mode.result(), RPC_E_CHANGED_MODE);
  }).join();
}

// This test program in the child mode of child_process_win.cpp: "echo" with nothing to
// print exits 0 at once when it runs.
PROCESS_INFORMATION start_suspended_child() {
  std::wstring line = L"\"" + wide(executable_path().value_or("")) + L"\" --velmir-test-child echo";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return PROCESS_INFORMATION{};
  }
  return pi;
}

// How the child ended, seen through a handle of our own (the owner closes its handles).
DWORD exit_code_after(HANDLE process, const std::function<void()>& step) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return STILL_ACTIVE;
  }
  const unique_handle watched(copy);
  step();
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(watched.get(), 30'000) == WAIT_OBJECT_0) GetExitCodeProcess(watched.get(), &code);
  return code;
}

TEST(SuspendedProcess, RunsOnceResumedAndIsEndedWhenDroppedUnstarted) {
  {
    SuspendedProcess child(start_suspended_child());
    ASSERT_NE(child.process(), nullptr);
    EXPECT_EQ(exit_code_after(child.process(), [&] { EXPECT_TRUE(child.resume()); }), 0u);
    EXPECT_TRUE(child.resume());  // already running: still true, nothing more happens
  }
  {
    auto child = std::make_unique<SuspendedProcess>(start_suspended_child());
    ASSERT_NE(child->process(), nullptr);
    SuspendedProcess moved;
    EXPECT_EQ(exit_code_after(child->process(),
                              [&] {
                                moved = std::move(*child);
                                child.reset();  // the emptied owner must not end it
                                EXPECT_FALSE(moved.resumed());
                                moved = SuspendedProcess();  // dropped unstarted: ended
                              }),
              1u);
  }
}

// Two interfaces, each with methods of its own, to see which table a caller is given.
int g_released_objects = 0;
class TwoFaces final : public ComClass<IPersist, IOleWindow> {
 public:
  ~TwoFaces() override { ++g_released_objects; }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) noexcept override {
    *id = CLSID_NULL;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) noexcept override {
    *window = HWND_MESSAGE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) noexcept override { return E_NOTIMPL; }
};

TEST(ComClass, AnswersForItsInterfacesWithOneIdentityAndEndsWithTheLastReference) {
  g_released_objects = 0;
  {
    const Microsoft::WRL::ComPtr<TwoFaces> object = make_com<TwoFaces>();
    ASSERT_TRUE(object);
    Microsoft::WRL::ComPtr<IOleWindow> window;
    ASSERT_EQ(object->QueryInterface(__uuidof(IOleWindow), reinterpret_cast<void**>(window.GetAddressOf())), S_OK);
    HWND got = nullptr;
    EXPECT_EQ(window->GetWindow(&got), S_OK);  // called through the IOleWindow table, not IPersist's
    EXPECT_EQ(got, HWND_MESSAGE);
    Microsoft::WRL::ComPtr<IPersist> persist;
    ASSERT_EQ(window.As(&persist), S_OK);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_FALSE);

    Microsoft::WRL::ComPtr<IUnknown> from_window, from_persist;
    ASSERT_EQ(window.As(&from_window), S_OK);
    ASSERT_EQ(persist.As(&from_persist), S_OK);
    EXPECT_EQ(from_window.Get(), from_persist.Get());

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(__uuidof(IDispatch), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(object->QueryInterface(__uuidof(IPersist), nullptr), E_POINTER);
    EXPECT_EQ(g_released_objects, 0);
  }
  EXPECT_EQ(g_released_objects, 1);
}

TEST(Win32ErrorText, SystemTextWithoutPeriodThenTheCode) {
  const std::string text = win32_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_FALSE(text.starts_with(" (os error")) << text;
  EXPECT_EQ(text.find(". (os error"), std::string::npos) << text;
  EXPECT_EQ(win32_error_text(0xDEADu), "system error (os error 57005)");
}

}  // namespace
}  // namespace velmir::os::win
