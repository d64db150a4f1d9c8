// Bytes from any local client, in pieces of any size: the request reader never reads past
// its limits, reads the same request however the bytes are cut, and every connection is
// answered with one well-formed HTTP answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accounts/signin.h"

using velmir::accounts::RequestReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size, so one input covers many ways of arriving.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  RequestReader reader;
  for (std::size_t at = 0; at < bytes.size() && reader.state() == RequestReader::State::Reading; at += piece) {
    reader.add(bytes.substr(at, piece));
  }
  if (reader.state() == RequestReader::State::Reading && data[0] & 0x80) reader.close();
  RequestReader whole;
  if (!bytes.empty()) whole.add(bytes);
  if (whole.state() == RequestReader::State::Reading && data[0] & 0x80) whole.close();
  if (whole.state() != reader.state()) std::abort();
  if (reader.state() == RequestReader::State::Complete) {
    if (reader.body().size() > velmir::accounts::kMaxRequestBody) std::abort();
    if (reader.method().empty() || reader.target().empty()) std::abort();
  }
  velmir::accounts::LoopbackContext context;
  context.port = 53100;
  context.state = std::string(64, 'a');
  context.verify = [](std::string_view hash) -> std::expected<velmir::storage::Session, std::string> {
    if (hash.size() > velmir::accounts::kMaxTokenHash) std::abort();
    if (hash.size() % 2 == 0) return std::unexpected(std::string("refused"));
    return velmir::storage::Session{"a", "r", 1, "x@example.com", "u"};
  };
  const auto served = velmir::accounts::answer_request(reader, context);
  if (!served.answer.starts_with("HTTP/1.1 ")) std::abort();
  if (served.final && reader.state() != RequestReader::State::Complete) std::abort();
  if (reader.state() == RequestReader::State::Complete) {
    if (whole.method() != reader.method() || whole.target() != reader.target() || whole.host() != reader.host() ||
        whole.origin() != reader.origin() || whole.body() != reader.body()) {
      std::abort();
    }
  }
  if (answer_request(whole, context).answer != served.answer) std::abort();
  return 0;
}
