/*
 * Decides what happens when a page opens a window or starts a download. `new_window_policy` keeps
 * blob, data and about URLs, and URLs of the window's own origin, in a new app window built by
 * `open_page_window`; it hands any other URL to `open_outside` and denies it inside the app.
 * `download_policy` moves each starting download into the downloads folder, with the file name
 * that `download_target` picks.
 */
#include "page_windows.hpp"

#include "url_rules.hpp"

namespace tevrin {

platform::NewWindowResponse new_window_policy(const platform::AppHandle& app, const std::string& window_origin,
                                              const platform::Url& url, platform::WindowFeatures features) {
  // The scheme is tested before the origin, so a data or blob URL opens in the app even though its
  // origin never equals the window's.
  const auto scheme = platform::url_scheme(url);
  if (scheme == "blob" || scheme == "data" || scheme == "about" || platform::url_origin(url) == window_origin)
    return open_page_window(app, std::move(features));
  open_outside(app, url);
  return platform::NewWindowResponse::deny();
}

platform::NewWindowResponse open_page_window(const platform::AppHandle& app, platform::WindowFeatures features) {
  auto blank = platform::url_from_text("about:blank");
  if (!blank) return platform::NewWindowResponse::deny();
  // `fetch_add` returns the value it had before the increment, so the first window is labelled
  // page-0 and no two windows of one run share a label.
  const std::uint64_t number = PAGE_WINDOWS.fetch_add(1);
  auto builder = platform::new_window_builder(app, "page-" + std::to_string(number), *blank);
  builder.title("Tevrin").adopt_window_features(std::move(features));
  auto window = with_policy(std::move(builder), app).build_window();
  if (!window) return platform::NewWindowResponse::deny();
  return platform::NewWindowResponse::create(*window);
}

bool download_policy(const platform::Window& webview, platform::DownloadEvent& event) {
  // Only a starting download gets a destination; a finished event passes unchanged.
  if (event.kind == platform::DownloadEvent::Kind::finished) return true;
  auto target = download_target(webview.app(), event.url, event.destination);
  if (!target) return false;
  event.destination = *target;
  return true;
}

std::optional<std::filesystem::path> download_target(const platform::AppHandle& app, const platform::Url& url,
                                                     const std::filesystem::path& proposed) {
  auto folder = app.downloads_folder();
  if (!folder) return std::nullopt;
  // For example, a proposed path ending in "report.csv" keeps that name. An empty proposal, with a
  // URL whose path ends in a slash, falls back to "tevrin-export".
  std::filesystem::path name = proposed.filename();
  if (name.empty()) {
    auto segment = platform::last_path_segment(url);
    name = segment && !segment->empty() ? std::filesystem::path(*segment) : FALLBACK_DOWNLOAD_NAME;
  }
  return *folder / name;
}

}  // namespace tevrin
