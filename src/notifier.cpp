#include "notifier.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/log.hpp"
#include "platform/page_server.hpp"
#include "platform/update_channel.hpp"
#include "platform/url.hpp"
#include "tray.hpp"

namespace tevrin {

namespace {

using namespace std::chrono_literals;
using platform::AppHandle;

constexpr auto FIRST_CHECK_DELAY = 6s;
constexpr auto CHECK_INTERVAL = 14400s;  // counted from the end of each check
constexpr auto LABEL_RESET_DELAY = 4s;
constexpr auto BLUR_HIDE_DELAY = 140ms;
// How long a pill asked for from the tray waits for the main window to come back from the window
// manager after an unminimise, and how often it looks.
constexpr auto RESTORE_WAIT = 5s;
constexpr auto RESTORE_LOOK = 50ms;
constexpr double PILL_GAP = 10;  // between the top of the main window's frame and the pill

CheckOutcome failed() { return {CheckOutcome::Kind::failed, {}}; }
CheckOutcome installing() { return {CheckOutcome::Kind::installing, {}}; }

// A check never ends in a crash nor leaves `checking` set: whatever escapes the channel (a
// package too large for memory, say) is one more failure.
CheckOutcome guarded_check_and_download(const AppHandle& app) {
  try {
    return check_and_download(app);
  } catch (const std::exception&) {
    return failed();
  }
}

// Without a task for the reset (no thread to spare) the label stays until the next check.
void reset_later(const AppHandle& app, std::uint64_t replaced_label) {
  try {
    platform::launch_task(app, [app, replaced_label] { reset_tray_label_later(app, replaced_label); });
  } catch (const std::system_error&) {
  }
}

void relabel_and_reset_later(const AppHandle& app, UpdaterState& state, const std::string& label) {
  reset_later(app, state.set_tray_text(label));
}

bool installation_running(UpdaterState& state) {
  std::lock_guard lock(state.ready_mutex);
  return state.installing;
}

bool focused(const AppHandle& app, std::string_view label) {
  auto window = app.find_window(label);
  if (!window) return false;
  auto answer = window->query_focused();
  return answer && *answer;
}

bool main_minimized(const AppHandle& app) {
  auto main = app.find_window("main");
  if (!main) return false;
  auto answer = main->query_minimized();
  return answer && *answer;
}

// Unminimising asks the window manager, which brings the window back a little later: the pill
// follows as soon as it is back, or not at all once the wait is over.
void show_pill_once_restored(const AppHandle& app) {
  const auto give_up = app.monotonic_now() + RESTORE_WAIT;
  while (main_minimized(app)) {
    if (app.monotonic_now() >= give_up) return;
    platform::sleep_for(app, RESTORE_LOOK);
  }
  app.post_to_main_thread([app] { show_pill(app, true); });
}

bool from_pill(const platform::Window& window) { return window.label() == PILL_LABEL; }

const char* outcome_name(CheckOutcome::Kind kind) {
  switch (kind) {
    case CheckOutcome::Kind::failed: return "failed";
    case CheckOutcome::Kind::up_to_date: return "up to date";
    case CheckOutcome::Kind::ready: return "update ready";
    case CheckOutcome::Kind::installing: return "an installation runs";
  }
  return "?";
}

// Whether version text a names a lower version than b; a text that does not parse is not lower.
bool is_older(const std::string& a, const std::string& b) {
  auto lower = platform::parse_semver(a);
  auto higher = platform::parse_semver(b);
  return lower && higher && *lower < *higher;
}

}  // namespace

// --- the ready update and the tray label

void UpdaterState::set_tray_item(platform::MenuItem item) {
  std::lock_guard lock(tray_item_mutex);
  tray_item = std::move(item);
}

// The main thread never takes this lock after set-up, so waiting for it with the lock held is safe.
std::uint64_t UpdaterState::set_tray_text(const std::string& text) {
  std::lock_guard lock(tray_item_mutex);
  if (tray_item) (void)tray_item->set_item_text(text);
  return ++labels_set;
}

void UpdaterState::set_ready_label(const std::string& version, std::uint64_t store) {
  std::lock_guard lock(tray_item_mutex);
  if (store < labelled_store) return;
  labelled_store = store;
  if (tray_item) (void)tray_item->set_item_text(ready_label(version));
  ++labels_set;
}

void UpdaterState::reset_tray_text(std::uint64_t replaced) {
  std::lock_guard lock(tray_item_mutex);
  if (labels_set != replaced) return;
  if (tray_item) (void)tray_item->set_item_text(CHECK_UPDATE_LABEL);
  ++labels_set;
}

std::optional<PillInfoAndFlag> current_pill_info(const AppHandle& app) {
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->ready_mutex);
  if (!state->ready) return std::nullopt;
  return PillInfoAndFlag{{state->ready->version, state->ready->notes}, state->ready->dismissed};
}

