/*
 * Declares the state shared by the background checker, the tray and the pill. One optional ready
 * update is guarded by ready_mutex, the tray item by its own mutex, and an atomic flag marks a
 * check in progress. The two locks are taken separately, never one inside the other, in the shown
 * code.
 */
#pragma once
// The update notifier: the ready update, the tray label of "check-update", the pill and its commands.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/tray.hpp"
#include "platform/updater.hpp"

namespace tevrin {

// The idle label, used when setup_tray creates the item and restored after a check's temporary
// text.
inline constexpr const char* CHECK_UPDATE_LABEL = "Vérifier les mises à jour";

// A downloaded package held in memory until installed; version and notes are copied out so the
// pill can read them without touching update.
struct ReadyUpdate {
  platform::Update update;
  std::vector<std::uint8_t> bytes;
  std::string version;
  std::string notes;
  // Set when the pill is dismissed; only a forced show clears it, and a new version replaces it
  // with false.
  bool dismissed = false;
};

struct UpdatePillInfo {
  std::string version;
  std::string notes;
};

struct UpdaterState {
  std::mutex ready_mutex;
  std::optional<ReadyUpdate> ready;
  std::mutex tray_item_mutex;
  std::optional<platform::MenuItem> tray_item;
  // Flipped with exchange by run_check so that only one check runs at a time.
  std::atomic<bool> checking{false};

  UpdaterState() = default;
  // Mutexes and atomics cannot move, so this leaves the new state default-initialised: no ready
  // update, no item, not checking.
  UpdaterState(UpdaterState&&) noexcept {}

  void set_tray_item(platform::MenuItem item);
  // Does nothing until set_tray_item has been called.
  void set_tray_text(const std::string& text);
};

void start_background_checks(const platform::AppHandle& app);
void on_tray_update_click(const platform::AppHandle& app);
void handle_main_window_event(const platform::AppHandle& app, const platform::WindowEvent& event);

// The pill commands, answered through the dispatcher.
platform::CommandAnswer open_update_notes(const platform::Window& window, const platform::AppHandle& app);
platform::CommandAnswer get_pending_update(const platform::Window& window, const platform::AppHandle& app);
platform::CommandAnswer dismiss_update_pill(const platform::Window& window, const platform::AppHandle& app);
platform::CommandAnswer install_pending_update(const platform::Window& window, const platform::AppHandle& app);

}  // namespace tevrin
