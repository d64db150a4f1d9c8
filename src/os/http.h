// HTTP client of the OS port: WinHTTP on Windows, libcurl elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmir::os {

// Answers larger than this are refused rather than read.
inline constexpr std::size_t kMaxAnswerBytes = 10'485'760;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // https://, or http:// to this computer only (cleartext_allowed)
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;            // sent for POST
  std::chrono::milliseconds timeout{10'000};  // the whole request, connect to last byte
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

struct HttpError {
  std::string text;  // "http status: 503", or a transport failure in plain words
  int status = 0;    // the status for a status failure; 0 for a transport failure
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One request. A status of 400 or more is an error ("http status: " + code); redirects
  // are not followed, so headers such as a bearer token never travel to another host.
  virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
};

// A client with the platform's proxy settings and certificate store; safe to share
// between threads. Fails only when the platform's HTTP stack cannot start.
[[nodiscard]] std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client();

// Whether the host of an address is this computer: "localhost", 127.0.0.0/8 or [::1].
bool loopback_host(std::string_view url);
// Prompts, tokens and passwords cross no network in clear: https:// always, http:// only to
// this computer (the development server, the tests). Both clients refuse anything else
// before they connect.
bool cleartext_allowed(std::string_view url);

// Text of a status failure, shared by both sides and by fakes in tests.
inline HttpError status_error(int status) {
  return HttpError{"http status: " + std::to_string(status), status};
}

// Transport failures, worded for the person reading a status line or calling the helpdesk.
// Both sides map their own codes onto these so that the texts agree.
enum class Transport {
  BadAddress,
  NameNotResolved,
  ProxyFailed,
  CannotConnect,
  TimedOut,
  ConnectionDropped,
  CertificateUntrusted,
  CertificateNameMismatch,
  CertificateExpired,
  SecureChannelFailed,
  InvalidAnswer,
  AnswerTooLarge,
  CleartextRefused,
};

inline HttpError transport_error(Transport kind, const std::string& detail = {}) {
  std::string t;
  switch (kind) {
    case Transport::BadAddress: t = "the address is not an http:// or https:// URL"; break;
    case Transport::NameNotResolved: t = "the server's name could not be found (check the address and the network)"; break;
    case Transport::ProxyFailed: t = "the proxy could not be reached or its configuration script failed"; break;
    case Transport::CannotConnect: t = "could not connect to the server (it is down, or a firewall blocks it)"; break;
    case Transport::TimedOut: t = "the server did not answer in time"; break;
    case Transport::ConnectionDropped: t = "the connection was closed before an answer arrived"; break;
    case Transport::CertificateUntrusted: t = "the server's certificate is not trusted on this computer"; break;
    case Transport::CertificateNameMismatch: t = "the server's certificate is for another name"; break;
    case Transport::CertificateExpired: t = "the server's certificate has expired or is not yet valid"; break;
    case Transport::SecureChannelFailed: t = "a secure connection could not be set up (TLS failed, often a proxy or filter that inspects traffic)"; break;
    case Transport::InvalidAnswer: t = "the server's answer was not valid HTTP"; break;
    case Transport::AnswerTooLarge: t = "the answer is larger than 10485760 bytes"; break;
    case Transport::CleartextRefused: t = "plain http:// is refused for a host other than this computer; use https://"; break;
  }
  if (!detail.empty()) t += " (" + detail + ")";
  return HttpError{std::move(t), 0};
}

}  // namespace velmir::os
