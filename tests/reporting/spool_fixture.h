// A scratch data directory with spool.dat in it, and a way to make a line that this user
// cannot decrypt (protected with another key on POSIX, a damaged DPAPI blob on Windows).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/scratch_dir.h"
#include "os/console.h"
#include "os/digest.h"
#include "os/protect.h"
#include "reporting/spool.h"
#ifndef _WIN32
#include "../support/xdg_config_home.h"
#endif

namespace velmir::testing {

class SpoolFixture : public ::testing::Test {
 protected:
  void write(const std::string& bytes) {
    std::ofstream(std::filesystem::path(spool), std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string foreign_line() {
    const std::string json = reporting::spooled_json({"other user", "d", "submitted", false, 0, 0});
#ifdef _WIN32
    auto blob = *os::protect(json);
    blob[blob.size() / 2] ^= 0x5A;
    return os::base64_encode(blob);
#else
    ScratchDir other;
    key_home.set(other.path());
    const auto blob = *os::protect(json);
    key_home.set(keys.path());
    return os::base64_encode(blob);
#endif
  }

  ScratchDir dir;
  std::string spool = reporting::spool_path(dir.path());
  os::CaptureConsole console;
#ifndef _WIN32
  ScratchDir keys;
  XdgConfigHome key_home{keys.path()};
#endif
};

}  // namespace velmir::testing
