/*
 * Performs one GET with libcurl. http_get sets up a handle with the proxy from choose_proxy and
 * the caller's protocol list. on_body, reached through the Transfer it shares with the handle,
 * collects the body of a successful response and reports each chunk to the caller's callback. A
 * non-2xx status comes back as an answer with an empty body; only transport failures are errors.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "proxy.hpp"
#include "url.hpp"

namespace platform::updater {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Pre-sizing from Content-Length keeps the peak near the package size; a lying header costs at most this.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;

// State for on_body, valid only during curl_easy_perform: the handle to query, the response being
// filled and whether the first accepted chunk has been seen.
struct Transfer {
  CURL* handle;
  HttpResponse* response;
  const DownloadChunkFn* on_chunk;
  bool first = true;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // Returning the full count tells libcurl the data was taken, so an error body is dropped without
  // aborting the transfer.
  if (!is_success(status)) return n;  // error bodies are not kept
  curl_off_t length = -1;
  curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t->first) {
    t->first = false;
    // The body is reserved once, at most 1 GiB: an announced 50 MB reserves 50 MB, an announced 5
    // GB only 1 GiB, and the vector grows past that as needed.
    if (length > 0) t->response->body.reserve(static_cast<size_t>(std::min(length, kMaxReserve)));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);  // same type: one memcpy, not a loop
  t->response->body.insert(t->response->body.end(), bytes, bytes + n);
  if (t->on_chunk && *t->on_chunk)
    (*t->on_chunk)(n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  const UpdaterSettings& s = *request.settings;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("update request: could not create an HTTP client");
  CURL* h = easy.get();

  const auto scheme = url_scheme(request.url);
  if (!scheme) return fail("update request: invalid URL " + request.url);
  const ProxyChoice proxy = choose_proxy(*scheme, process_env, desktop_proxy);

  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  HttpResponse response;
  Transfer transfer{h, &response, request.on_chunk};
  // Zeroed so that error[0] tells whether libcurl wrote a message.
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl check that the certificate names the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());  // "" forbids libcurl's own env reading
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, s.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, s.low_speed_time_s);
  // Timeouts and name lookups then use no signals, which libcurl needs in a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger appends for big packages
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK)
    return fail("update request to " + request.url + " failed: " + (error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (!is_success(response.status)) response.body.clear();
  return response;
}

}  // namespace platform::updater
