// An HTTP client that records every request and answers from a handler, and a Backend
// wired to it with a token source the test controls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/http.h"
#include "reporting/backend.h"

namespace velmir::testing {

class FakeHttp final : public os::HttpClient {
 public:
  using Handler = std::function<std::expected<os::HttpResponse, os::HttpError>(const os::HttpRequest&)>;

  std::expected<os::HttpResponse, os::HttpError> send(const os::HttpRequest& request) override {
    requests.push_back(request);
    if (handler) return handler(request);
    return os::HttpResponse{200, ""};
  }

  // Requests whose URL ends with `path`.
  std::vector<os::HttpRequest> to(std::string_view path) const {
    std::vector<os::HttpRequest> out;
    for (const auto& r : requests) {
      if (r.url.ends_with(path)) out.push_back(r);
    }
    return out;
  }

  Handler handler;
  std::vector<os::HttpRequest> requests;
};

// A valid evaluation answer naming both policy versions.
inline std::expected<os::HttpResponse, os::HttpError> evaluated(std::string outcome = "allowed") {
  return os::HttpResponse{200, R"({"outcome":")" + outcome +
                                   R"(","tenant_bundle_version":4,"global_snapshot_version":2})"};
}

struct FakeBackend {
  FakeBackend() {
    backend.client = &http;
    backend.api_base = "http://127.0.0.1:9/api//";
    backend.access_token = [this]() -> std::expected<std::string, std::string> {
      if (token_error.empty()) return std::string("tok");
      return std::unexpected(token_error);
    };
  }
  FakeHttp http;
  std::string token_error;  // empty: hand out "tok"
  reporting::Backend backend;
};

}  // namespace velmir::testing
