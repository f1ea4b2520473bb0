#pragma once
// One GET over a fresh libcurl handle: verified TLS 1.2+, our proxy choice, bounded in size and time.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/update_channel/network.hpp"

namespace platform::update_channel {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string protocols;  // libcurl protocol list allowed for the URL and its redirects, e.g. "https"
  const UpdaterSettings* settings = nullptr;
  std::uint64_t max_body = 0;  // a longer body, announced or not, fails the request
  long timeout_s = 0;          // the whole request, connection included
  const DownloadChunkFn* on_chunk = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;  // only read for statuses 200 to 299; never grown past max_body
};

// Fails on transport errors, on a body above max_body, on running out of memory and at the time
// limit; any status is an answer.
Result<HttpResponse> http_get(const HttpRequest& request);

}  // namespace platform::update_channel
