/*
 * Checks for updates and downloads them over the network. make_updater requires at least one
 * endpoint and https on every one. check_for_update asks the endpoints in order until one gives a
 * usable answer, then picks a release for this platform. download_update fetches the package and
 * verifies its minisign signature before returning the bytes.
 */
#include "platform/update_channel/network.hpp"

#include "http.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "url.hpp"

namespace platform {
namespace {

// Platform keys of this build, most specific first: "<os>-<arch>-<bundle type>", then "<os>-<arch>".
std::vector<std::string> platform_keys(const UpdateTarget& t) { return {bundle_platform_key(t), t.os + "-" + t.arch}; }

}  // namespace

// An endpoint's scheme is checked here, before any request is made, so a bad configuration fails
// at once.
Result<Updater> make_updater(UpdaterSettings settings, Semver current_version) {
  if (settings.endpoints.empty()) return fail("updater: no update endpoint is configured");
  for (const auto& endpoint : settings.endpoints)
    if (update_channel::url_scheme(endpoint) != "https")
      return fail("updater: update endpoint is not https: " + endpoint);
  return Updater{std::move(settings), std::move(current_version)};
}

// Transport failures, non-2xx statuses and unparseable manifests move on to the next endpoint and
// are remembered. A 204, a parsed manifest, or an error in URL expansion or release choice ends
// the search.
Result<std::optional<Update>> check_for_update(const Updater& u) {
  std::optional<Error> last_failure;
  for (const auto& endpoint : u.settings.endpoints) {
    auto url = update_channel::expand_endpoint(endpoint, u.current_version, u.settings.target);
    if (!url) return std::unexpected(url.error());
    // Placeholders could have moved the scheme; the https rule holds for the URL actually asked.
    if (update_channel::url_scheme(*url) != "https") return fail("updater: update endpoint is not https: " + *url);

    auto response = update_channel::http_get({.url = *url,
                                              .accept = "application/json",
                                              .protocols = "https",
                                              .settings = &u.settings,
                                              .max_body = u.settings.max_manifest_bytes,
                                              .timeout_s = u.settings.manifest_timeout_s});
    if (!response) {
      last_failure = response.error();
      continue;
    }
    // 204 No Content means the server has no update for this version.
    if (response->status == 204) return std::optional<Update>{};
    if (response->status < 200 || response->status > 299) {
      last_failure = Error{"update endpoint " + *url + " answered status " + std::to_string(response->status)};
      continue;
    }
    std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    auto manifest = update_channel::parse_manifest(body);
    if (!manifest) {
      last_failure = Error{manifest.error().message + " (" + *url + ")"};
      continue;
    }
    auto release = update_channel::choose_release(*manifest, u.current_version, platform_keys(u.settings.target));
    if (!release) return std::unexpected(release.error());
    // A manifest with no suitable release means no update; later endpoints are not asked.
    if (!*release) return std::optional<Update>{};
    return std::optional<Update>(Update{
        .version = format_semver((*release)->version),
        .current_version = u.current_version,
        .notes = manifest->notes,
        .pub_date = manifest->pub_date,
        .download_url = (*release)->package.url,
        .signature = (*release)->package.signature,
        .settings = u.settings,
    });
  }
  // Only the last endpoint's failure is reported.
  if (last_failure) return std::unexpected(*last_failure);
  // This is only reached when the loop asked no endpoint at all.
  return fail("updater: no valid release manifest was fetched");
}

Result<std::vector<std::uint8_t>> download_update(const Update& update, const DownloadChunkFn& on_chunk,
                                                  const DownloadEndFn& on_end) {
  // The version is parsed first, so an unusable version fails before anything is downloaded.
  auto version = parse_semver(update.version);
  if (!version) return std::unexpected(version.error());
  // The signature, not the transport, vouches for the package; http is allowed for it.
  auto response = update_channel::http_get({.url = update.download_url,
                                            .accept = "application/octet-stream",
                                            .protocols = "http,https",
                                            .settings = &update.settings,
                                            .max_body = update.settings.max_package_bytes,
                                            .timeout_s = update.settings.package_timeout_s,
                                            .on_chunk = &on_chunk});
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return fail("update download from " + update.download_url + " answered status " + std::to_string(response->status));
  // on_end runs once the whole body has arrived, before the signature is checked.
  if (on_end) on_end();
  // The signature is checked against the update's version as well as the bytes.
  auto verified = update_channel::verify_minisign(update.settings.pubkey, update.signature, response->body, *version);
  if (!verified) return std::unexpected(verified.error());
  return std::move(response->body);
}

}  // namespace platform
