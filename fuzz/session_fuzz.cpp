// Any session.bin content after decryption, and any config.json: what parses writes back
// to text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/config.h"
#include "storage/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir::storage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto session = parse_session(text)) {
    const auto again = parse_session(session_json(*session));
    if (!again || *again != *session) std::abort();
  }
  if (const auto config = parse_config_file(text)) {
    const auto again = parse_config_file(config_file_text(*config));
    if (!again || *again != *config) std::abort();
  }
  return 0;
}
