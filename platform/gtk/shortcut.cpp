/*
 * Grabs global key chords through keybinder on the X root window and reports each chord's press
 * and release to the settings' handler. Any thread may register: register_shortcut_impl asks the
 * main thread to grab, and a grab made for a caller who stopped waiting is let go again. Each Grab
 * lives in grabs_ and is keybinder's callback data, so a press finds its owner. A root-window
 * filter turns KeyRelease events into releases by keycode; it is added with the first grab and
 * removed with the last.
 */
#include "shortcut.hpp"

#include <keybinder.h>

#include <algorithm>
#include <utility>

#include "chords.hpp"
#include "gtk_ptr.hpp"
#include "parts.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's, not ours

namespace platform::gtk {

namespace {

// keybinder's set-up is the process's, once; done at the first chord rather than at start-up,
// where it would delay the first window with its questions to the X server.
void init_keybinder_once() {
  // Only grab calls this, after its main-thread check, so a plain static needs no lock;
  // std::exchange returns the old value, so keybinder_init runs on the first call alone.
  static bool initialised = false;
  if (!std::exchange(initialised, true)) keybinder_init();
}

std::vector<guint> keycodes_of(guint keyval) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  std::vector<guint> keycodes;
  // Several keycodes can give one keyval; all are kept, so a release of any of them ends the
  // chord.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count))
    for (gint i = 0; i < count; ++i) keycodes.push_back(keys[i].keycode);
  // keys goes to Owned only after its keycodes are copied out.
  const Owned<GdkKeymapKey> owned(keys);
  return keycodes;
}

}  // namespace

struct Grab {
  KeybinderShortcuts* owner;
  Shortcut chord;
  std::string text;             // as keybinder reads it
  std::vector<guint> keycodes;  // of the chord's key, to recognise its release
  bool held = false;
};

KeybinderShortcuts::KeybinderShortcuts(GtkRuntime& runtime) : runtime_(runtime) {}

KeybinderShortcuts::~KeybinderShortcuts() = default;

void KeybinderShortcuts::start(GlobalShortcutService settings) {
  main_thread_.check();
  settings_ = std::move(settings);
  runtime_.expose<GlobalShortcuts>(*this);
}

Status KeybinderShortcuts::register_shortcut_impl(const Shortcut& chord) {
  const std::shared_ptr<GtkRuntime> runtime = runtime_.shared();
  auto grabbed = ask_main_thread<Grab*>(
      runtime_, [runtime, chord] { return runtime->shortcuts().grab(chord); },
      [runtime](Grab*& late) { runtime->shortcuts().let_go(late); });
  if (!grabbed) return std::unexpected(grabbed.error());
  return {};
}

Result<Grab*> KeybinderShortcuts::grab(const Shortcut& chord) {
  main_thread_.check();
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return fail("global shortcuts need an X11 display");
  init_keybinder_once();
  if (!keybinder_supported()) return fail("global shortcuts need an X11 display");
  auto text = keybinder_text(chord);
  auto key = key_of(chord.key);
  if (!text || !key) return fail("unknown key: " + chord.key);
  // Each Grab is on the heap, so the pointer handed to keybinder stays valid while grabs_ grows.
  auto grab = std::make_unique<Grab>(Grab{this, chord, *text, keycodes_of(*key)});
  if (!keybinder_bind(text->c_str(), on_keybinder_press, grab.get()))
    return fail("the chord " + *text + " could not be grabbed; another application may hold it");
  // The filter goes in only when the first grab is added, matching its removal in let_go once
  // grabs_ is empty again.
  if (grabs_.empty()) gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, this);
  grabs_.push_back(std::move(grab));
  return grabs_.back().get();
}

// keybinder lets go of a chord's grabs all at once: those of other registrations come back.
void KeybinderShortcuts::let_go(Grab* grab) {
  main_thread_.check();
  // The text is copied because erase_if destroys the grab that holds it.
  const std::string text = grab->text;
  keybinder_unbind_all(text.c_str());
  std::erase_if(grabs_, [grab](const auto& held) { return held.get() == grab; });
  // With two registrations of one chord, unbinding the text drops both; this loop binds the
  // survivor again.
  for (const auto& held : grabs_)
    if (held->text == text) keybinder_bind(text.c_str(), on_keybinder_press, held.get());
  if (grabs_.empty()) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

void KeybinderShortcuts::pressed(Grab& grab) {
  main_thread_.check();
  if (grab.held) return;  // the key repeats while it is held
  grab.held = true;
  report(grab.chord, ShortcutState::pressed);
}

void KeybinderShortcuts::key_released(guint keycode) {
  main_thread_.check();
  for (auto& grab : grabs_) {
    // Only held grabs whose keycodes include this one are released; several grabs sharing the key
    // all report.
    if (!grab->held || std::ranges::find(grab->keycodes, keycode) == grab->keycodes.end()) continue;
    grab->held = false;
    report(grab->chord, ShortcutState::released);
  }
}

void KeybinderShortcuts::report(const Shortcut& chord, ShortcutState state) {
  if (settings_.handler) settings_.handler(AppHandle(runtime_.shared_from_this()), chord, state);
}

void KeybinderShortcuts::on_keybinder_press(const char*, void* data) {
  auto* grab = static_cast<Grab*>(data);
  grab->owner->pressed(*grab);
}

GdkFilterReturn KeybinderShortcuts::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  // GDK_FILTER_CONTINUE leaves the event to GDK's usual handling after the release is noted.
  if (event->type == KeyRelease) static_cast<KeybinderShortcuts*>(data)->key_released(event->xkey.keycode);
  return GDK_FILTER_CONTINUE;
}

}  // namespace platform::gtk
