#include <gtest/gtest.h>

#include "storage/defaults.h"

namespace velmir::storage {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The part after the scheme's "//" up to the first "/".
std::string_view host_of(std::string_view url) {
  url.remove_prefix(url.find("//") + 2);
  return url.substr(0, url.find('/'));
}

TEST(Defaults, HaveTheirFixedShapes) {
  EXPECT_TRUE(starts_with(DEFAULT_API_BASE, "https://"));
  EXPECT_EQ(DEFAULT_API_BASE.size(), 26u);
  EXPECT_EQ(DEFAULT_API_BASE.substr(8 + host_of(DEFAULT_API_BASE).size()), "/api");
  EXPECT_EQ(host_of(DEFAULT_API_BASE), DEFAULT_API_HOST);  // what the usage text names

  for (std::string_view origin : {DEFAULT_SUPABASE_URL, DEFAULT_CONSOLE_URL}) {
    EXPECT_TRUE(starts_with(origin, "https://")) << origin;
    EXPECT_EQ(origin.find('/', 8), std::string_view::npos) << origin;  // no path
    EXPECT_FALSE(host_of(origin).empty()) << origin;
  }
  EXPECT_EQ(DEFAULT_CONSOLE_URL.size(), 22u);

  EXPECT_EQ(DEFAULT_SUPABASE_ANON_KEY.size(), 46u);
  for (char c : DEFAULT_SUPABASE_ANON_KEY) {
    EXPECT_TRUE(c > ' ' && c < 0x7f) << "key must be printable ASCII";
  }
}

}  // namespace
}  // namespace velmir::storage
