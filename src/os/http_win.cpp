#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/http.h"
#include "os/wide_win.h"

namespace velmir::os {
namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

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
  if (!r.url.starts_with("http://") && !r.url.starts_with("https://")) {
    return std::unexpected(transport_error(Transport::BadAddress));
  }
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

  InternetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (connection.h == nullptr) return fail_last();
  const std::wstring method = wide(r.method);
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  InternetHandle request(WinHttpOpenRequest(connection.h, method.c_str(), target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (request.h == nullptr) return fail_last();

  const int ms = static_cast<int>(r.timeout.count());
  WinHttpSetTimeouts(request.h, ms, ms, ms, ms);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));

  std::wstring headers;
  for (const auto& [name, value] : r.headers) headers += wide(name) + L": " + wide(value) + L"\r\n";
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(request.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail_last();
  }
  const DWORD length = static_cast<DWORD>(r.body.size());
  void* body = r.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(r.body.data());
  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, length, length, 0)) {
    return fail_last();
  }
  if (!WinHttpReceiveResponse(request.h, nullptr)) return fail_last();

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail_last();
  }
  if (status >= 400) return std::unexpected(status_error(static_cast<int>(status)));

  HttpResponse response;
  response.status = static_cast<int>(status);
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.h, chunk, sizeof(chunk), &got)) return fail_last();
    if (got == 0) break;
    if (response.body.size() + got > kMaxAnswerBytes) {
      return std::unexpected(transport_error(Transport::AnswerTooLarge));
    }
    response.body.append(chunk, got);
  }
  return response;
}

// WinHTTP bounds each step (resolve, connect, send, receive) but not their sum, so the
// request runs on a worker and the caller stops waiting at the deadline. The worker owns
// its handles and ends by itself once WinHTTP's own step time-outs run out.
struct Job {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::expected<HttpResponse, HttpError> result = std::unexpected(HttpError{});
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::shared_ptr<InternetHandle> session) : session_(std::move(session)) {}

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    auto job = std::make_shared<Job>();
    try {
      std::thread([session = session_, job, request]() noexcept {
        try {
          auto result = perform(session->h, request);
          std::lock_guard lock(job->m);
          job->result = std::move(result);
          job->done = true;
        } catch (...) {
          std::lock_guard lock(job->m);
          job->result = std::unexpected(HttpError{"the request failed", 0});
          job->done = true;
        }
        job->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return perform(session_->h, request);
    }
    std::unique_lock lock(job->m);
    if (!job->cv.wait_for(lock, request.timeout, [&] { return job->done; })) {
      return std::unexpected(transport_error(Transport::TimedOut));
    }
    return std::move(job->result);
  }

 private:
  std::shared_ptr<InternetHandle> session_;
};

}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client() {
  // The automatic proxy type follows the system's and the user's proxy settings, PAC
  // scripts included (Windows 8.1 and later); older systems get the default proxy.
  HINTERNET h = WinHttpOpen(L"Velmir", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (h == nullptr) {
    h = WinHttpOpen(L"Velmir", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (h == nullptr) {
    return std::unexpected("could not start WinHTTP: " + describe(GetLastError()).text);
  }
  return std::make_unique<WinHttpClient>(std::make_shared<InternetHandle>(h));
}

}  // namespace velmir::os
