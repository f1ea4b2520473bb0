#pragma once
// One GET over a fresh libcurl handle: verified TLS 1.2+, our proxy choice, bounded stalls.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater.hpp"

namespace platform::updater {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string protocols;  // libcurl protocol list allowed for the URL and its redirects, e.g. "https"
  const UpdaterSettings* settings = nullptr;
  const DownloadChunkFn* on_chunk = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;  // only kept for statuses 200 to 299
};

// Fails only on transport errors; any status is an answer.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace platform::updater
