// What a deployer reads from the built programs: the version resource (one version for
// both, the build's) and the embedded application manifest, read back as Windows reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A built program and the OriginalFilename its version resource must carry.
struct Program {
  const wchar_t* file;
  const wchar_t* original_name;
};
constexpr Program kPrograms[] = {{L"Velmir.exe", L"Velmir.exe"}, {L"velmir-check.exe", L"velmir-check.exe"}};

std::wstring widen(const char* s) { return std::wstring(s, s + strlen(s)); }

// Programs are found under bin in the directory VELMIR_TEST_BIN names. Forward slashes become
// backslashes so the Win32 calls see one separator style.
std::wstring program_path(const Program& p) {
  std::wstring path = widen(VELMIR_TEST_BIN) + L"\\bin\\" + p.file;
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// The whole version resource is read into a buffer. An empty result means there is no resource or
// the read failed, and the caller then reports GetLastError.
std::vector<char> version_block(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

// Reads from the string table for language 0409 with code page 04B0 (US English, Unicode). A
// missing entry returns "<missing>", so the failed expectation prints it instead of crashing.
std::wstring version_string(std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT chars = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &chars) || value == nullptr) return L"<missing>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(Artifacts, BothProgramsCarryTheBuildsVersion) {
  unsigned major = 0, minor = 0, patch = 0;
  // The build version must be three dotted numbers. The fixed block packs major and minor into the
  // high DWORD and the patch into the top half of the low one, leaving the fourth part 0: 2.5.7
  // gives 0x00020005 and 0x00070000.
  ASSERT_EQ(std::sscanf(VELMIR_BUILD_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  const std::wstring expected = widen(VELMIR_BUILD_VERSION);
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(testing::Message() << "program " << testing::PrintToString(std::wstring(program.file)));
    auto block = version_block(program_path(program));
    ASSERT_FALSE(block.empty()) << "no version resource, error " << GetLastError();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    // The structure's signature is checked before its fields are trusted.
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    EXPECT_EQ(version_string(block, L"FileVersion"), expected);
    EXPECT_EQ(version_string(block, L"ProductVersion"), expected);
    EXPECT_EQ(version_string(block, L"ProductName"), L"Velmir");
    EXPECT_EQ(version_string(block, L"OriginalFilename"), program.original_name);
  }
}

// The manifest goes through the loader's own parser (an activation context), so a manifest
// that Windows would refuse, or settings it would not find, fail here.
struct ActCtx {
  // INVALID_HANDLE_VALUE is kept when the loader rejects manifest resource 1, and the destructor
  // then releases nothing.
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit ActCtx(const std::wstring& path) {
    ACTCTXW ctx{};
    ctx.cbSize = sizeof(ctx);
    ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = path.c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(1);
    handle = CreateActCtxW(&ctx);
  }
  ~ActCtx() {
    if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
  }
  // Reads one setting into a 256-character buffer; a failed query gives "<missing>".
  std::wstring setting(const wchar_t* ns, const wchar_t* name) const {
    wchar_t buf[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, handle, ns, name, buf, 256, &written)) return L"<missing>";
    return buf;
  }
};

// Maps the program as data only, so none of its code runs, then copies manifest resource 1 of type
// 24. The bytes are copied before FreeLibrary unmaps the module. It returns empty if loading or
// lookup fails.
std::string manifest_text(const std::wstring& path) {
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); res != nullptr) {
    if (HGLOBAL data = LoadResource(module, res); data != nullptr) {
      text.assign(static_cast<const char*>(LockResource(data)), SizeofResource(module, res));
    }
  }
  FreeLibrary(module);
  return text;
}

TEST(Artifacts, BothProgramsEmbedTheApplicationManifest) {
  constexpr wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
  constexpr wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(testing::Message() << "program " << testing::PrintToString(std::wstring(program.file)));
    const std::wstring path = program_path(program);
    ActCtx ctx(path);
    ASSERT_NE(ctx.handle, INVALID_HANDLE_VALUE) << "the loader refuses the manifest, error " << GetLastError();
    // The newer dpiAwareness list is checked together with the older dpiAware value "true/pm".
    EXPECT_EQ(ctx.setting(kSettings2016, L"dpiAwareness"), L"PerMonitorV2, PerMonitor");
    EXPECT_EQ(ctx.setting(kSettings2005, L"dpiAware"), L"true/pm");
    EXPECT_EQ(ctx.setting(kSettings2016, L"longPathAware"), L"true");

    // The run level and the supported systems, from the embedded text itself.
    const std::string text = manifest_text(path);
    ASSERT_FALSE(text.empty());
    // asInvoker runs with the caller's rights, with no elevation request.
    EXPECT_NE(text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos);
    EXPECT_NE(text.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"), std::string::npos);
  }
}

}  // namespace
