#pragma once
// The global chords: keybinder grabs them on the X root window and reports presses; the release of
// a chord's key is read from the root window's events.
#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "main_thread_only.hpp"
#include "platform/services.hpp"

namespace platform::gtk {

class GtkRuntime;
struct Grab;

// Main thread only, but for register_shortcut, which any thread may call.
class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(GtkRuntime& runtime);
  ~KeybinderShortcuts() override;
  KeybinderShortcuts(const KeybinderShortcuts&) = delete;
  KeybinderShortcuts& operator=(const KeybinderShortcuts&) = delete;

  // Becomes the program's global shortcuts, reporting to the settings' handler.
  void start(GlobalShortcutService settings);

 private:
  // A grab made for a caller who had stopped waiting is let go again.
  Status register_shortcut_impl(const Shortcut& chord) override;
  Result<Grab*> grab(const Shortcut& chord);
  void let_go(Grab* grab);
  void pressed(Grab& grab);
  void key_released(guint keycode);
  void report(const Shortcut& chord, ShortcutState state);

  static void on_keybinder_press(const char*, void* data);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data);

  MainThreadOnly main_thread_;
  GtkRuntime& runtime_;
  GlobalShortcutService settings_;
  std::vector<std::unique_ptr<Grab>> grabs_;
};

}  // namespace platform::gtk
