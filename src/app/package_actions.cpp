// The custom actions of the Windows Installer package (packaging/velmir.wxs), a DLL kept in
// the package's Binary table. Each returns success whatever happened: a step that could not
// be done must not roll back an install or leave a removal half done.
#include <windows.h>
#include <msiquery.h>

#include <string>

#include "desktop/install_commands.h"

namespace {

std::wstring property(MSIHANDLE session, const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(value.size());
  UINT rc = MsiGetPropertyW(session, name, value.data(), &size);
  if (rc == ERROR_MORE_DATA) {
    value.resize(++size);
    rc = MsiGetPropertyW(session, name, value.data(), &size);
  }
  if (rc != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

}  // namespace

extern "C" {

__declspec(dllexport) UINT __stdcall StopAgent(MSIHANDLE) noexcept {
  velmir::desktop::package_stop_agent();
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall DropOwnEntry(MSIHANDLE) noexcept {
  velmir::desktop::package_drop_own_entry();
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall StartAgent(MSIHANDLE session) noexcept {
  try {
    std::wstring folder = property(session, L"INSTALLDIR");
    if (folder.empty()) return ERROR_SUCCESS;
    if (folder.back() != L'\\') folder += L'\\';
    velmir::desktop::package_start_agent(folder + L"Velmir.exe");
  } catch (...) {
  }
  return ERROR_SUCCESS;
}

__declspec(dllexport) UINT __stdcall RemoveLocalData(MSIHANDLE) noexcept {
  velmir::desktop::package_remove_local_data();
  return ERROR_SUCCESS;
}

}  // extern "C"
