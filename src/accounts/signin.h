// Browser sign-in: the web console authenticates the user in their own browser and hands a
// one-time token hash back to a private HTTP server on the loopback interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/clock.h"
#include "os/loopback.h"
#include "os/env.h"
#include "storage/config.h"
#include "storage/session.h"

namespace velmir::accounts {

inline constexpr std::chrono::seconds kSignInWait{600};
inline constexpr std::chrono::milliseconds kAcceptPoll{50};
// From accept to answer, however the bytes trickle in: a client that sends a byte every few
// seconds is answered "bad request" once this runs out.
inline constexpr std::chrono::milliseconds kConnectionDeadline{5000};
// Connections read side by side; more wait in the listener's queue until one is answered.
inline constexpr std::size_t kMaxOpenConnections = 16;
inline constexpr std::size_t kMaxRequestHead = 8192;
inline constexpr std::size_t kMaxRequestBody = 4096;
inline constexpr std::size_t kMaxTokenHash = 512;

struct SignInOutcome {
  enum class Kind { SignedIn, TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::string email;  // SignedIn
  std::string error;  // Failed
};

// What serving one connection needs: our port and state, and the token check.
struct LoopbackContext {
  std::uint16_t port = 0;
  std::string state;
  std::function<std::expected<storage::Session, std::string>(std::string_view token_hash)> verify;
};

// One request as its bytes arrive: the head up to its blank line, then the body up to its
// Content-Length. Malformed as soon as the bytes already rule the request out.
class RequestReader {
 public:
  enum class State { Reading, Complete, Malformed };

  State add(std::string_view bytes);
  // The client closed its side: a short body is taken as it is, a head without its end is
  // malformed.
  State close();
  State state() const { return state_; }

  std::string_view method() const { return method_; }
  std::string_view target() const { return target_; }
  const std::optional<std::string>& host() const { return host_; }
  const std::optional<std::string>& origin() const { return origin_; }
  std::string_view body() const;

 private:
  State parse_head();

  State state_ = State::Reading;
  std::string buffer_;
  std::size_t head_end_ = std::string::npos;  // where the body starts
  std::size_t content_length_ = 0;
  std::string method_, target_;
  std::optional<std::string> host_, origin_;
};

// What a connection is answered, and the token check's result when the request got that far
// (the sign-in then ends). A request still Reading (its client gave up or ran out of time)
// or Malformed is answered "bad request".
struct Served {
  std::string answer;
  std::optional<std::expected<storage::Session, std::string>> final;
};
Served answer_request(const RequestReader& request, const LoopbackContext& context);

// One complete HTTP/1.1 answer with the loopback server's fixed headers.
std::string loopback_answer(int code, std::string_view content_type, std::string_view body);

// The page served at /callback.
std::string_view sign_in_page();

// Equal length and bytes, looking at every byte whatever the earlier ones were.
bool constant_time_equal(std::string_view a, std::string_view b);

// 64 lowercase hex digits of 32 random bytes.
std::string state_from_bytes(const std::vector<std::uint8_t>& bytes);

// Where browser_sign_in meets the system; tests give their own.
class SignInPorts {
 public:
  virtual ~SignInPorts() = default;
  virtual std::expected<std::unique_ptr<os::LoopbackListener>, std::string> listen() = 0;
  virtual std::optional<std::vector<std::uint8_t>> random_bytes(std::size_t n) = 0;
  virtual bool open_url(const std::string& url) = 0;
  virtual std::string console_base_url() = 0;
  virtual storage::Config load_config() = 0;
  virtual std::expected<void, std::string> save_config(const storage::Config& config) = 0;
  virtual std::expected<void, std::string> save_session(const storage::Session& session) = 0;
  virtual std::expected<storage::Session, std::string> verify(const storage::Config& config,
                                                              std::string_view token_hash) = 0;
  virtual os::SteadyTime now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Blocks the calling thread until the browser hands a session over, the token check
// fails, or 600 s pass. Stores configuration and session itself.
SignInOutcome browser_sign_in(SignInPorts& ports);

// The code and the line a failure prints (empty otherwise), for the thread body.
unsigned sign_in_finished_code(const SignInOutcome& outcome, std::string& stderr_line);

}  // namespace velmir::accounts
