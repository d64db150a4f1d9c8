// Reading JSON that came from outside: answers, settings files, stored records. Every reader
// does it the same way: parse without exceptions, look a member up, take it only when it has
// the expected type, and word for itself what a missing or mistyped field means.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace velmir::text {

using Json = nlohmann::json;

// The parsed text, or a discarded value for anything the parser refuses (numbers past a
// double's range included). Never throws.
Json parse_json(std::string_view text) noexcept;

// The member `key` of `object`; nullptr when `object` is no object or has no such member.
const Json* member(const Json& object, std::string_view key) noexcept;

// Follows `keys` down through nested objects; nullptr where the path ends early.
const Json* member_path(const Json& root, std::initializer_list<std::string_view> keys) noexcept;

// The value as T when it has that type: std::string, bool, double (any number), or
// std::int64_t / std::uint64_t (whole numbers that fit).
template <class T>
std::optional<T> as(const Json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_number()) return value.get<double>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
    } else if (value.is_number_integer()) {
      return value.get<std::int64_t>();
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this type");
  }
  return std::nullopt;
}

enum class FieldError { absent, wrong_type };

// A member that must be there: absent when it is missing, wrong_type when it holds anything
// else, null included.
template <class T>
std::expected<T, FieldError> field(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr) return std::unexpected(FieldError::absent);
  auto value = as<T>(*v);
  if (!value) return std::unexpected(FieldError::wrong_type);
  return std::move(*value);
}

// A member that may be left out: missing or null give nothing, another type is wrong_type.
template <class T>
std::expected<std::optional<T>, FieldError> optional_field(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto value = as<T>(*v);
  if (!value) return std::unexpected(FieldError::wrong_type);
  return value;
}

}  // namespace velmir::text
