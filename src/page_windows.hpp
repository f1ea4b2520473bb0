#pragma once
// Page windows that pages open, and where downloads go.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace tevrin {

// Numbers the page windows of this run: page-0, page-1, …
inline std::atomic<std::uint64_t> PAGE_WINDOWS{0};

inline constexpr const char* FALLBACK_DOWNLOAD_NAME = "tevrin-export";

platform::NewWindowResponse new_window_policy(const platform::AppHandle& app, const std::string& window_origin,
                                              const platform::Url& url, platform::WindowFeatures features);
platform::NewWindowResponse open_page_window(const platform::AppHandle& app, platform::WindowFeatures features);
bool download_policy(const platform::Window& webview, platform::DownloadEvent& event);
std::optional<std::filesystem::path> download_target(const platform::AppHandle& app, const platform::Url& url,
                                                     const std::filesystem::path& proposed);

}  // namespace tevrin
