/*
 * Tests parse_json and the typed accessors built on it. as<T> gives a value only for an integer
 * that fits T: -1 has no unsigned value, 2^63 has no signed one, and fractions, strings and
 * booleans give none. as<double> also takes the integer 3. field reports absent or wrong_type, and
 * counts null as wrong_type. optional_field turns both null and absence into nullopt but still
 * reports wrong_type. member_path gives nullptr at the first missing step or non-object.
 */
#include "text/json_fields.h"

#include <gtest/gtest.h>

namespace velmir::text {
namespace {

TEST(JsonFields, IntegersOnlyWhereTheyFit) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> as_signed;
    std::optional<std::uint64_t> as_unsigned;
  };
  const Case cases[] = {
      {"0", 0, 0u},
      {"-1", -1, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"1.5", std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json v = parse_json(c.json);
    EXPECT_EQ(as<std::int64_t>(v), c.as_signed) << c.json;
    EXPECT_EQ(as<std::uint64_t>(v), c.as_unsigned) << c.json;
  }
  EXPECT_EQ(as<double>(parse_json("3")), 3.0);
}

TEST(JsonFields, MissingNullAndMistypedMembers) {
  const Json j = parse_json(R"({"s":"x","n":null,"i":7,"o":{"a":{"b":true}}})");
  EXPECT_EQ(field<std::string>(j, "s"), "x");
  EXPECT_EQ(field<std::string>(j, "absent").error(), FieldError::absent);
  EXPECT_EQ(field<std::string>(j, "n").error(), FieldError::wrong_type);  // null is no value
  EXPECT_EQ(field<std::string>(j, "i").error(), FieldError::wrong_type);
  EXPECT_EQ(optional_field<std::string>(j, "n").value(), std::nullopt);
  EXPECT_EQ(optional_field<std::string>(j, "absent").value(), std::nullopt);
  EXPECT_EQ(optional_field<std::string>(j, "i").error(), FieldError::wrong_type);
  EXPECT_EQ(optional_field<std::int64_t>(j, "i").value(), 7);

  const Json* leaf = member_path(j, {"o", "a", "b"});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(as<bool>(*leaf), true);
  EXPECT_EQ(member_path(j, {"o", "x", "b"}), nullptr);
  EXPECT_EQ(member_path(j, {"s", "a"}), nullptr);  // through a non-object
  EXPECT_EQ(member(parse_json("[1]"), "0"), nullptr);
}

// Refused text yields a discarded value rather than an exception. Looking up a field on it reports
// absent rather than wrong_type.
TEST(JsonFields, RefusedTextNeverThrows) {
  for (const char* bad : {"", "{", "1e999999", "{\"a\":1} x", "\xff"}) {
    const Json v = parse_json(bad);
    EXPECT_TRUE(v.is_discarded()) << bad;
    EXPECT_EQ(field<std::string>(v, "a").error(), FieldError::absent) << bad;
  }
}

}  // namespace
}  // namespace velmir::text
