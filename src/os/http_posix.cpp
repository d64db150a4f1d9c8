#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "os/http.h"

namespace velmir::os {
namespace {

struct Sink {
  std::string body;
  bool too_large = false;
};

// Called from inside libcurl (C): nothing may escape, so a failed allocation ends the
// transfer with a write error like any other refused chunk.
extern "C" size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > kMaxAnswerBytes) {
    sink->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  try {
    sink->body.append(data, n);
  } catch (...) {
    return 0;
  }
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
    if (!cleartext_allowed(request.url)) return std::unexpected(transport_error(Transport::CleartextRefused));
    // Owned from the start, so that a failure anywhere below (an allocation while the
    // header lines are built) closes the handle and frees the list; the list is declared
    // first so that it outlives the handle that points to it.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (easy == nullptr) return std::unexpected(HttpError{"could not start an HTTP request", 0});
    CURL* curl = easy.get();
    if (share_ != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    const auto add_header = [&](const std::string& line) {
      curl_slist* longer = curl_slist_append(header_list.get(), line.c_str());
      if (longer == nullptr) return false;  // the list given in is left as it was
      (void)header_list.release();
      header_list.reset(longer);
      return true;
    };
    for (const auto& [name, value] : request.headers) {
      if (!add_header(name + ": " + value)) return std::unexpected(HttpError{"could not start an HTTP request", 0});
    }
    // No "Expect: 100-continue" round trip: the bodies are small and servers differ.
    if (!add_header("Expect:")) return std::unexpected(HttpError{"could not start an HTTP request", 0});
    curl_slist* headers = header_list.get();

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

    if (code != CURLE_OK) return std::unexpected(describe(code, sink, error));
    if (status >= 400) return std::unexpected(status_error(static_cast<int>(status)));
    return HttpResponse{static_cast<int>(status), std::move(sink.body)};
  }

 private:
  struct Locks {
    std::mutex by_kind[CURL_LOCK_DATA_LAST];
  };
  // libcurl hands any lock kind, not only the two shared ones; std::mutex::lock only
  // throws on a broken system, and then stopping is all that is left.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<Locks*>(user)->by_kind[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<Locks*>(user)->by_kind[data].unlock();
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
