// Any spool line after decryption, and any base64 text: a record that parses writes back
// to JSON that parses to the same record, and base64 decoding round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "os/digest.h"
#include "reporting/spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto record = reporting::parse_spooled_json(text)) {
    const auto again = reporting::parse_spooled_json(reporting::spooled_json(*record));
    if (!again || *again != *record) std::abort();
  }
  if (const auto bytes = os::base64_decode(text)) {
    if (os::base64_encode(*bytes).size() != (bytes->size() + 2) / 3 * 4) std::abort();
    const auto back = os::base64_decode(os::base64_encode(*bytes));
    if (!back || *back != *bytes) std::abort();
  }
  return 0;
}