std::string up_to_date_label(const AppHandle& app) {
  return "Tevrin " + platform::format_semver(app.app_version()) + " est à jour";
}

std::string ready_label(const std::string& version) { return "Mettre à jour vers " + version + "…"; }

// --- checks

void start_background_checks(const AppHandle& app) {
  platform::sleep_for(app, FIRST_CHECK_DELAY);
  for (;;) {
    run_check(app, false);
    platform::sleep_for(app, CHECK_INTERVAL);
  }
}

void on_tray_update_click(const AppHandle& app) {
  if (current_pill_info(app)) {
    // On the main thread: the window is shown before show_pill looks at it. Unminimised too,
    // unless a window manager has yet to bring it back.
    show_and_navigate(app, std::nullopt);
    show_pill(app, true);
    if (main_minimized(app)) {
      try {
        platform::launch_task(app, [app] { show_pill_once_restored(app); });
      } catch (const std::system_error&) {  // no thread to spare: the next focus gain shows it
      }
    }
    return;
  }
  try {
    platform::launch_task(app, [app] { spawn_check(app, true); });
  } catch (const std::system_error&) {
    // No thread for the check: it fails before it starts, and changes nothing.
  }
}

void spawn_check(const AppHandle& app, bool user_initiated) { run_check(app, user_initiated); }

void run_check(const AppHandle& app, bool user_initiated) {
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return;
  // While an update is being installed there is nothing to check for.
  if (installation_running(*state)) return;
  // Of two checks that start together exactly one runs; the other changes nothing.
  if (state->checking.exchange(true)) return;
  std::uint64_t searching = 0;
  if (user_initiated) searching = state->set_tray_text(SEARCHING_LABEL);
  const CheckOutcome outcome = guarded_check_and_download(app);
  state->checking.store(false);

  switch (outcome.kind) {
    case CheckOutcome::Kind::failed:
      if (user_initiated) relabel_and_reset_later(app, *state, CHECK_FAILED_LABEL);
      break;
    case CheckOutcome::Kind::up_to_date:
      if (user_initiated) relabel_and_reset_later(app, *state, up_to_date_label(app));
      break;
    case CheckOutcome::Kind::installing:
      // Nothing to offer: the searching label goes as after any check.
      if (user_initiated) reset_later(app, searching);
      break;
    case CheckOutcome::Kind::ready:
      state->set_ready_label(outcome.version, outcome.store);
      app.post_to_main_thread([app, user_initiated] { show_pill(app, user_initiated); });
      break;
  }
  // A check leaves no trace when it changes nothing: the debug log says when each one ended.
  platform::log_debug(std::string(user_initiated ? "update check from the tray" : "background update check") +
                      " ended: " + outcome_name(outcome.kind));
}

CheckOutcome check_and_download(const AppHandle& app) {
  auto* channel = app.lookup_state<platform::UpdateChannel>();
  auto* state = app.lookup_state<UpdaterState>();
  if (!channel || !state) return failed();
  auto found = channel->check_for_update(app);
  if (!found) return failed();
  if (!*found) return {CheckOutcome::Kind::up_to_date, {}};

  platform::Update update = std::move(**found);
  const std::string version = update.version;
  {
    std::lock_guard lock(state->ready_mutex);
    // The version being installed is not offered again, nor any other meanwhile.
    if (state->installing) return installing();
    // The same version again: the ready update stays as it is, dismissed flag included.
    if (state->ready && state->ready->version == version)
      return {CheckOutcome::Kind::ready, version, state->ready_stores};
  }
  std::string notes = update.notes.value_or("");

  auto bytes = channel->download_update(update);
  if (!bytes) return failed();  // an update ready before stays ready
  std::lock_guard lock(state->ready_mutex);
  if (state->installing) return installing();  // started during the download: the package goes
  state->ready = ReadyUpdate{std::move(update), std::move(*bytes), version, std::move(notes), false};
  return {CheckOutcome::Kind::ready, version, ++state->ready_stores};
}

