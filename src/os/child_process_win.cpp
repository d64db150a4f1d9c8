#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "os/child_process.h"
#include "os/wide_win.h"
#include "os/win/handles.h"

namespace velmir::os {
namespace {

using win::unique_handle;
using win::unique_hfile;

// One output of the child: an overlapped named pipe whose reading end stays here and whose
// writing end the child inherits. Overlapped reads let one thread follow both pipes and the
// process together, and stop at the time limit without a reader stuck in ReadFile.
class OutputPipe {
 public:
  // False when the pipe cannot be made; `child_end` is then empty.
  bool open(unique_hfile& child_end) {
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\velmir-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    read_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, sizeof(buffer_), 0, nullptr));
    if (!read_) return false;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    child_end.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return child_end.valid() && event_.valid();
  }

  // Asks for the next piece. False once the child's end is closed (or reading failed).
  bool start_read() {
    if (!reading_) return false;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    // Finished at once or pending, the event is set when the piece is there; both are
    // collected through the event.
    if (ReadFile(read_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped_) ||
        GetLastError() == ERROR_IO_PENDING) {
      return true;
    }
    reading_ = false;
    return false;
  }

  // After the event: keeps what arrived and asks for more.
  void collect(std::string& into) {
    DWORD got = 0;
    if (!GetOverlappedResult(read_.get(), &overlapped_, &got, FALSE)) {
      reading_ = false;  // ERROR_BROKEN_PIPE: every writer is gone
      return;
    }
    into.append(buffer_.data(), got);
    start_read();
  }

  // Gives up a read still pending and waits until the system is done with the buffer.
  void cancel() {
    if (!reading_) return;
    reading_ = false;
    DWORD got = 0;
    if (CancelIoEx(read_.get(), &overlapped_)) (void)GetOverlappedResult(read_.get(), &overlapped_, &got, TRUE);
  }

  [[nodiscard]] bool reading() const noexcept { return reading_; }
  [[nodiscard]] HANDLE event() const noexcept { return event_.get(); }

 private:
  unique_handle read_;
  unique_handle event_;
  OVERLAPPED overlapped_{};
  std::array<char, 16384> buffer_{};
  bool reading_ = true;
};

std::string start_error() { return win::win32_error_text(GetLastError()); }

}  // namespace

std::expected<ProcessRun, std::string> run_process(std::string_view program, const std::vector<std::string>& arguments,
                                                   std::chrono::milliseconds time_limit) {
  OutputPipe out, err;
  unique_hfile out_write, err_write;
  if (!out.open(out_write) || !err.open(err_write)) return std::unexpected(start_error());
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  unique_hfile nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
  if (!nul) return std::unexpected(start_error());

  // Only these three handles go to the child, not whatever else is inheritable in this
  // process at the moment (another thread's child's pipe, for one).
  std::array<HANDLE, 3> inherited{nul.get(), out_write.get(), err_write.get()};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::string list_memory(list_size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (list_size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return std::unexpected(start_error());
  }
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { DeleteProcThreadAttributeList(list); }
  } list_end{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(start_error());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  si.lpAttributeList = list;
  const std::wstring application = wide(program);
  std::wstring line = wide(command_line(program, arguments));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
    return std::unexpected(start_error());
  }
  const win::unique_process_information child(pi);
  // The child holds its own copies; ours must go so that its exit closes the pipes.
  out_write.reset();
  err_write.reset();
  nul.reset();

  ProcessRun run;
  out.start_read();
  err.start_read();
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(time_limit.count());
  bool ended = false;
  // Until the child has ended and both pipes are closed (a program it started may hold
  // them a while longer), or the time is up.
  while (!ended || out.reading() || err.reading()) {
    std::array<HANDLE, 3> waits{};
    std::array<OutputPipe*, 3> pipe_of{};
    std::array<std::string*, 3> sink_of{};
    DWORD n = 0;
    if (!ended) waits[n++] = child.process.get();
    if (out.reading()) {
      pipe_of[n] = &out;
      sink_of[n] = &run.standard_output;
      waits[n++] = out.event();
    }
    if (err.reading()) {
      pipe_of[n] = &err;
      sink_of[n] = &run.standard_error;
      waits[n++] = err.event();
    }
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
    const DWORD which = WaitForMultipleObjects(n, waits.data(), FALSE, left);
    if (which == WAIT_TIMEOUT || which >= WAIT_OBJECT_0 + n) break;
    const DWORD i = which - WAIT_OBJECT_0;
    if (pipe_of[i] == nullptr) {
      ended = true;
    } else {
      pipe_of[i]->collect(*sink_of[i]);
    }
  }
  if (!ended && WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) {
    run.timed_out = true;
    TerminateProcess(child.process.get(), 1);
    WaitForSingleObject(child.process.get(), 5'000);
  }
  out.cancel();
  err.cancel();
  DWORD code = 1;
  GetExitCodeProcess(child.process.get(), &code);
  run.exit_code = code;
  return run;
}

}  // namespace velmir::os
