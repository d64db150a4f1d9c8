/*
 * Turns each replay record into one of two printed forms: a compact JSON object for --json, or a
 * short readable line that may be absent. Both switch on the record's kind and read only the
 * fields that kind fills. The JSON form uses ordered_json, so keys come out in the order they are
 * set, with "kind" first. Bytes that are not valid UTF-8 are replaced rather than raising, both in
 * the JSON objects and in the quoted strings of the readable form.
 */
#include "check/replay/render.h"

#include <nlohmann/json.hpp>

namespace velmir::check::replay {
namespace {

using Json = nlohmann::ordered_json;

// Quotes a string as JSON would, for the readable form: no indentation, non-ASCII kept as is
// because ensure_ascii is false, and invalid UTF-8 replaced instead of throwing. For example,
// say"hi" prints as "say\"hi\"".
std::string json_quoted(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string replay_json(const ReplayRecord& r) {
  Json j;
  switch (r.kind) {
    case ReplayRecord::Kind::Input:
      j["kind"] = "input";
      // Only the line and the swallowed flag; what was pressed or clicked stays out of the JSON
      // form.
      j["line"] = r.line;
      j["swallowed"] = r.swallowed;
      break;
    case ReplayRecord::Kind::Console:
      j["kind"] = "console";
      j["stream"] = r.to_stderr ? "stderr" : "stdout";
      j["text"] = r.text;
      break;
    case ReplayRecord::Kind::Notice:
      j["kind"] = "notice";
      j["variant"] = ui::notice_variant_name(r.notice.variant);
      j["title"] = r.notice.title;
      j["body"] = r.notice.body;
      break;
    case ReplayRecord::Kind::HideNotice:
      j["kind"] = "hide_notice";
      break;
    case ReplayRecord::Kind::Report: {
      j["kind"] = "report";
      j["capture"] = reporting::wire_name(r.job.capture);
      j["destination"] = r.job.destination;
      j["text"] = r.job.text;
      j["paste"] = r.job.paste;
      // Starts as an empty array, so a report without attachments still prints "attachments":[]
      // and not null.
      Json list = Json::array();
      for (const auto& a : r.job.attachments) {
        Json item;
        item["filename"] = a.filename;
        // mime_type and size_bytes appear only when known; a missing one is left out, not written
        // as null.
        if (a.mime_type) item["mime_type"] = *a.mime_type;
        if (a.size_bytes) item["size_bytes"] = *a.size_bytes;
        list.push_back(std::move(item));
      }
      j["attachments"] = std::move(list);
      break;
    }
    case ReplayRecord::Kind::Inject:
      j["kind"] = "inject";
      j["action"] = r.action;
      j["text"] = r.text;
      break;
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> replay_readable(const ReplayRecord& r) {
  switch (r.kind) {
    case ReplayRecord::Kind::Console:
      return r.text;
    case ReplayRecord::Kind::Input:
      // Keys and clicks that were let through print nothing in the readable form.
      if (!r.swallowed) return std::nullopt;
      return "> swallowed " + r.what + " (line " + std::to_string(r.line) + ")";
    case ReplayRecord::Kind::Notice: {
      std::string s = "> notice [" + std::string(ui::notice_heading(r.notice.variant)) + "] " +
                      r.notice.title + " / " + r.notice.body;
      if (!r.buttons.empty()) {
        s += "  (";
        // Buttons are joined with " | ", so two buttons A and B print as "  (A | B)" after the
        // body.
        for (std::size_t i = 0; i < r.buttons.size(); ++i) s += (i ? " | " : "") + r.buttons[i];
        s += ")";
      }
      return s;
    }
    case ReplayRecord::Kind::HideNotice:
      if (!r.was_visible) return std::nullopt;
      return std::string("> notice hidden");
    case ReplayRecord::Kind::Report: {
      std::string s = "> report " + std::string(reporting::wire_name(r.job.capture)) + " to " +
                      r.job.destination + ": " + json_quoted(r.job.text);
      if (r.job.paste) s += " (paste)";
      for (std::size_t i = 0; i < r.job.attachments.size(); ++i) {
        const auto& a = r.job.attachments[i];
        s += (i == 0 ? " with " : ", ") + a.filename;
        if (a.mime_type) s += " (" + *a.mime_type + ")";
      }
      return s;
    }
    case ReplayRecord::Kind::Inject:
      // An enter or click injection prints without text; every other action prints its text
      // quoted.
      if (r.action == "enter" || r.action == "click") return "> inject " + r.action;
      return "> inject " + r.action + " " + json_quoted(r.text);
  }
  return std::nullopt;
}

}  // namespace velmir::check::replay