// Looks at the label only through its number: a later label, of any kind, stays.
void reset_tray_label_later(const AppHandle& app, std::uint64_t replaced_label) {
  platform::sleep_for(app, LABEL_RESET_DELAY);
  if (current_pill_info(app)) return;
  if (auto* state = app.lookup_state<UpdaterState>()) state->reset_tray_text(replaced_label);
}

// --- the pill window

std::string pill_url(const UpdatePillInfo& info) {
  std::vector<std::pair<std::string, std::string>> query{{"version", info.version}};
  if (!info.notes.empty()) query.emplace_back("notes", info.notes);
  return "update-pill.html?" + platform::form_urlencode(query);
}

void show_pill(const AppHandle& app, bool force) {
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return;
  UpdatePillInfo info;
  {
    std::lock_guard lock(state->ready_mutex);
    if (!state->ready) return;
    if (force) state->ready->dismissed = false;
    else if (state->ready->dismissed) return;
    info = {state->ready->version, state->ready->notes};
  }

  auto main = app.find_window("main");
  if (!main) return;
  auto visible = main->query_visible();
  if (!visible || !*visible) return;
  auto minimized = main->query_minimized();
  if (minimized && *minimized) return;

  const std::string page = pill_url(info);
  if (auto pill = app.find_window(PILL_LABEL)) {
    if (auto url = platform::url_from_text(platform::embedded_page_url(page))) (void)pill->navigate_to(*url);
    position_pill(app);
    (void)pill->show_window();
    // Asked for: Escape works at once. Never on a focus gain of the main window, which would
    // take the focus back and forth.
    if (force) (void)pill->focus_window();
    return;
  }
  auto builder = platform::new_window_builder(app, PILL_LABEL, platform::EmbeddedPage{page});
  builder.title("Mise à jour Tevrin")
      .inner_size(PILL_WIDTH, PILL_HEIGHT)
      .resizable(false)
      .visible(false)
      .transparent(true)
      .decorations(false)
      .always_on_top(true)
      .focused(false)
      .shadow(false)
      .skip_taskbar(true);
  auto pill = std::move(builder).build_window();
  if (!pill) return;
  pill->subscribe_window_events([app](const platform::WindowEvent& event) { on_pill_window_event(app, event); });
  position_pill(app);
  (void)pill->show_window();
  if (force) (void)pill->focus_window();
}

// Centred on the main window's outer frame, PILL_GAP below its top; on a main window narrower than
// the pill, the left edges line up.
void position_pill(const AppHandle& app) {
  auto main = app.find_window("main");
  auto pill = app.find_window(PILL_LABEL);
  if (!main || !pill) return;
  auto position = main->query_outer_position();
  auto size = main->query_outer_size();
  auto scale = main->query_scale_factor();
  if (!position || !size || !scale) return;
  const double s = *scale;
  const double spare = static_cast<double>(size->width) / s - PILL_WIDTH;
  const double x = static_cast<double>(position->x) / s + (spare > 0 ? spare * 0.5 : 0.0);  // NaN gives 0 too
  const double y = static_cast<double>(position->y) / s + PILL_GAP;
  (void)pill->move_window_logical(platform::LogicalPosition{x, y});
}

void hide_pill(const AppHandle& app) {
  if (auto pill = app.find_window(PILL_LABEL)) (void)pill->hide_window();
}

