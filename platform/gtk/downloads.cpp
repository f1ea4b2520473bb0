// Downloads of a window's web view: the proposed destination, the window's download hook, and the
// finish reported to the same hook.
#include <exception>
#include <system_error>

#include "platform/glib_ptr.hpp"
#include "platform/log.hpp"
#include "web_window.hpp"

namespace platform::gtk {

namespace {

// Key under which each download keeps its DownloadState, and also the web context's mark that
// connect_downloads has already run.
constexpr const char* STATE_KEY = "platform-download";

// Shared by one download's three signal handlers. path stays empty until a destination is set, so
// a cancelled download reports none; reported lets the finish event reach the hook once.
struct DownloadState {
  std::shared_ptr<WebWindow> window;
  Url url;
  std::optional<std::filesystem::path> path;
  bool failed = false;
  bool reported = false;
};

// Without a hook the download proceeds; a hook that throws counts as a refusal, which at the
// requested stage cancels the download.
bool ask_hook(DownloadState& state, DownloadEvent& event) {
  const DownloadHook& hook = state.window->spec().download_hook;
  if (!hook) return true;
  try {
    return hook(Window(state.window), event);
  } catch (const std::exception& e) {
    log_error("download hook of `" + state.window->label() + "` failed: " + e.what());
    return false;
  }
}

// Falls back to the working directory when the runtime names no downloads folder; if that fails
// too, the error is dropped and the path is empty.
std::filesystem::path downloads_folder_of(const WebWindow& window) {
  if (auto folder = window.runtime()->downloads_folder()) return *folder;
  std::error_code error;
  return std::filesystem::current_path(error);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto& state = data_as<DownloadState>(data);
  // symlink_status makes a dangling link count as taken; an entry whose status cannot be read
  // counts as free.
  const auto proposed = unique_download_path(
      downloads_folder_of(*state.window), suggested ? suggested : "", [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
      });
  DownloadEvent event{.kind = DownloadEvent::Kind::requested, .url = state.url, .destination = proposed};
  // The hook may rewrite or clear the destination; a cleared one or a refusal cancels. TRUE marks
  // the signal handled either way.
  if (!ask_hook(state, event) || event.destination.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  std::error_code error;
  // Creates the folders a hook-chosen path needs; a failure is ignored here.
  std::filesystem::create_directories(event.destination.parent_path(), error);
  webkit_download_set_destination(download, event.destination.c_str());
  state.path = event.destination;
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { data_as<DownloadState>(data).failed = true; }

// The engine reports "finished" also after "failed" and after a cancel.
void on_finished(WebKitDownload*, gpointer data) {
  auto& state = data_as<DownloadState>(data);
  if (state.reported) return;
  state.reported = true;
  DownloadEvent event{
      .kind = DownloadEvent::Kind::finished, .url = state.url, .path = state.path, .success = !state.failed};
  (void)ask_hook(state, event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebWindow* owner = web_window_of(webkit_download_get_web_view(download));
  if (!owner) return;  // not one of the windows' downloads
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  auto url = url_from_text(uri ? uri : "");
  if (!url) {
    webkit_download_cancel(download);
    return;
  }
  // Kept with the download: its signals get it as a plain pointer.
  keep_with(download, STATE_KEY, DownloadState{.window = owner->shared_from_this(), .url = std::move(*url)});
  auto* state = kept_with<DownloadState>(download, STATE_KEY);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

// Only the last name component is kept, so a suggestion with folders stays inside the folder. The
// split is at the first dot: with "report.tar.gz" taken, the candidates are "report (1).tar.gz",
// then "report (2).tar.gz".
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& suggested,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
  const std::string name = std::filesystem::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") return folder / "";
  const auto dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string rest = dot == std::string::npos ? "" : name.substr(dot);
  std::filesystem::path candidate = folder / name;
  for (unsigned n = 1; exists(candidate); ++n) candidate = folder / (stem + " (" + std::to_string(n) + ")" + rest);
  return candidate;
}

void connect_downloads(WebKitWebContext* context) {
  // The mark on the context makes repeated calls connect the handler once.
  if (g_object_get_data(G_OBJECT(context), STATE_KEY)) return;
  g_object_set_data(G_OBJECT(context), STATE_KEY, GINT_TO_POINTER(1));
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace platform::gtk
