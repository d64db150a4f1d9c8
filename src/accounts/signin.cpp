#include "accounts/signin.h"

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "storage/config.h"
#include "storage/switches.h"
#include "text/hex.h"
#include "text/json_fields.h"
#include "text/unicode.h"

namespace velmir::accounts {
namespace {

using storage::Session;
using Final = std::optional<std::expected<Session, std::string>>;

std::string_view reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Error";
  }
}

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal with an optional leading "+"; values past the body limit saturate.
std::optional<std::size_t> parse_length(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n > kMaxRequestBody ? n : n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + sep.size());
  }
}

std::string json_error(int code, std::string_view word) {
  return loopback_answer(code, "application/json", "{\"ok\":false,\"error\":\"" + std::string(word) + "\"}");
}

Served complete(const LoopbackContext& ctx, const std::optional<std::string>& origin, std::string_view body) {
  if (!origin || *origin != "http://127.0.0.1:" + std::to_string(ctx.port)) return {json_error(403, "origin"), {}};
  const auto j = text::parse_json(body);
  const auto state = text::field<std::string>(j, "state");
  const auto hash = text::field<std::string>(j, "token_hash");
  if (!state || !hash || hash->empty() || hash->size() > kMaxTokenHash) return {json_error(400, "body"), {}};
  if (!constant_time_equal(*state, ctx.state)) return {json_error(403, "state"), {}};
  auto session = ctx.verify(*hash);
  if (!session) return {json_error(502, "verify"), Final(std::move(session))};
  nlohmann::ordered_json ok;
  ok["email"] = session->email;
  ok["ok"] = true;
  return {loopback_answer(200, "application/json", ok.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
          Final(std::move(session))};
}

}  // namespace

std::string loopback_answer(int code, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason(code)) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out +=
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
      "connect-src 'self'\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::string state_from_bytes(const std::vector<std::uint8_t>& bytes) {
  return text::hex_lower(bytes);
}

RequestReader::State RequestReader::add(std::string_view bytes) {
  if (state_ != State::Reading) return state_;
  // The blank line may straddle the earlier bytes and the new ones.
  const std::size_t from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
  buffer_.append(bytes);
  if (head_end_ == std::string::npos) {
    const auto blank = buffer_.find("\r\n\r\n", from);
    if (blank == std::string::npos) {
      // The head may be followed by the first three bytes of its blank line.
      if (buffer_.size() > kMaxRequestHead + 3) state_ = State::Malformed;
      return state_;
    }
    head_end_ = blank + 4;
    if (parse_head() != State::Reading) return state_;
  }
  if (buffer_.size() - head_end_ >= content_length_) state_ = State::Complete;
  return state_;
}

RequestReader::State RequestReader::close() {
  if (state_ == State::Reading) state_ = head_end_ == std::string::npos ? State::Malformed : State::Complete;
  return state_;
}

std::string_view RequestReader::body() const {
  if (head_end_ == std::string::npos) return {};
  return std::string_view(buffer_).substr(head_end_, content_length_);
}

