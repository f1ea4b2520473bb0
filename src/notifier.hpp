#pragma once
// The update notifier: the checks and the ready update, the tray label of "check-update", the
// update pill and its commands.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/tray.hpp"
#include "platform/update_channel.hpp"

namespace tevrin {

inline constexpr const char* CHECK_UPDATE_LABEL = "Vérifier les mises à jour";
inline constexpr const char* SEARCHING_LABEL = "Recherche de mise à jour…";
inline constexpr const char* CHECK_FAILED_LABEL = "Vérification impossible";

// A downloaded, verified update waiting for installation.
struct ReadyUpdate {
  platform::Update update;
  std::vector<std::uint8_t> bytes;
  std::string version;
  std::string notes;  // empty when the release has none
  bool dismissed = false;
};

// What the pill is told about the ready update.
struct UpdatePillInfo {
  std::string version;
  std::string notes;
};

// The ready update's pill info with its dismissed flag beside it (never part of the JSON form).
struct PillInfoAndFlag {
  UpdatePillInfo info;
  bool dismissed = false;
};

// Managed state. The two mutexes are never held together by one thread.
struct UpdaterState {
  std::mutex ready_mutex;
  std::optional<ReadyUpdate> ready;
  std::uint64_t ready_stores = 0;  // how many updates were stored in `ready`, numbering them
  bool installing = false;         // an installation runs: checks store nothing meanwhile

  std::mutex tray_item_mutex;
  std::optional<platform::MenuItem> tray_item;
  std::uint64_t labels_set = 0;      // numbers the labels, for the reset
  std::uint64_t labelled_store = 0;  // the store whose ready label was set last

  std::atomic<bool> checking{false};

  UpdaterState() = default;
  UpdaterState(const UpdaterState&) = delete;
  UpdaterState& operator=(const UpdaterState&) = delete;

  void set_tray_item(platform::MenuItem item);
  // Relabels the stored item and returns once the main thread has done so, the lock held
  // meanwhile. Gives the label's number.
  std::uint64_t set_tray_text(const std::string& text);
  // The ready label of the update stored as number `store`; dropped when the label of a later
  // store was set already, so that the label names the update that the slot holds.
  void set_ready_label(const std::string& version, std::uint64_t store);
  // Gives the initial label back, unless a label was set after label number `replaced`.
  void reset_tray_text(std::uint64_t replaced);
};

// --- checks and the tray label

struct CheckOutcome {
  // installing: an installation started meanwhile, and the check keeps nothing.
  enum class Kind { failed, up_to_date, ready, installing };
  Kind kind;
  std::string version;      // ready: the version of the ready update
  std::uint64_t store = 0;  // ready: which store put it in the slot
};

std::optional<PillInfoAndFlag> current_pill_info(const platform::AppHandle& app);
std::string up_to_date_label(const platform::AppHandle& app);
std::string ready_label(const std::string& version);

// The background loop: 6 s after set-up, then 14400 s after the end of each check. Never returns.
[[noreturn]] void start_background_checks(const platform::AppHandle& app);
void on_tray_update_click(const platform::AppHandle& app);
void spawn_check(const platform::AppHandle& app, bool user_initiated);
void run_check(const platform::AppHandle& app, bool user_initiated);
CheckOutcome check_and_download(const platform::AppHandle& app);
// 4 s later, gives the initial label back unless an update is ready or a later label was set.
void reset_tray_label_later(const platform::AppHandle& app, std::uint64_t replaced_label);

// --- the pill window

inline constexpr const char* PILL_LABEL = "update-pill";
inline constexpr double PILL_WIDTH = 480;
inline constexpr double PILL_HEIGHT = 66;

std::string pill_url(const UpdatePillInfo& info);
// Forced (the user asked for it from the tray), it also clears the dismissed flag and gives the
// pill the focus.
void show_pill(const platform::AppHandle& app, bool force);
void position_pill(const platform::AppHandle& app);
void hide_pill(const platform::AppHandle& app);
void handle_main_window_event(const platform::AppHandle& app, const platform::WindowEvent& event);
void on_pill_window_event(const platform::AppHandle& app, const platform::WindowEvent& event);
void schedule_blur_hide(const platform::AppHandle& app);
void blur_hide_thread(const platform::AppHandle& app);

// --- the pill commands, answered through the dispatcher

inline constexpr const char* PILL_ONLY = "Commande réservée à la pastille locale de mise à jour.";
inline constexpr const char* NO_UPDATER_STATE = "État de mise à jour indisponible.";
inline constexpr const char* NO_READY_UPDATE = "Aucune mise à jour prête.";

// The compact JSON form: {"version":…,"notes":…}.
nlohmann::ordered_json pill_info_json(const UpdatePillInfo& info);

platform::CommandAnswer open_update_notes(const platform::Window& window, const platform::AppHandle& app);
platform::CommandAnswer get_pending_update(const platform::Window& window, const platform::AppHandle& app);
platform::CommandAnswer dismiss_update_pill(const platform::Window& window, const platform::AppHandle& app);
// Answers only on failure: on success the application restarts.
platform::CommandAnswer install_pending_update(const platform::Window& window, const platform::AppHandle& app);

}  // namespace tevrin
