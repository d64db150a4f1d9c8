/*
 * Carries out the Windows side of the installation commands. WindowsInstallSystem supplies each
 * platform step that the install module's run_install, run_uninstall and self_install_and_launch
 * drive: stopping the running agent through its tray window, running reg.exe, saving shell
 * shortcuts, starting detached programs, preparing a suspended cmd.exe that removes the folder,
 * and showing message boxes. add_install_commands binds each shell command to a lambda that builds
 * a fresh system object and, for most commands, resolves the per-user installation folder first.
 * The package_* functions reuse the same steps for the installer package, dropping every result
 * and exception. COM starts only at the first shortcut save and lasts as long as its system
 * object.
 */
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <memory>

#include "desktop/install_commands.h"
#include "desktop/ui_language.h"
#include "desktop/window_protocol.h"
#include "install/install.h"
#include "install/rules.h"
#include "os/child_process.h"
#include "os/env.h"
#include "os/files.h"
#include "os/process.h"
#include "os/wide_win.h"
#include "os/win/handles.h"
#include "text/unicode.h"
#include "ui/strings.h"

namespace velmir::desktop {
namespace {

using Microsoft::WRL::ComPtr;

using os::win::unique_handle;
using os::win::unique_hfile;

// Must run straight after the failing Win32 call, before another call can replace the thread's
// last error.
std::string last_error_text() { return os::win::win32_error_text(GetLastError()); }

// The HRESULT's bits are passed on as a DWORD, so one message lookup serves both kinds of error.
std::string hresult_text(HRESULT hr) { return os::win::win32_error_text(static_cast<DWORD>(hr)); }

// Gives a full path in the system directory, so reg.exe and cmd.exe are not looked for along the
// search path. If the directory cannot be read, or does not fit (n >= MAX_PATH), the bare name is
// returned. An empty name gives the directory with a trailing backslash.
std::wstring system_program(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  return std::wstring(dir, n) + L"\\" + name;
}

// The shell string is freed on every path, including failure; CoTaskMemFree takes a null pointer.
std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::string> result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr) {
    result = os::narrow(path, wcslen(path));
  }
  CoTaskMemFree(path);
  return result;
}

// Empty when the process cannot be opened. The 32768-character buffer covers extended-length
// paths, and `size` comes back as the number of characters written, without the terminator.
std::optional<std::string> process_image(DWORD pid) {
  unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) return std::nullopt;
  return os::narrow(buf.data(), size);
}

// The installation folder for this user, or why there is none.
std::expected<std::string, std::string> installation_folder() {
  // Both the environment's value and the shell's known folder are passed in, and install chooses
  // between them.
  const auto local = install::local_app_data_folder(os::local_app_data(), known_folder(FOLDERID_LocalAppData));
  if (!local) return std::unexpected(std::string("cannot find the local application data folder"));
  return install::installation_folder(*local);
}

