/*
 * Routes the agent's standard output and error on Windows. A console handle gets UTF-16 through
 * WriteConsoleW, so any Unicode character shows whatever the console's code page is. A file or
 * pipe gets the UTF-8 bytes unchanged through WriteFile. prepare_standard_streams runs first: it
 * attaches the parent's console for streams that have no handle and switches the C runtime streams
 * to binary mode.
 */
#include <windows.h>

#include <algorithm>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "os/console.h"
#include "text/unicode.h"

namespace velmir::os {
namespace {

bool usable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  // A handle can be non-null yet refer to nothing, which GetFileType reports as FILE_TYPE_UNKNOWN;
  // such a stream counts as missing and may be replaced by the console.
  return GetFileType(h) != FILE_TYPE_UNKNOWN;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

void write_handle(DWORD which, FILE* stream, std::string_view text) {
  // Flushing first keeps text buffered by printf ahead of this text, since the writes below bypass
  // the C stream.
  std::fflush(stream);
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (is_console(h)) {
    const std::u16string wide = text::utf8_to_utf16(text);
    const auto* p = reinterpret_cast<const wchar_t*>(wide.data());
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD chunk = static_cast<DWORD>(left > 8192 ? 8192 : left);
      DWORD done = 0;
      // A failed or zero-length write ends the loop instead of spinning; the rest of the text is
      // not written and nothing is reported.
      if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return;
      p += done;
      left -= done;
    }
    return;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD done = 0;
    // Pieces of at most 1 MiB keep each length within a DWORD however large the text is.
    DWORD chunk = static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left);
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

}  // namespace

void prepare_standard_streams(bool attach_parent) noexcept {
  const bool have_out = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool have_err = usable(GetStdHandle(STD_ERROR_HANDLE));
  if (attach_parent && (!have_out || !have_err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Only the streams without a handle go to the console: a redirection the caller
    // set up (a pipe, "> out.txt") keeps receiving the output.
    if (!have_out) {
      HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        SetStdHandle(STD_OUTPUT_HANDLE, h);
        FILE* ignored = nullptr;
        ignored = std::freopen("CONOUT$", "w", stdout);
        (void)ignored;
      }
    }
    if (!have_err) {
      HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        SetStdHandle(STD_ERROR_HANDLE, h);
        FILE* ignored = nullptr;
        ignored = std::freopen("CONOUT$", "w", stderr);
        (void)ignored;
      }
    }
  }
  // printf and the C++ streams write bytes; UTF-8 is what they hold.
  SetConsoleOutputCP(CP_UTF8);
  // Binary mode stops the C runtime from turning "\n" into "\r\n", so the bytes reach the handle
  // unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void write_stdout(std::string_view text) noexcept {
  try {
    write_handle(STD_OUTPUT_HANDLE, stdout, text);
  } catch (...) {
  }
}

void write_stderr(std::string_view text) noexcept {
  try {
    write_handle(STD_ERROR_HANDLE, stderr, text);
  } catch (...) {
  }
}

std::string read_stdin_all(std::size_t max_bytes) {
  std::string data;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return data;
  char buf[65536];
  while (data.size() < max_bytes) {
    DWORD got = 0;
    // want never exceeds the remaining allowance, so data stops at exactly max_bytes; end of input
    // or a failed read ends it earlier, and what was read so far is returned.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, max_bytes - data.size()));
    if (!ReadFile(h, buf, want, &got, nullptr) || got == 0) break;
    data.append(buf, got);
  }
  return data;
}

}  // namespace velmir::os
