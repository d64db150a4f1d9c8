#include <gtest/gtest.h>
#include <windows.h>
#include <dpapi.h>

#include "os/protect.h"

namespace velmir::os {
namespace {

// Calls DPAPI directly with the settings session.bin is defined by (no entropy, no
// prompt), so a blob that another DPAPI user of the file writes is read, and ours is
// readable by it.
std::optional<std::string> dpapi(bool encrypt, const std::string& in) {
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{0, nullptr};
  const BOOL ok = encrypt ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                          : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
  LocalFree(output.pbData);
  return out;
}

TEST(ProtectWin, BlobsArePlainDpapiWithoutEntropy) {
  const std::string json = R"({"access_token":"a","refresh_token":"r","expires_at":1,"email":"","windows_user":""})";
  EXPECT_EQ(dpapi(false, protect(json).value()), json);
  EXPECT_EQ(unprotect(dpapi(true, json).value()).value(), json);

  // A blob made with extra entropy (as another program might) is not ours to read.
  DATA_BLOB input{static_cast<DWORD>(json.size()), reinterpret_cast<BYTE*>(const_cast<char*>(json.data()))};
  char salt[] = "salt";
  DATA_BLOB entropy{4, reinterpret_cast<BYTE*>(salt)};
  DATA_BLOB output{0, nullptr};
  ASSERT_TRUE(CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output));
  const std::string salted(reinterpret_cast<const char*>(output.pbData), output.cbData);
  LocalFree(output.pbData);
  const auto r = unprotect(salted);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "DPAPI decrypt failed");
}

}  // namespace
}  // namespace velmir::os