void handle_main_window_event(const AppHandle& app, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::resized:
    case Kind::moved: position_pill(app); break;
    case Kind::close_requested:
    case Kind::destroyed: hide_pill(app); break;
    case Kind::focus_lost: schedule_blur_hide(app); break;
    case Kind::focus_gained:
      if (auto current = current_pill_info(app); current && !current->dismissed) show_pill(app, false);
      break;
    case Kind::scale_factor_changed:
    case Kind::theme_changed:
    case Kind::drag_drop: break;
  }
}

void on_pill_window_event(const AppHandle& app, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::focus_lost) schedule_blur_hide(app);
}

void schedule_blur_hide(const AppHandle& app) {
  try {
    platform::start_thread(app, [app] { blur_hide_thread(app); });
  } catch (const std::system_error&) {
    // No thread to spare: the pill stays until the next focus change.
  }
}

void blur_hide_thread(const AppHandle& app) {
  platform::sleep_thread(app, BLUR_HIDE_DELAY);
  const bool main_focused = focused(app, "main");
  const bool pill_focused = focused(app, PILL_LABEL);
  if (!main_focused && !pill_focused) hide_pill(app);
}

// --- the pill commands

nlohmann::ordered_json pill_info_json(const UpdatePillInfo& info) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["version"] = info.version;
  json["notes"] = info.notes;
  return json;
}

platform::CommandAnswer get_pending_update(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return platform::fail(PILL_ONLY);
  auto current = current_pill_info(app);  // a dismissed update is reported like any other
  if (!current) return nullptr;
  return pill_info_json(current->info);
}

platform::CommandAnswer open_update_notes(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return platform::fail(PILL_ONLY);
  show_and_navigate(app, "/nouveautes");
  return nullptr;
}

platform::CommandAnswer dismiss_update_pill(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return platform::fail(PILL_ONLY);
  if (auto* state = app.lookup_state<UpdaterState>()) {
    std::lock_guard lock(state->ready_mutex);
    if (state->ready) state->ready->dismissed = true;
  }
  hide_pill(app);
  return nullptr;
}

namespace {

// Ends a failed installation: its update is put back, not dismissed, unless a newer one is ready
// by then. The label then names the update put back.
void end_installation(UpdaterState& state, ReadyUpdate back) {
  std::optional<std::pair<std::string, std::uint64_t>> label;
  {
    std::lock_guard lock(state.ready_mutex);
    state.installing = false;
    if (!state.ready || is_older(state.ready->version, back.version)) {
      back.dismissed = false;
      label.emplace(back.version, ++state.ready_stores);
      state.ready = std::move(back);
    }
  }
  if (label) state.set_ready_label(label->first, label->second);
}

}  // namespace

platform::CommandAnswer install_pending_update(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return platform::fail(PILL_ONLY);
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return platform::fail(NO_UPDATER_STATE);
  std::shared_ptr<ReadyUpdate> taken;
  {
    std::lock_guard lock(state->ready_mutex);
    // One installation at a time: a second request starts nothing.
    if (state->installing || !state->ready) return platform::fail(NO_READY_UPDATE);
    taken = std::make_shared<ReadyUpdate>(std::move(*state->ready));
    state->ready.reset();
    state->installing = true;
  }

  // The installer may wait for an administrator's password: never on the main thread or a worker.
  // The blocking work reads the update while this task waits; only then is it put back.
  auto* channel = app.lookup_state<platform::UpdateChannel>();
  std::future<platform::Status> running;
  try {
    running = platform::run_blocking_task(app, [channel, taken]() -> platform::Status {
      return channel ? channel->install_update(taken->update, taken->bytes)
                     : platform::fail("the update channel is not available");
    });
  } catch (const std::system_error& e) {  // no thread for it: nothing ran
    end_installation(*state, std::move(*taken));
    return platform::fail(e.what());
  }

  // A task that ended abnormally failed like an installer that said so: by then it no longer
  // touches the update, which is put back by the same rule.
  platform::Status installed;
  try {
    installed = running.get();
  } catch (const std::exception& e) {
    installed = platform::fail(e.what());
  } catch (...) {
    installed = platform::fail("the installation task failed");
  }
  if (installed) {
    app.restart_app();  // from a task it does not return: the process ends and starts anew
    return nullptr;
  }
  end_installation(*state, std::move(*taken));
  return std::unexpected(installed.error());
}

}  // namespace tevrin