// Each override is one platform step. Failures come back as text in std::unexpected, not as
// exceptions.
class WindowsInstallSystem final : public install::InstallSystem {
 public:
  // Gives the agent's image path only if the agent ended within 10 seconds, so the caller knows
  // which file is now free. Gives nullopt when no tray window exists, the process cannot be
  // opened, or the wait times out. The quit message is posted even when the process could not be
  // opened.
  std::optional<std::string> stop_running_agent() override {
    HWND tray = FindWindowW(kTrayClass, nullptr);
    if (tray == nullptr) return std::nullopt;
    DWORD pid = 0;
    GetWindowThreadProcessId(tray, &pid);
    const auto image = process_image(pid);
    // Opened before the request to quit, so that the handle is that agent's and cannot come
    // to mean a later process given the same id.
    const unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    PostMessageW(tray, kTrayQuit, 0, 0);
    if (!process) return std::nullopt;
    // Once its process has ended, its program file is free to be replaced.
    const bool ended = WaitForSingleObject(process.get(), 10'000) == WAIT_OBJECT_0;
    return ended ? image : std::nullopt;
  }

  // The duration must fit a DWORD of milliseconds.
  void pause(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }

  // Only exit code 0 within 30 seconds counts as success. A timeout or any other exit code turns
  // reg's own output into the error.
  std::expected<void, std::string> run_reg(const std::vector<std::string>& args) override {
    const std::wstring reg = system_program(L"reg.exe");
    const auto run = os::run_process(os::narrow(reg.data(), reg.size()), args, std::chrono::seconds(30));
    if (!run) return std::unexpected("running reg.exe: " + run.error());
    if (!run->timed_out && run->exit_code == 0) return {};
    return std::unexpected(install::reg_error_text(run->standard_output, run->standard_error));
  }

  // Start menu Programs first, then Desktop. A folder that cannot be found is skipped, so the list
  // holds zero to two paths.
  std::vector<std::string> shortcut_paths() override {
    std::vector<std::string> paths;
    for (const auto* id : {&FOLDERID_Programs, &FOLDERID_Desktop}) {
      if (auto folder = known_folder(*id)) paths.push_back(os::join_path(*folder, install::kShortcutName));
    }
    return paths;
  }

  std::expected<void, std::string> save_shortcut(const std::string& path, const install::Shortcut& s) override {
    // COM is set up on the first call only. A failed setup is kept, and every later call reports
    // it.
    if (!com_) com_.emplace(COINIT_APARTMENTTHREADED);
    if (!com_->ok()) return std::unexpected("COM: " + hresult_text(com_->result()));
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
    if (FAILED(hr)) return std::unexpected("shell link: " + hresult_text(hr));
    // Target, icon and description are required. The working directory below is best effort.
    if (FAILED(link->SetPath(os::wide(s.target).c_str())) ||
        FAILED(link->SetIconLocation(os::wide(s.icon).c_str(), 0)) ||
        FAILED(link->SetDescription(os::wide(s.description).c_str()))) {
      return std::unexpected(std::string("shell link settings"));
    }
    (void)link->SetWorkingDirectory(os::wide(s.working_directory).c_str());
    ComPtr<IPersistFile> file;
    if (FAILED(link.As(&file))) return std::unexpected(std::string("shell link: no IPersistFile"));
    hr = file->Save(os::wide(path).c_str(), TRUE);
    if (FAILED(hr)) return std::unexpected("save " + path + ": " + hresult_text(hr));
    return {};
  }

  std::expected<void, std::string> start_program(const std::string& path) override {
    const std::wstring exe = os::wide(path);
    // The command line holds only the quoted program path. It is a mutable string because
    // CreateProcessW may write into it.
    std::wstring line = os::wide(os::quote_argument(path));
    const std::wstring dir = os::wide(os::parent_path(path));
    // The agent outlives this process: it must not hold the installer's standard handles
    // (a script reading them would wait for the agent to end). It gets NUL instead, and our
    // own handles stop being inheritable.
    for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE h = GetStdHandle(id);
      if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    unique_hfile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (nul) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = si.hStdOutput = si.hStdError = nul.get();
    }
    PROCESS_INFORMATION pi{};
    // Handles are inherited only when NUL opened. Otherwise the child gets the default standard
    // handles.
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, nul ? TRUE : FALSE, 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      return std::unexpected(last_error_text());
    }
    // Takes ownership of both handles so they close on return, without waiting for the agent.
    const os::win::unique_process_information started(pi);
    return {};
  }

  std::expected<install::PreparedStart, std::string> prepare_folder_removal(const std::string& folder) override {
    const std::wstring cmd = system_program(L"cmd.exe");
    // The command line is built by install from the full cmd.exe path.
    std::wstring line = os::wide(install::removal_command_line(os::narrow(cmd.data(), cmd.size())));
    // The folder reaches cmd through its environment, never through its command line.
    const std::wstring variable = os::wide(install::kRemovalFolderVariable);
    // The variable is set only around CreateProcessW. The child copies this process's environment
    // when it is created, so the variable is cleared straight after, whether or not the start
    // succeeded.
    if (!SetEnvironmentVariableW(variable.c_str(), os::wide(folder).c_str())) {
      return std::unexpected(last_error_text());
    }
    // cmd runs from the system folder: a working directory inside ours would keep it.
    const std::wstring work_dir = system_program(L"");
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, work_dir.c_str(), &si, &pi);
    // Captured before SetEnvironmentVariableW can overwrite the thread's last error.
    const std::string error = started ? std::string() : last_error_text();
    SetEnvironmentVariableW(variable.c_str(), nullptr);
    if (!started) return std::unexpected(error);

    // Held suspended until start(); dropped unstarted, it is ended rather than left waiting.
    auto held = std::make_shared<os::win::SuspendedProcess>(pi);
    // Calling the PreparedStart resumes cmd; the result of resume is ignored.
    return install::PreparedStart([held] { (void)held->resume(); });
  }

  void message_box(const std::string& text, bool error) override {
    // The person who installs or removes the agent reads this, in their own language.
    MessageBoxW(nullptr, os::wide(ui::localize_message(text, ui_language())).c_str(), L"Velmir",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
  }

 private:
  std::optional<os::win::ComApartment> com_;
};

