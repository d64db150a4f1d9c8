#include <gtest/gtest.h>

#include "os/protect.h"

#ifndef _WIN32
#include "../support/scratch_dir.h"
#include "../support/xdg_config_home.h"
#endif

namespace velmir::os {
namespace {

class Protect : public ::testing::Test {
#ifndef _WIN32
  // The POSIX key goes to a scratch folder, never into the real home.
  testing::ScratchDir home_;
  testing::XdgConfigHome xdg_{home_.path()};
#endif
};

TEST_F(Protect, RoundTripAndTamperDetection) {
  const std::string samples[] = {"", "x", std::string("bin\0ary\xff", 8), std::string(70000, 'a')};
  for (const auto& plain : samples) {
    const auto blob = protect(plain);
    ASSERT_TRUE(blob) << blob.error();
    if (plain.size() >= 8) {
      EXPECT_EQ(blob->find(plain), std::string::npos);
    }
    const auto back = unprotect(*blob);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
  }

  const auto blob = protect("the session").value();
  EXPECT_NE(protect("the session").value(), blob);  // fresh randomness each time
  std::string flipped = blob;
  // A byte of the encrypted part near the end (Wine's DPAPI does not check every header field).
  flipped[flipped.size() - 20] ^= 0x01;
  std::string truncated = blob.substr(0, blob.size() / 2);
  for (const std::string& bad : {flipped, truncated, std::string(), std::string("{\"access_token\":\"a\"}")}) {
    EXPECT_FALSE(unprotect(bad)) << bad.size();
  }
}

}  // namespace
}  // namespace velmir::os
