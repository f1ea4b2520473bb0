// "window": read-only queries of a window (the calling one, or the one named by `label`), of the
// screens it is on, and the internal maximise toggle.
#include "commands.hpp"

namespace platform::commands {

namespace {

nlohmann::json position(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

nlohmann::json monitor(const Monitor& m) {
  return {{"name", m.name},
          {"position", position(m.position)},
          {"size", size(m.size)},
          {"workArea", {{"position", position(m.work_position)}, {"size", size(m.work_size)}}},
          {"scaleFactor", m.scale_factor}};
}

// Null when the backend gave no index or the index lies past the list of monitors.
nlohmann::json monitor_at(const Screens& screens, std::optional<std::size_t> index) {
  if (!index || *index >= screens.monitors.size()) return nullptr;
  return monitor(screens.monitors[*index]);
}

Result<Window> target_window(const Call& call) {
  auto label = optional_text_arg(call, "label", 256);
  if (!label) return std::unexpected(label.error());
  // With no `label`, the window the call came from is the target.
  const std::string wanted = label->value_or(call.window);
  if (auto window = call.app.find_window(wanted)) return *window;
  return fail("window not found: " + wanted);
}

// A command that answers one reading of the window's facts.
// `Read` is a captureless lambda: made anew inside the command.
template <class Read>
Body fact(Read) {
  // Read is used only for its type: Read{} builds it anew, which only captureless lambdas allow,
  // and the unary + turns this lambda into a plain function pointer for Body.
  return +[](const Call& call) -> CommandAnswer {
    auto window = target_window(call);
    if (!window) return std::unexpected(window.error());
    auto facts = window->backend()->facts();
    if (!facts) return std::unexpected(facts.error());
    return Read{}(*facts);
  };
}

template <class Read>
Body screen(Read) {
  // Like fact, but reads the screens, and passes the call along so a reading can take its own
  // arguments.
  return +[](const Call& call) -> CommandAnswer {
    auto window = target_window(call);
    if (!window) return std::unexpected(window.error());
    auto screens = window->backend()->screens();
    if (!screens) return std::unexpected(screens.error());
    return Read{}(call, *screens);
  };
}

// The monitor whose bounds hold the physical point (x, y).
CommandAnswer monitor_from_point(const Call& call, const Screens& screens) {
  auto x = number_arg(call, "x");
  if (!x) return std::unexpected(x.error());
  auto y = number_arg(call, "y");
  if (!y) return std::unexpected(y.error());
  for (const auto& m : screens.monitors) {
    const double left = m.position.x, top = m.position.y;
    // Edges are half-open: a monitor at x 0 with width 1920 holds x 1919.5 but not 1920; the first
    // monitor in list order that holds the point wins, and no match answers null.
    if (*x >= left && *x < left + m.size.width && *y >= top && *y < top + m.size.height) return monitor(m);
  }
  return nullptr;
}

CommandAnswer get_all_windows(const Call& call) { return call.app.runtime()->window_labels(); }

CommandAnswer toggle_maximize(const Call& call) {
  auto window = target_window(call);
  if (!window) return std::unexpected(window.error());
  return answer(window->backend()->toggle_maximize());
}

// Windows here have no activity or scene (those belong to phone systems): none to report.
CommandAnswer nothing(const Call& call) {
  // The window is still resolved, so a wrong `label` fails instead of answering null.
  auto window = target_window(call);
  if (!window) return std::unexpected(window.error());
  return nullptr;
}

}  // namespace

void add_window_commands(Registry& registry) {
  // Every command registered through this helper falls under the "window" component.
  const auto add_fact = [&registry](std::string_view name, Body body) { add(registry, "window", name, body); };
  add_fact("get_all_windows", get_all_windows);
  // The explicit json return type makes each reading give JSON, whatever the field's own type.
  add_fact("scale_factor", fact([](const WindowFacts& f) -> nlohmann::json { return f.scale_factor; }));
  add_fact("inner_position", fact([](const WindowFacts& f) { return position(f.inner_position); }));
  add_fact("outer_position", fact([](const WindowFacts& f) { return position(f.outer_position); }));
  add_fact("inner_size", fact([](const WindowFacts& f) { return size(f.inner_size); }));
  add_fact("outer_size", fact([](const WindowFacts& f) { return size(f.outer_size); }));
  add_fact("is_fullscreen", fact([](const WindowFacts& f) -> nlohmann::json { return f.fullscreen; }));
  add_fact("is_minimized", fact([](const WindowFacts& f) -> nlohmann::json { return f.minimized; }));
  add_fact("is_maximized", fact([](const WindowFacts& f) -> nlohmann::json { return f.maximized; }));
  add_fact("is_focused", fact([](const WindowFacts& f) -> nlohmann::json { return f.focused; }));
  add_fact("is_decorated", fact([](const WindowFacts& f) -> nlohmann::json { return f.decorated; }));
  add_fact("is_resizable", fact([](const WindowFacts& f) -> nlohmann::json { return f.resizable; }));
  add_fact("is_maximizable", fact([](const WindowFacts& f) -> nlohmann::json { return f.maximizable; }));
  add_fact("is_minimizable", fact([](const WindowFacts& f) -> nlohmann::json { return f.minimizable; }));
  add_fact("is_closable", fact([](const WindowFacts& f) -> nlohmann::json { return f.closable; }));
  add_fact("is_visible", fact([](const WindowFacts& f) -> nlohmann::json { return f.visible; }));
  add_fact("is_enabled", fact([](const WindowFacts& f) -> nlohmann::json { return f.enabled; }));
  add_fact("is_always_on_top", fact([](const WindowFacts& f) -> nlohmann::json { return f.always_on_top; }));
  add_fact("title", fact([](const WindowFacts& f) -> nlohmann::json { return f.title; }));
  // Any window that is not dark reports "light".
  add_fact("theme", fact([](const WindowFacts& f) -> nlohmann::json { return f.dark ? "dark" : "light"; }));
  add_fact("current_monitor",
           screen([](const Call&, const Screens& s) -> CommandAnswer { return monitor_at(s, s.current); }));
  add_fact("primary_monitor",
           screen([](const Call&, const Screens& s) -> CommandAnswer { return monitor_at(s, s.primary); }));
  add_fact("available_monitors", screen([](const Call&, const Screens& s) -> CommandAnswer {
             nlohmann::json all = nlohmann::json::array();
             for (const auto& m : s.monitors) all.push_back(monitor(m));
             return all;
           }));
  add_fact("monitor_from_point",
           screen([](const Call& c, const Screens& s) -> CommandAnswer { return monitor_from_point(c, s); }));
  add_fact("cursor_position",
           screen([](const Call&, const Screens& s) -> CommandAnswer { return position(s.cursor); }));
  add_fact("activity_name", nothing);
  add_fact("scene_identifier", nothing);
  add_fact("internal_toggle_maximize", toggle_maximize);
}

}  // namespace platform::commands
