/*
 * Parses outside JSON without throwing and walks into it by key, giving nullptr instead of failing
 * when a value is no object or lacks the key.
 */
#include "text/json_fields.h"

namespace velmir::text {

Json parse_json(std::string_view text) noexcept {
  try {
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (...) {  // allocation failure on a huge document
    return Json(Json::value_t::discarded);
  }
}

const Json* member(const Json& object, std::string_view key) noexcept {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An empty key list yields the root itself. Each step goes through member, so a non-object
// anywhere on the path ends the walk.
const Json* member_path(const Json& root, std::initializer_list<std::string_view> keys) noexcept {
  const Json* at = &root;
  for (const auto key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace velmir::text