RequestReader::State RequestReader::parse_head() {
  const std::string_view head(buffer_.data(), head_end_ - 4);
  if (head.size() > kMaxRequestHead || !text::is_valid_utf8(head)) return state_ = State::Malformed;
  const auto lines = split(head, "\r\n");
  const auto request_line = split(lines[0], " ");
  if (request_line.size() < 2 || request_line[0].empty() || request_line[1].empty()) return state_ = State::Malformed;
  method_ = std::string(request_line[0]);
  target_ = std::string(request_line[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = text::to_lower_ascii(trim_ascii(lines[i].substr(0, colon)));
    const std::string_view value = trim_ascii(lines[i].substr(colon + 1));
    if (name == "host") {
      host_ = std::string(value);
    } else if (name == "origin") {
      origin_ = std::string(value);
    } else if (name == "content-length") {
      const auto n = parse_length(value);
      if (!n) return state_ = State::Malformed;
      content_length_ = *n;
    }
  }
  // Refused before a byte of it is read.
  if (content_length_ > kMaxRequestBody) return state_ = State::Malformed;
  return state_;
}

Served answer_request(const RequestReader& request, const LoopbackContext& ctx) {
  if (request.state() != RequestReader::State::Complete) return {loopback_answer(400, "text/plain", "bad request"), {}};
  const std::string expected_host = "127.0.0.1:" + std::to_string(ctx.port);
  if (!request.host() || text::to_lower_ascii(*request.host()) != expected_host) {
    return {loopback_answer(400, "text/plain", "wrong host"), {}};
  }
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (request.method() == "GET" && path == "/callback") {
    return {loopback_answer(200, "text/html; charset=utf-8", sign_in_page()), {}};
  }
  if (request.method() == "POST" && path == "/complete") return complete(ctx, request.origin(), request.body());
  return {loopback_answer(404, "text/plain", "not found"), {}};
}

SignInOutcome browser_sign_in(SignInPorts& ports) {
  const auto failed = [](std::string error) { return SignInOutcome{SignInOutcome::Kind::Failed, {}, std::move(error)}; };
  auto listener = ports.listen();
  if (!listener) return failed("could not listen for the browser: " + listener.error());
  const std::uint16_t port = (*listener)->port();

  const auto bytes = ports.random_bytes(32);
  if (!bytes || bytes->size() != 32) return failed("could not generate a sign-in code");
  const std::string state = state_from_bytes(*bytes);

  std::string base = ports.console_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/auth/agent?port=" + std::to_string(port) + "&state=" + state;
  if ((!url.starts_with("https://") && !url.starts_with("http://")) || !ports.open_url(url)) {
    return failed("could not open the browser; open " + storage::printable_address(url) + " yourself");
  }

  const storage::Config config = ports.load_config();
  const auto deadline = ports.now() + kSignInWait;
  if (!(*listener)->set_non_blocking()) return failed("could not listen for the browser");

  const LoopbackContext context{port, state, [&](std::string_view hash) { return ports.verify(config, hash); }};
  // Every open connection is read as its bytes come, so a client that trickles its request
  // holds back only itself, and only until its deadline.
  struct Open {
    std::unique_ptr<os::LoopbackConnection> connection;
    os::SteadyTime deadline;
    RequestReader request;
    bool failed = false;
  };
  std::vector<Open> open;
  Final result;
  while (!result) {
    if (ports.now() > deadline) return SignInOutcome{SignInOutcome::Kind::TimedOut, {}, {}};
    bool progressed = false;
    while (open.size() < kMaxOpenConnections) {
      auto connection = (*listener)->accept();
      if (!connection) break;
      // Blocking with time-outs for the answer; reads below never wait.
      connection->set_blocking_with_read_timeout(kConnectionDeadline);
      open.push_back({std::move(connection), ports.now() + kConnectionDeadline, {}});
      progressed = true;
    }
    for (std::size_t i = 0; i < open.size() && !result;) {
      Open& c = open[i];
      char chunk[1024];
      while (c.request.state() == RequestReader::State::Reading && !c.failed) {
        const auto arrived = c.connection->read_arrived(chunk, sizeof chunk);
        if (arrived.kind == os::Arrived::Kind::NothingYet) break;
        progressed = true;
        if (arrived.kind == os::Arrived::Kind::Bytes) {
          c.request.add(std::string_view(chunk, arrived.count));
        } else if (arrived.kind == os::Arrived::Kind::Closed) {
          c.request.close();
        } else {
          c.failed = true;
        }
      }
      if (c.request.state() == RequestReader::State::Reading && !c.failed && ports.now() < c.deadline) {
        ++i;
        continue;
      }
      Served served = answer_request(c.request, context);
      c.connection->write_all(served.answer);
      result = std::move(served.final);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      progressed = true;
    }
    if (!progressed) ports.sleep(kAcceptPoll);
  }
  if (!*result) return failed(result->error());

  (void)ports.save_config(config);
  if (auto saved = ports.save_session(**result); !saved) {
    return failed("signed in but could not store the session: " + saved.error());
  }
  ++storage::session_generation;
  storage::needs_sign_in = false;
  return SignInOutcome{SignInOutcome::Kind::SignedIn, (*result)->email, {}};
}

unsigned sign_in_finished_code(const SignInOutcome& outcome, std::string& stderr_line) {
  switch (outcome.kind) {
    case SignInOutcome::Kind::SignedIn: return 1;
    case SignInOutcome::Kind::TimedOut: return 2;
    case SignInOutcome::Kind::Failed: break;
  }
  stderr_line = "sign-in failed: " + outcome.error + "\n";
  return 3;
}

}  // namespace velmir::accounts
