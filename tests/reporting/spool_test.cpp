/*
 * Checks how a spool record is stored and how the spool file is handled. A SpooledJob becomes a
 * fixed JSON object, which is protected and base64-encoded into one text line, and decode and
 * parse read that line back. Reading tolerates stray whitespace, missing padding, reordered and
 * extra fields, but refuses wrong types, missing fields and out-of-range values. The fixture tests
 * append records and load them back. They check that damaged lines are counted without hiding
 * later records, that an empty rewrite removes the file, and that failed writes keep the old spool
 * and are reported on standard error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/scratch_dir.h"
#include "os/files.h"
#include "os/protect.h"
#include "reporting/spool.h"
#include "spool_fixture.h"
#include "text/base64.h"

namespace velmir::reporting {
namespace {

using testing::SpoolFixture;

// The expected string fixes the field order and spelling that spooled_json writes. Parsing accepts
// any order, as the second case below shows, so only this check would catch a change in the
// writer's order.
TEST(SpoolRecord, JsonFormAndLenientLines) {
  const SpooledJob record{"my ssn is 123-45-6789", "ChatGPT", "blocked_before_send", true, 86399, 2};
  EXPECT_EQ(spooled_json(record),
            R"({"text":"my ssn is 123-45-6789","destination":"ChatGPT","capture":"blocked_before_send",)"
            R"("paste":true,"occurred_at":86399,"attempts":2})");
  EXPECT_EQ(parse_spooled_json(spooled_json(record)), record);

  struct Case {
    const char* json;
    bool readable;
  };
  // Parsing is lenient about order and unknown keys but strict about the rest: occurred_at is
  // required, paste must be a JSON boolean rather than 0, occurred_at may not be negative, and
  // attempts of 2^32 is refused. A JSON array or an empty string is refused too.
  const Case cases[] = {
      {R"({"text":"t","destination":"d","capture":"x","paste":false,"occurred_at":0})", true},
      {R"({"occurred_at":5,"paste":false,"capture":"x","destination":"d","text":"t","more":[1]})", true},
      {R"({"text":"t","destination":"d","capture":"x","paste":false})", false},
      {R"({"text":"t","destination":"d","capture":"x","paste":0,"occurred_at":0})", false},
      {R"({"text":"t","destination":"d","capture":"x","paste":false,"occurred_at":-1})", false},
      {R"({"text":"t","destination":"d","capture":"x","paste":false,"occurred_at":0,"attempts":4294967296})", false},
      {R"(["t"])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_spooled_json(c.json).has_value(), c.readable) << c.json;
  // attempts is optional: the first case leaves it out and reads back as 0.
  EXPECT_EQ(parse_spooled_json(cases[0].json)->attempts, 0u);

  const auto line = encode_spool_record(record);
  ASSERT_TRUE(line.has_value());
  // An encoded line holds only base64 alphabet characters, so it can never contain a line feed and
  // each record stays on one spool line.
  EXPECT_EQ(line->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  std::string unpadded = *line;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  std::string broken = *line;
  // A space and CR at index 8, then a tab and a stray '=' at index 20, are inserted into the
  // middle of the line. Together with the unpadded copy and the copy with a leading space and
  // trailing CR, they must all decode to the same record.
  broken.insert(8, " \r");
  broken.insert(20, "\t=");
  for (const std::string& variant : {*line, unpadded, broken, " " + *line + "\r"}) {
    EXPECT_EQ(decode_spool_record(variant), record) << variant;
  }
  // These are refused: a short base64 fragment, a valid line with a non-base64 character in front,
  // plain text, and valid base64 whose bytes are not a protected blob. Passing the base64 check
  // alone is not enough to decode.
  for (const std::string& bad : {std::string("QUJDQ"), "*" + *line, std::string("not base64!"),
                                 text::base64_encode("not a protected blob")}) {
    EXPECT_FALSE(decode_spool_record(bad).has_value()) << bad;
  }
  // An unrecognised capture string converts to CaptureKind::Submitted instead of failing the
  // conversion.
  EXPECT_EQ(to_report_job(SpooledJob{"t", "d", "no_such_kind", false, 0, 0}).capture,
            CaptureKind::Submitted);
  EXPECT_EQ(to_report_job(record).capture, CaptureKind::BlockedBeforeSend);
  // The temporary file sits beside the spool with only the file name's extension replaced. The dot
  // in the directory name shows that the directory is left alone.
  EXPECT_EQ(spool_temp_path(os::join_path("dir.d", "spool.dat")), os::join_path("dir.d", "spool.tmp"));
}

TEST_F(SpoolFixture, AppendLoadAndNoPromptInClear) {
  const std::string secret = "my ssn is 123-45-6789 please help me file taxes";
  for (int i = 0; i < 3; ++i) {
    append_to_spool(spool, SpooledJob{secret + std::to_string(i), "ChatGPT", "submitted", false, 7, 0},
                    console);
  }
  EXPECT_EQ(console.stderr_text, "");
  const auto bytes = os::read_file(spool);
  ASSERT_TRUE(bytes.has_value());
  // Every line is base64 of a protected blob. The probes carry a space or a dash, which base64
  // never holds, so a chance run of ciphertext characters cannot look like the prompt.
  EXPECT_EQ(bytes->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n"),
            std::string::npos);
  EXPECT_EQ(bytes->find("ssn is"), std::string::npos);
  EXPECT_EQ(bytes->find("123-45"), std::string::npos);
  // Each append ends its record with a line feed, so the next append begins on a line of its own.
  EXPECT_TRUE(bytes->ends_with('\n'));

  const auto loaded = load_spool(spool, console);
  ASSERT_EQ(loaded.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loaded[i].text, secret + std::to_string(i));
  EXPECT_EQ(console.stderr_text, "");

  // A missing file is an empty spool, silently.
  EXPECT_TRUE(load_spool(dir.file("absent.dat"), console).empty());
  EXPECT_EQ(console.stderr_text, "");
}

// Blank and whitespace-only lines are skipped without counting. Every other line that fails is
// counted once: corrupt text, non-UTF-8 bytes, the foreign line and the torn record make 4. The
// unpadded line with CRLF still decodes, so r2 survives among them.
TEST_F(SpoolFixture, DamagedLinesAreCountedAndNeverHideLaterRecords) {
  const auto good = [](int i) {
    return *encode_spool_record(SpooledJob{"r" + std::to_string(i), "d", "submitted", false, 0, 0});
  };
  std::string unpadded = good(2);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  write(good(1) + "\n" +
        "\n   \n" +                         // blank lines are skipped, not counted
        "!!corrupt!!\n" +                   // not base64
        "\xff\xfe\x80 not utf-8\n" +        // not even text
        foreign_line() + "\n" +             // protected for someone else
        unpadded + "\r\n" +                 // no padding, CR before the line feed
        good(3).substr(0, 10) + "\n" +      // torn record
        good(4) + "\n");
  const auto loaded = load_spool(spool, console);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].text, "r1");
  EXPECT_EQ(loaded[1].text, "r2");
  EXPECT_EQ(loaded[2].text, "r4");
  EXPECT_EQ(console.stderr_text,
            "             \u2717 4 spooled record(s) could not be read and were dropped\n");
}

TEST_F(SpoolFixture, AppendAfterTornLineStartsANewLine) {
  const auto first = *encode_spool_record(SpooledJob{"a", "d", "submitted", false, 0, 0});
  // A crash mid-append left half a record without its line feed.
  write(first + "\n" + first.substr(0, first.size() / 2));
  // The half record is counted as unreadable rather than merged with the new record, which shows
  // that append_to_spool starts its record on a fresh line when the file does not end in a line
  // feed.
  append_to_spool(spool, SpooledJob{"b", "d", "submitted", false, 0, 0}, console);
  const auto loaded = read_spool(spool);
  ASSERT_EQ(loaded.records.size(), 2u);
  EXPECT_EQ(loaded.records[0].text, "a");
  EXPECT_EQ(loaded.records[1].text, "b");
  EXPECT_EQ(loaded.unreadable, 1u);

  // An empty file gets no leading line feed.
  write("");
  append_to_spool(spool, SpooledJob{"c", "d", "submitted", false, 0, 0}, console);
  EXPECT_FALSE(os::read_file(spool)->starts_with("\n"));
}

// Rewriting with no records removes spool.dat instead of leaving an empty file behind. Removing a
// file that is already absent prints nothing.
TEST_F(SpoolFixture, EmptyRewriteDeletesTheFile) {
  append_to_spool(spool, SpooledJob{"a", "d", "submitted", false, 0, 0}, console);
  ASSERT_TRUE(os::exists(spool));
  rewrite_spool(spool, std::vector<SpooledJob>{}, console);
  EXPECT_FALSE(os::exists(spool));
  rewrite_spool(spool, std::vector<SpooledJob>{}, console);  // nothing to delete: still quiet
  EXPECT_FALSE(os::exists(spool));
  EXPECT_EQ(console.stderr_text, "");
}

TEST_F(SpoolFixture, FailedWritesNeverReplaceOrLoseTheSpool) {
  append_to_spool(spool, SpooledJob{"kept", "d", "submitted", false, 0, 0}, console);
  const auto before = os::read_file(spool);
  // The temporary file cannot be written: the old spool stays exactly as it was.
  ASSERT_TRUE(os::create_directories(spool_temp_path(spool)));
  // A non-empty list is passed so that the failure comes from writing the temporary file, not from
  // the removal that an empty rewrite would do.
  rewrite_spool(spool, {SpooledJob{"new", "d", "submitted", false, 0, 0}}, console);
  EXPECT_EQ(os::read_file(spool), before);
  EXPECT_TRUE(console.stderr_text.starts_with("             \u2717 could not rewrite the spool (")) << console.stderr_text;
  console.stderr_text.clear();

  // A spool that cannot be opened loses the report, and says so.
  const std::string blocked = dir.file("blocked");
  // A directory at the spool's path makes the open fail. The append reports it on standard error
  // and returns, and the test goes on.
  ASSERT_TRUE(os::create_directories(blocked));
  append_to_spool(blocked, SpooledJob{"x", "d", "submitted", false, 0, 0}, console);
  EXPECT_TRUE(console.stderr_text.starts_with("             \u2717 could not open the spool ("))
      << console.stderr_text;
  EXPECT_TRUE(console.stderr_text.ends_with("); a report is lost\n")) << console.stderr_text;
}

}  // namespace
}  // namespace velmir::reporting
