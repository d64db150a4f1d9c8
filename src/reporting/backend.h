// The reporter thread's link to the backend: one HTTP client (so its connection is reused
// for every call), the API base, where bearer tokens come from, and the per-request limit.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "os/http.h"

namespace velmir::reporting {

// Hands out a bearer token, or the text that says why none can be had (then nothing may
// be sent). In the agent this is current_access_token on the process's AuthState.
using TokenSource = std::function<std::expected<std::string, std::string>()>;

// A bearer token with the account it belongs to, for calls that carry a report.
struct BoundToken {
  std::string token;
  std::string user_id;  // empty for a session stored before ids were kept
  std::string email;
};
using BoundTokenSource = std::function<std::expected<BoundToken, std::string>()>;

// Whether a report bound to `account` may go out with `token` (one bound to no account
// may go with any).
bool may_carry(const BoundToken& token, std::string_view account);

struct Backend {
  os::HttpClient* client = nullptr;
  std::string api_base;
  TokenSource access_token;
  // When set, reports take their token here and go out only under their own account.
  BoundTokenSource bound_token;
  std::chrono::milliseconds timeout{10'000};
};

// The base without its trailing "/"s, followed by `path`.
std::string endpoint_url(std::string_view api_base, std::string_view path);

// One authorised call: "Authorization: Bearer <token>", a JSON body for POST, and the
// report's id as "Idempotency-Key" when one is given.
[[nodiscard]] std::expected<os::HttpResponse, os::HttpError> call_backend(const Backend& backend,
                                                            std::string_view method,
                                                            std::string_view path,
                                                            const std::string& token,
                                                            std::string body = {},
                                                            std::string_view idempotency_key = {});

}  // namespace velmir::reporting
