#include <curl/curl.h>

#include <mutex>

#include "os/http.h"

namespace velmir::os {
namespace {

struct Sink {
  std::string body;
  bool too_large = false;
};

extern "C" size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > kMaxAnswerBytes) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

bool http_url(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

HttpError describe(CURLcode code, const Sink& sink, const char* detail) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return transport_error(Transport::BadAddress);
    case CURLE_COULDNT_RESOLVE_HOST:
      return transport_error(Transport::NameNotResolved);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return transport_error(Transport::ProxyFailed);
    case CURLE_COULDNT_CONNECT:
      return transport_error(Transport::CannotConnect);
    case CURLE_OPERATION_TIMEDOUT:
      return transport_error(Transport::TimedOut);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return transport_error(Transport::ConnectionDropped);
    case CURLE_PEER_FAILED_VERIFICATION:
      return transport_error(Transport::CertificateUntrusted, detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return transport_error(Transport::SecureChannelFailed, detail);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
      return transport_error(Transport::InvalidAnswer);
    case CURLE_WRITE_ERROR:
      if (sink.too_large) return transport_error(Transport::AnswerTooLarge);
      [[fallthrough]];
    default:
      return HttpError{detail && *detail ? detail : curl_easy_strerror(code), 0};
  }
}

// One client keeps its connections (and resolved names) between requests, as WinHTTP's
// session does, so a caller that sends many requests opens one connection, not many.
// Requests from several threads share them under the locks below.
class CurlClient final : public HttpClient {
 public:
  CurlClient() : share_(curl_share_init()) {
    if (share_ != nullptr) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
  }
  ~CurlClient() override {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    if (!http_url(request.url)) return std::unexpected(transport_error(Transport::BadAddress));
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(HttpError{"could not start an HTTP request", 0});
    if (share_ != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip: the bodies are small and servers differ.
    headers = curl_slist_append(headers, "Expect:");

    Sink sink;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK) return std::unexpected(describe(code, sink, error));
    if (status >= 400) return std::unexpected(status_error(static_cast<int>(status)));
    return HttpResponse{static_cast<int>(status), std::move(sink.body)};
  }

 private:
  struct Locks {
    std::mutex by_kind[CURL_LOCK_DATA_LAST];
  };
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Locks*>(user)->by_kind[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Locks*>(user)->by_kind[data].unlock();
  }

  Locks locks_;
  CURLSH* share_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client() {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return std::unexpected(std::string("could not start libcurl"));
  return std::make_unique<CurlClient>();
}

}  // namespace velmir::os
