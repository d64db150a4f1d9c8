// Any browser settings file: reading it never fails loudly, only a file that names the
// organisation's extension origin can make the extension count as present, and the answer
// depends on the document, not on how it is spelt (spacing, escapes, key order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/env.h"
#include "surfaces/extensions.h"

namespace {

using namespace velmir;

class OneFile final : public surfaces::ProfileFiles {
 public:
  explicit OneFile(std::string_view content) : content_(content) {}
  bool is_directory(const std::string&) override { return true; }
  std::vector<std::string> list_directory(const std::string&, std::size_t) override { return {"Default"}; }
  std::optional<std::uint64_t> file_size(const std::string&) override { return content_.size(); }
  std::optional<std::string> read_file(const std::string&) override { return content_; }

 private:
  std::string content_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  OneFile files(text);
  os::MapEnv env;
  env.vars = {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}};
  const bool present = surfaces::extension_in_profiles("chrome.exe", env, files);
  bool names_origin = false;
  for (const auto origin : surfaces::EXTENSION_ORIGINS) {
    // The host alone: the file may spell the rest with JSON escapes.
    const auto host = origin.substr(8, origin.find('/', 8) - 8);
    if (text.find(host) != std::string_view::npos) names_origin = true;
  }
  if (present && !names_origin && text.find('\\') == std::string_view::npos) std::abort();
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_discarded()) {
    OneFile respelt(doc.dump(-1, ' ', /*ensure_ascii=*/true));
    if (surfaces::extension_in_profiles("chrome.exe", env, respelt) != present) std::abort();
  }
  return 0;
}
