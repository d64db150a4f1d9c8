#include "text/hex.h"
#include "accounts/signin.h"

#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/auth.h"
#include "os/console.h"
#include "os/open_url.h"
#include "os/random.h"
#include "storage/switches.h"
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

void answer(os::ByteStream& stream, int code, std::string_view type, std::string_view body) {
  stream.write_all(loopback_answer(code, type, body));
}

void bad_request(os::ByteStream& stream) { answer(stream, 400, "text/plain", "bad request"); }

void json_error(os::ByteStream& stream, int code, std::string_view word) {
  answer(stream, code, "application/json", "{\"ok\":false,\"error\":\"" + std::string(word) + "\"}");
}

Final complete(os::ByteStream& stream, const LoopbackContext& ctx, const std::optional<std::string>& origin,
               std::string_view body) {
  if (!origin || *origin != "http://127.0.0.1:" + std::to_string(ctx.port)) {
    json_error(stream, 403, "origin");
    return std::nullopt;
  }
  const auto j = nlohmann::json::parse(body, nullptr, false);
  const auto state = j.is_object() ? j.find("state") : j.end();
  const auto hash = j.is_object() ? j.find("token_hash") : j.end();
  if (!j.is_object() || state == j.end() || !state->is_string() || hash == j.end() || !hash->is_string() ||
      hash->get_ref<const std::string&>().empty() || hash->get_ref<const std::string&>().size() > kMaxTokenHash) {
    json_error(stream, 400, "body");
    return std::nullopt;
  }
  if (!constant_time_equal(state->get_ref<const std::string&>(), ctx.state)) {
    json_error(stream, 403, "state");
    return std::nullopt;
  }
  auto session = ctx.verify(hash->get_ref<const std::string&>());
  if (!session) {
    json_error(stream, 502, "verify");
    return Final(std::move(session));
  }
  nlohmann::ordered_json ok;
  ok["email"] = session->email;
  ok["ok"] = true;
  answer(stream, 200, "application/json", ok.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return Final(std::move(session));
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

Final serve_connection(os::ByteStream& stream, const LoopbackContext& ctx) {
  std::string buffer;
  char chunk[1024];
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxRequestHead) {
      bad_request(stream);
      return std::nullopt;
    }
    const auto got = stream.read(chunk, sizeof chunk);
    if (!got || *got == 0) {
      bad_request(stream);
      return std::nullopt;
    }
    buffer.append(chunk, *got);
  }
  const std::string_view head(buffer.data(), head_end);
  if (head.size() > kMaxRequestHead || !text::is_valid_utf8(head)) {
    bad_request(stream);
    return std::nullopt;
  }
  const auto lines = split(head, "\r\n");
  const auto request_line = split(lines[0], " ");
  if (request_line.size() < 2) {
    bad_request(stream);
    return std::nullopt;
  }
  const std::string_view method = request_line[0];
  const std::string_view target = request_line[1];

  std::optional<std::string> host, origin;
  std::size_t content_length = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = text::to_lower_ascii(trim_ascii(lines[i].substr(0, colon)));
    const std::string_view value = trim_ascii(lines[i].substr(colon + 1));
    if (name == "host") {
      host = std::string(value);
    } else if (name == "origin") {
      origin = std::string(value);
    } else if (name == "content-length") {
      const auto n = parse_length(value);
      if (!n) {
        bad_request(stream);
        return std::nullopt;
      }
      content_length = *n;
    }
  }
  // Refused before a byte of it is read.
  if (content_length > kMaxRequestBody) {
    bad_request(stream);
    return std::nullopt;
  }
  std::string body = buffer.substr(head_end + 4);
  while (body.size() < content_length) {
    const auto got = stream.read(chunk, sizeof chunk);
    if (!got) {
      bad_request(stream);
      return std::nullopt;
    }
    if (*got == 0) break;  // a short body is taken as it is
    body.append(chunk, *got);
  }
  if (body.size() > content_length) body.resize(content_length);

  const std::string expected_host = "127.0.0.1:" + std::to_string(ctx.port);
  if (!host || text::to_lower_ascii(*host) != expected_host) {
    answer(stream, 400, "text/plain", "wrong host");
    return std::nullopt;
  }
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (method == "GET" && path == "/callback") {
    answer(stream, 200, "text/html; charset=utf-8", sign_in_page());
    return std::nullopt;
  }
  if (method == "POST" && path == "/complete") return complete(stream, ctx, origin, body);
  answer(stream, 404, "text/plain", "not found");
  return std::nullopt;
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
    return failed("could not open the browser; open " + url + " yourself");
  }

  const storage::Config config = ports.load_config();
  const auto deadline = ports.now() + kSignInWait;
  if (!(*listener)->set_non_blocking()) return failed("could not listen for the browser");

  const LoopbackContext context{port, state, [&](std::string_view hash) { return ports.verify(config, hash); }};
  Final result;
  while (!result) {
    if (ports.now() > deadline) return SignInOutcome{SignInOutcome::Kind::TimedOut, {}, {}};
    auto connection = (*listener)->accept();
    if (!connection) {
      ports.sleep(kAcceptPoll);
      continue;
    }
    connection->set_blocking_with_read_timeout(kConnectionReadTimeout);
    result = serve_connection(*connection, context);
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

namespace {

class SystemSignInPorts final : public SignInPorts {
 public:
  explicit SystemSignInPorts(const os::Env& env) : env_(env) {}
  std::expected<std::unique_ptr<os::LoopbackListener>, std::string> listen() override { return os::listen_loopback(); }
  std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n) override { return os::random_bytes(n); }
  bool open_url(const std::string& url) override { return os::open_url(url); }
  std::string console_base_url() override { return storage::console_base_url(env_); }
  storage::Config load_config() override { return storage::load_config(env_); }
  std::expected<void, std::string> save_config(const storage::Config& c) override {
    return storage::save_config(c, env_);
  }
  std::expected<void, std::string> save_session(const Session& s) override { return storage::save_session(s, env_); }
  std::expected<Session, std::string> verify(const storage::Config& c, std::string_view hash) override {
    return verify_token_hash(*system_auth_ports(env_), c.supabase_url, c.supabase_anon_key, hash);
  }
  os::SteadyTime now() override { return os::steady_now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  const os::Env& env_;
};

}  // namespace

std::unique_ptr<SignInPorts> system_sign_in_ports(const os::Env& env) { return std::make_unique<SystemSignInPorts>(env); }

SignInOutcome browser_sign_in(const os::Env& env) { return browser_sign_in(*system_sign_in_ports(env)); }

unsigned sign_in_finished_code(const SignInOutcome& outcome, std::string& stderr_line) {
  switch (outcome.kind) {
    case SignInOutcome::Kind::SignedIn: return 1;
    case SignInOutcome::Kind::TimedOut: return 2;
    case SignInOutcome::Kind::Failed: break;
  }
  stderr_line = "sign-in failed: " + outcome.error + "\n";
  return 3;
}

void sign_in_thread_body(const os::Env& env, const std::function<void(unsigned)>& finished) noexcept {
  unsigned code = 3;
  try {
    std::string line;
    code = sign_in_finished_code(browser_sign_in(env), line);
    if (!line.empty()) os::write_stderr(line);
  } catch (const std::exception& e) {
    os::write_stderr(std::string("sign-in failed: ") + e.what() + "\n");
  } catch (...) {
    os::write_stderr("sign-in failed\n");
  }
  try {
    finished(code);
  } catch (...) {
  }
}

}  // namespace velmir::accounts