// Turns a missing executable path into the Win32 last-error text.
std::expected<std::string, std::string> this_executable() {
  if (auto path = os::executable_path()) return *path;
  return std::unexpected(last_error_text());
}

}  // namespace

// Each package step builds its own system object and ignores the result. catch(...) keeps
// exceptions from leaving a noexcept function, which would end the process.
void package_stop_agent() noexcept {
  try {
    WindowsInstallSystem system;
    (void)system.stop_running_agent();
  } catch (...) {
  }
}

void package_start_agent(const std::wstring& installed) noexcept {
  try {
    WindowsInstallSystem system;
    (void)system.start_program(os::narrow(installed.data(), installed.size()));
  } catch (...) {
  }
}

// /f stops reg from asking for confirmation. A missing key's error is ignored like any other.
void package_drop_own_entry() noexcept {
  try {
    WindowsInstallSystem system;
    (void)system.run_reg({"delete", std::string(install::kUninstallKey), "/f"});
  } catch (...) {
  }
}

// Uses only the process environment, so no system object is needed.
void package_remove_local_data() noexcept {
  try {
    (void)install::remove_local_data(os::process_env());
  } catch (...) {
  }
}

void add_install_commands(shell::Commands& c) {
  c.install = [](const shell::Args&, os::Console& console) {
    WindowsInstallSystem system;
    // Fails with exit code 1 before anything is touched when there is no folder to install into.
    const auto folder = installation_folder();
    if (!folder) {
      console.err("could not install: " + folder.error() + "\n");
      return 1;
    }
    // An executable path that cannot be found reaches run_install as an empty string.
    return install::run_install(os::executable_path().value_or(""), *folder, system, console);
  };
  c.uninstall = [](const shell::Args& args, os::Console& console) {
    WindowsInstallSystem system;
    // Uninstall goes ahead even without a folder and passes an empty string. --quiet is looked for
    // anywhere in the arguments.
    return install::run_uninstall(installation_folder().value_or(""), os::process_env(), system,
                                  shell::has_arg(args, "--quiet"), console);
  };
  c.install_autostart = [](const shell::Args&, os::Console& console) {
    WindowsInstallSystem system;
    return install::run_install_autostart(this_executable(), os::process_env(), system, console);
  };
  c.uninstall_autostart = [](const shell::Args&, os::Console& console) {
    WindowsInstallSystem system;
    return install::run_uninstall_autostart(system, console);
  };
  c.should_self_install = [](const std::string& executable) {
    const auto folder = installation_folder();
    // Without a place to install to, the program runs from where it is.
    if (!folder) return false;
    // VELMIR_NO_INSTALL counts when it is present at all, even with an empty value.
    return install::should_self_install(executable, *folder, os::get_env("VELMIR_NO_INSTALL").has_value());
  };
  c.self_install_and_launch = [](const std::string& executable) {
    WindowsInstallSystem system;
    const auto folder = installation_folder();
    if (!folder) {
      // This path has no console, so the failure is shown as an error message box.
      system.message_box("Velmir could not be installed.\n\n" + folder.error(), true);
      return;
    }
    install::self_install_and_launch(executable, *folder, system);
  };
}

}  // namespace velmir::desktop
