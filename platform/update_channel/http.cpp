/*
 * Performs one bounded HTTP GET with libcurl for the updater. http_get configures a handle and a
 * Transfer that the on_body callback shares. The callback appends the body up to max_body and
 * records in Stop why it aborted the transfer, so http_get can turn libcurl's generic write
 * failure into a specific message. The proxy comes from choose_proxy rather than from libcurl.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/owned.hpp"
#include "proxy.hpp"
#include "url.hpp"

namespace platform {
// These let Owned<CURL> and Owned<curl_slist> free their handles with the matching libcurl
// function.
template <>
struct free_of<CURL> : FreeWith<curl_easy_cleanup> {};
template <>
struct free_of<curl_slist> : FreeWith<curl_slist_free_all> {};
}  // namespace platform

namespace platform::update_channel {
namespace {

// none means the callback never aborted the transfer.
enum class Stop { none, error_status, too_large, out_of_memory };

struct Transfer {
  CURL* handle;
  HttpResponse* response;
  std::uint64_t max_body;
  const DownloadChunkFn* on_chunk;
  // The announced length is reserved only once, on the first chunk.
  bool first = true;
  Stop stop = Stop::none;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Room for n more bytes: the announced length up front, then doubling, never past the maximum.
void make_room(Transfer& t, std::size_t n, curl_off_t length) {
  auto& body = t.response->body;
  const std::uint64_t needed = body.size() + n;
  // An announced 5,000,000 bytes with a 1,000,000 maximum reserves 1,000,000. Later, a capacity of
  // 1000 that needs 1500 grows to max(1500, 2000) = 2000, capped at the maximum.
  if (t.first && length > 0) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, t.max_body)));
  t.first = false;
  if (needed > body.capacity())
    body.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(needed, 2 * body.capacity()), t.max_body)));
}

// Returning less than n ends the transfer at once; no exception may cross libcurl.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // The body of an error answer is dropped at its first chunk; http_get reports only the status.
  if (!is_success(status)) {  // only the status matters
    t->stop = Stop::error_status;
    return 0;
  }
  // The limit is checked before appending, so a body of exactly max_body is accepted.
  if (t->response->body.size() + n > t->max_body) {
    t->stop = Stop::too_large;
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  try {
    make_room(*t, n, length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);  // same type: one memcpy, not a loop
    t->response->body.insert(t->response->body.end(), bytes, bytes + n);
    if (t->on_chunk && *t->on_chunk)
      (*t->on_chunk)(n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  } catch (const std::exception&) {  // bad_alloc, or length_error for a length no vector can hold
    t->stop = Stop::out_of_memory;
    return 0;
  }
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  const UpdaterSettings& s = *request.settings;
  // libcurl reads 0 as "no limit": every request must end.
  if (request.timeout_s <= 0) return fail("update request: no time limit is set");
  // Owned frees the handle and header list on every return path.
  Owned<CURL> easy(curl_easy_init());
  if (!easy) return fail("update request: could not create an HTTP client");
  CURL* h = easy.get();

  const auto scheme = url_scheme(request.url);
  if (!scheme) return fail("update request: invalid URL " + request.url);
  // The proxy is chosen for the request's scheme, from the environment or from the desktop
  // settings.
  const ProxyChoice proxy = choose_proxy(*scheme, process_env, desktop_proxy);

  Owned<curl_slist> headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  HttpResponse response;
  Transfer transfer{h, &response, request.max_body, request.on_chunk};
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // Redirects are held to the same protocols, so an https-only request cannot be redirected to
  // http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // TLS 1.2 is the lowest version accepted.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());  // "" forbids libcurl's own env reading
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, s.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, s.low_speed_time_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_s);
  // An announced length above the maximum ends the request before any of the body is read.
  curl_easy_setopt(
      h, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<std::uint64_t>(request.max_body, std::numeric_limits<curl_off_t>::max())));
  // Without this, libcurl may use signals for its timeouts, which does not go well with other
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger appends for big packages
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  // The status is read even after a failed transfer, so callers can report it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  const std::string where = "update request to " + request.url;
  const std::string limit = std::to_string(request.max_body) + " bytes";
  // A too-large body is caught either by libcurl, from the announced length, or by on_body while
  // reading.
  if (rc == CURLE_FILESIZE_EXCEEDED || transfer.stop == Stop::too_large)
    return fail(where + " failed: the answer is larger than the maximum of " + limit);
  if (transfer.stop == Stop::out_of_memory) return fail(where + " failed: not enough memory for the answer");
  // An abort caused by an error status is not a failure here; the response is returned and the
  // caller judges its status.
  if (rc != CURLE_OK && transfer.stop != Stop::error_status)
    return fail(where + " failed: " + (error[0] ? error : curl_easy_strerror(rc)));
  // Whatever arrived with a non-2xx status is not handed back.
  if (!is_success(response.status)) response.body = {};
  return response;
}

}  // namespace platform::update_channel
