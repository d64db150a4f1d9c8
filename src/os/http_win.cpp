#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "os/http.h"
#include "os/wide_win.h"
#include "os/win/winhttp_handles.h"

namespace velmir::os {
namespace {

using win::unique_winhttp_hinternet;

HttpError describe(DWORD code) {
  const std::string detail = "WinHTTP error " + std::to_string(code);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return transport_error(Transport::TimedOut, detail);
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return transport_error(Transport::BadAddress, detail);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return transport_error(Transport::NameNotResolved, detail);
    case ERROR_WINHTTP_CANNOT_CONNECT: return transport_error(Transport::CannotConnect, detail);
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_OPERATION_CANCELLED: return transport_error(Transport::ConnectionDropped, detail);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return transport_error(Transport::InvalidAnswer, detail);
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return transport_error(Transport::CertificateUntrusted, detail);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return transport_error(Transport::CertificateNameMismatch, detail);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return transport_error(Transport::CertificateExpired, detail);
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return transport_error(Transport::SecureChannelFailed, detail);
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case 12178:  // ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR
      return transport_error(Transport::ProxyFailed, detail);
    default: return HttpError{"the request failed (" + detail + ")", 0};
  }
}

std::expected<HttpResponse, HttpError> fail_last() { return std::unexpected(describe(GetLastError())); }

// One request, start to end, with every WinHTTP step bounded by the overall time-out.
std::expected<HttpResponse, HttpError> perform(HINTERNET session, const HttpRequest& r) {
  const auto deadline = std::chrono::steady_clock::now() + r.timeout;
  if (!r.url.starts_with("http://") && !r.url.starts_with("https://")) {
    return std::unexpected(transport_error(Transport::BadAddress));
  }
  if (!cleartext_allowed(r.url)) return std::unexpected(transport_error(Transport::CleartextRefused));
  std::wstring url = wide(r.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return fail_last();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";
  // The fragment never goes to the server.
  if (const auto hash = target.find(L'#'); hash != std::wstring::npos) target.resize(hash);

  const unique_winhttp_hinternet connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connection) return fail_last();
  const std::wstring method = wide(r.method);
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  const unique_winhttp_hinternet request(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(),
                                                            nullptr, WINHTTP_NO_REFERER,
                                                            WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return fail_last();

  const int ms = static_cast<int>(r.timeout.count());
  WinHttpSetTimeouts(request.get(), ms, ms, ms, ms);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));

  std::wstring headers;
  for (const auto& [name, value] : r.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail_last();
  }
  const DWORD length = static_cast<DWORD>(r.body.size());
  void* body = r.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(r.body.data());
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0)) {
    return fail_last();
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail_last();

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail_last();
  }
  if (status >= 400) return std::unexpected(status_error(static_cast<int>(status)));

  HttpResponse response;
  response.status = static_cast<int>(status);
  char chunk[16384];
  for (;;) {
    // An answer that trickles in keeps every read short: the deadline ends it here.
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(transport_error(Transport::TimedOut));
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), chunk, sizeof(chunk), &got)) return fail_last();
    if (got == 0) break;
    if (response.body.size() + got > kMaxAnswerBytes) {
      return std::unexpected(transport_error(Transport::AnswerTooLarge));
    }
    response.body.append(chunk, got);
  }
  return response;
}

// WinHTTP bounds each step (resolve, connect, send, receive) but not their sum, so a
// request runs on the client's worker thread and the caller stops waiting at the deadline.
// One worker per client, for all its requests: kept-alive connections are then always used
// from the thread that opened them (with a new thread per request, Wine's WinHTTP at times
// holds back a request body on a reused connection until the caller gives up). A worker
// busy with a request its caller gave up on finishes it within WinHTTP's step time-outs;
// requests whose callers gave up before they started are skipped.
struct Job {
  HttpRequest request;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  std::expected<HttpResponse, HttpError> result = std::unexpected(HttpError{});
};

class Worker : public std::enable_shared_from_this<Worker> {
 public:
  explicit Worker(std::shared_ptr<unique_winhttp_hinternet> session) : session_(std::move(session)) {}

  // False when no thread can be started; the caller then performs the request itself.
  bool post(std::shared_ptr<Job> job) {
    std::lock_guard lock(m_);
    if (!started_) {
      try {
        std::thread([self = shared_from_this()]() noexcept { self->run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    queue_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }

  // The client is gone: the thread ends once its queue is empty.
  void stop() {
    std::lock_guard lock(m_);
    stopping_ = true;
    cv_.notify_one();
  }

  HINTERNET session() const { return session_->get(); }

 private:
  void run() noexcept {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      {
        std::lock_guard lock(job->m);
        if (job->abandoned) continue;
      }
      std::expected<HttpResponse, HttpError> result = std::unexpected(HttpError{"the request failed", 0});
      try {
        result = perform(session_->get(), job->request);
      } catch (...) {
      }
      {
        std::lock_guard lock(job->m);
        job->result = std::move(result);
        job->done = true;
      }
      job->cv.notify_all();
    }
  }

  std::shared_ptr<unique_winhttp_hinternet> session_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool started_ = false;
  bool stopping_ = false;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::shared_ptr<unique_winhttp_hinternet> session)
      : session_(session), worker_(std::make_shared<Worker>(std::move(session))) {}
  ~WinHttpClient() override { worker_->stop(); }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    auto job = std::make_shared<Job>();
    job->request = request;
    std::shared_ptr<Worker> worker;
    {
      std::lock_guard lock(worker_mutex_);
      worker = worker_;
    }
    if (!worker->post(job)) return perform(worker->session(), request);
    std::unique_lock lock(job->m);
    if (!job->cv.wait_for(lock, request.timeout, [&] { return job->done; })) {
      job->abandoned = true;
      lock.unlock();
      // That worker may stay in the request for a while yet (a server that trickles its
      // headers keeps every WinHTTP step alive): later requests get a worker of their own
      // instead of waiting behind it, so each costs at most its own deadline.
      std::lock_guard guard(worker_mutex_);
      if (worker_ == worker) {
        worker_->stop();
        worker_ = std::make_shared<Worker>(session_);
      }
      return std::unexpected(transport_error(Transport::TimedOut));
    }
    return std::move(job->result);
  }

 private:
  std::shared_ptr<unique_winhttp_hinternet> session_;
  std::mutex worker_mutex_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client() {
  // The automatic proxy type follows the system's and the user's proxy settings, PAC
  // scripts included (Windows 8.1 and later); older systems get the default proxy.
  unique_winhttp_hinternet session(WinHttpOpen(L"Velmir", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(WinHttpOpen(L"Velmir", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) {
    return std::unexpected("could not start WinHTTP: " + describe(GetLastError()).text);
  }
  return std::make_unique<WinHttpClient>(std::make_shared<unique_winhttp_hinternet>(std::move(session)));
}

}  // namespace velmir::os
