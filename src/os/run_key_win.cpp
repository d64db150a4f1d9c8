#include <windows.h>

#include <string>

#include "os/run_key.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::os {
namespace {

// Reads the child's output until it closes the pipe, so that it never blocks on a full one.
DWORD WINAPI drain(void* pipe) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(static_cast<HANDLE>(pipe), buf, sizeof buf, &got, nullptr) && got > 0) {
  }
  return 0;
}

}  // namespace

bool run_key_value_exists(std::string_view value_name) noexcept {
  try {
    wchar_t system_dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::wstring reg = std::wstring(system_dir, n) + L"\\reg.exe";
    // The value name is one quoted argument; the names this is asked about hold no quotes.
    if (value_name.find('"') != std::string_view::npos) return false;
    std::wstring command = L"\"" + reg +
                           L"\" query \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\" /v \"" +
                           wide(value_name) + L"\"";

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    win::unique_handle read_end, write_end;
    if (!CreatePipe(read_end.put(), write_end.put(), &inherit, 0)) return false;
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    const win::unique_hfile nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = write_end.get();
    si.hStdError = write_end.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(reg.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi)) {
      return false;
    }
    const win::unique_handle process(pi.hProcess), thread(pi.hThread);
    // The child holds its own copy; ours must go so that the reader sees the pipe close.
    write_end.reset();
    const win::unique_handle reader(CreateThread(nullptr, 0, drain, read_end.get(), 0, nullptr));
    if (!reader) drain(read_end.get());

    bool present = false;
    if (WaitForSingleObject(process.get(), 30'000) == WAIT_OBJECT_0) {
      DWORD code = 1;
      present = GetExitCodeProcess(process.get(), &code) && code == 0;
    } else {
      TerminateProcess(process.get(), 1);
    }
    if (reader) WaitForSingleObject(reader.get(), 5'000);
    return present;
  } catch (...) {
    return false;
  }
}

}  // namespace velmir::os
