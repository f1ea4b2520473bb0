#include "updater.hpp"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/page_server.hpp"
#include "platform/threads.hpp"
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
constexpr double PILL_GAP = 10;  // between the top of the main window's frame and the pill

CheckOutcome failed() { return {CheckOutcome::Kind::failed, {}}; }

// A check never ends in a crash nor leaves `checking` set: whatever escapes the channel (a
// package too large for memory, say) is one more failure.
CheckOutcome guarded_check_and_download(const AppHandle& app) {
  try {
    return check_and_download(app);
  } catch (const std::exception&) {
    return failed();
  }
}

void relabel_and_reset_later(const AppHandle& app, UpdaterState& state, const std::string& label) {
  state.set_tray_text(label);
  platform::launch_task(app, [app] { reset_tray_label_later(app); });
}

bool focused(const AppHandle& app, std::string_view label) {
  auto window = app.find_window(label);
  if (!window) return false;
  auto answer = window->query_focused();
  return answer && *answer;
}

bool from_pill(const platform::Window& window) { return window.label() == PILL_LABEL; }

}  // namespace

// --- the ready update and the tray label

void UpdaterState::set_tray_item(platform::MenuItem item) {
  std::lock_guard lock(tray_item_mutex);
  tray_item = std::move(item);
}

// The main thread never takes this lock after set-up, so waiting for it with the lock held is safe.
void UpdaterState::set_tray_text(const std::string& text) {
  std::lock_guard lock(tray_item_mutex);
  if (tray_item) (void)tray_item->set_item_text(text);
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
    // On the main thread: the window is shown and unminimised before show_pill looks at it.
    show_and_navigate(app, std::nullopt);
    show_pill(app, true);
    return;
  }
  platform::launch_task(app, [app] { spawn_check(app, true); });
}

void spawn_check(const AppHandle& app, bool user_initiated) { run_check(app, user_initiated); }

void run_check(const AppHandle& app, bool user_initiated) {
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return;
  // Of two checks that start together exactly one runs; the other changes nothing.
  if (state->checking.exchange(true)) return;
  if (user_initiated) state->set_tray_text(SEARCHING_LABEL);
  const CheckOutcome outcome = guarded_check_and_download(app);
  state->checking.store(false);

  switch (outcome.kind) {
    case CheckOutcome::Kind::failed:
      if (user_initiated) relabel_and_reset_later(app, *state, CHECK_FAILED_LABEL);
      break;
    case CheckOutcome::Kind::up_to_date:
      if (user_initiated) relabel_and_reset_later(app, *state, up_to_date_label(app));
      break;
    case CheckOutcome::Kind::ready:
      state->set_tray_text(ready_label(outcome.version));
      (void)app.post_to_main_thread([app, user_initiated] { show_pill(app, user_initiated); });
      break;
  }
}

CheckOutcome check_and_download(const AppHandle& app) {
  auto* channel = app.lookup_state<platform::UpdateChannel>();
  if (!channel) return failed();
  auto found = channel->check_for_update(app);
  if (!found) return failed();
  if (!*found) return {CheckOutcome::Kind::up_to_date, {}};

  platform::Update update = std::move(**found);
  const std::string version = update.version;
  // The same version again: the ready update stays as it is, dismissed flag included.
  if (auto current = current_pill_info(app); current && current->info.version == version)
    return {CheckOutcome::Kind::ready, version};
  std::string notes = update.notes.value_or("");

  auto bytes = channel->download_update(update);
  if (!bytes) return failed();  // an update ready before stays ready
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return failed();
  {
    std::lock_guard lock(state->ready_mutex);
    state->ready = ReadyUpdate{std::move(update), std::move(*bytes), version, std::move(notes), false};
  }
  return {CheckOutcome::Kind::ready, version};
}

// Looks neither at `checking` nor at the label's current text.
void reset_tray_label_later(const AppHandle& app) {
  platform::sleep_for(app, LABEL_RESET_DELAY);
  if (current_pill_info(app)) return;
  if (auto* state = app.lookup_state<UpdaterState>()) state->set_tray_text(CHECK_UPDATE_LABEL);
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
    case Kind::moved:
      position_pill(app);
      break;
    case Kind::close_requested:
    case Kind::destroyed:
      hide_pill(app);
      break;
    case Kind::focus_lost:
      schedule_blur_hide(app);
      break;
    case Kind::focus_gained:
      if (auto current = current_pill_info(app); current && !current->dismissed) show_pill(app, false);
      break;
    case Kind::scale_factor_changed:
    case Kind::theme_changed:
    case Kind::drag_drop:
      break;
  }
}

void on_pill_window_event(const AppHandle& app, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::focus_lost) schedule_blur_hide(app);
}

void schedule_blur_hide(const AppHandle& app) {
  try {
    platform::start_thread([app] { blur_hide_thread(app); });
  } catch (const std::system_error&) {
    // No thread to spare: the pill stays until the next focus change.
  }
}

void blur_hide_thread(const AppHandle& app) {
  platform::sleep_thread(BLUR_HIDE_DELAY);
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
  if (!from_pill(window)) return std::unexpected(PILL_ONLY);
  auto current = current_pill_info(app);  // a dismissed update is reported like any other
  if (!current) return nullptr;
  return pill_info_json(current->info);
}

platform::CommandAnswer open_update_notes(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return std::unexpected(PILL_ONLY);
  show_and_navigate(app, "/nouveautes");
  return nullptr;
}

platform::CommandAnswer dismiss_update_pill(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return std::unexpected(PILL_ONLY);
  if (auto* state = app.lookup_state<UpdaterState>()) {
    std::lock_guard lock(state->ready_mutex);
    if (state->ready) state->ready->dismissed = true;
  }
  hide_pill(app);
  return nullptr;
}

namespace {

// What the installer gives back when it fails: its text, and the update to put back.
struct FailedInstall {
  std::string error;
  platform::Update update;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

platform::CommandAnswer install_pending_update(const platform::Window& window, const AppHandle& app) {
  if (!from_pill(window)) return std::unexpected(PILL_ONLY);
  auto* state = app.lookup_state<UpdaterState>();
  if (!state) return std::unexpected(NO_UPDATER_STATE);
  std::optional<ReadyUpdate> taken;
  {
    std::lock_guard lock(state->ready_mutex);
    taken = std::exchange(state->ready, std::nullopt);
  }
  if (!taken) return std::unexpected(NO_READY_UPDATE);
  const std::string version = taken->version;
  const std::string notes = taken->notes;

  // The installer may wait for an administrator's password: never on the main thread or a worker.
  auto* channel = app.lookup_state<platform::UpdateChannel>();
  auto installing = platform::run_blocking_task(
      app, [channel, update = std::move(taken->update), bytes = std::move(taken->bytes)]() mutable
      -> std::optional<FailedInstall> {
        platform::Status installed =
            channel ? channel->install_update(update, bytes) : platform::fail("the update channel is not available");
        if (installed) return std::nullopt;
        return FailedInstall{installed.error().message, std::move(update), std::move(bytes)};
      });

  std::optional<FailedInstall> failure;
  try {
    failure = installing.get();
  } catch (const std::exception& e) {  // the task itself failed: the update is lost with it
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the installation task failed"));
  }
  if (!failure) {
    app.restart_app();  // from a task it does not return: the process ends and starts anew
    return nullptr;
  }
  {
    std::lock_guard lock(state->ready_mutex);
    state->ready = ReadyUpdate{std::move(failure->update), std::move(failure->bytes), version, notes, false};
  }
  return std::unexpected(failure->error);
}

}  // namespace tevrin
