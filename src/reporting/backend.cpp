/*
 * Turns a call into one HTTP request on the backend's shared client: the URL is the trimmed base
 * plus the path, the bearer token and any idempotency key go in headers, and only POST carries a
 * body. A report bound to an account goes out only with a token whose id or email matches that
 * account.
 */
#include "reporting/backend.h"

namespace velmir::reporting {

bool may_carry(const BoundToken& token, std::string_view account) {
  if (account.empty()) return true;
  return (!token.user_id.empty() && account == token.user_id) || (!token.email.empty() && account == token.email);
}

std::string endpoint_url(std::string_view api_base, std::string_view path) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  return std::string(api_base) + std::string(path);
}

std::expected<os::HttpResponse, os::HttpError> call_backend(const Backend& backend,
                                                            std::string_view method,
                                                            std::string_view path,
                                                            const std::string& token,
                                                            std::string body,
                                                            std::string_view idempotency_key) {
  os::HttpRequest request;
  request.method = std::string(method);
  request.url = endpoint_url(backend.api_base, path);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  if (!idempotency_key.empty()) request.headers.emplace_back("Idempotency-Key", std::string(idempotency_key));
  if (method == "POST") {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = std::move(body);
  }
  request.timeout = backend.timeout;
  return backend.client->send(request);
}

}  // namespace velmir::reporting
