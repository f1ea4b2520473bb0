#pragma once
// The system opener, and what pages can make it do: one hand-off and one page window for each
// user action, hand-offs that no action caused spaced out across the program.
#include <memory>
#include <optional>
#include <string>

#include "main_thread_only.hpp"
#include "platform/handoffs.hpp"
#include "platform/services.hpp"

namespace platform::gtk {

class GtkRuntime;

// Who asks for a hand-off or a page window now: a window, and whether the engine saw a user
// gesture cause it (nothing when the engine does not say: a page's command call).
struct EffectAsker {
  std::string window;
  std::optional<bool> user_gesture;
};

// Main thread only, but for the hand-offs, which any thread may ask for.
class Opener {
 public:
  explicit Opener(GtkRuntime& runtime) : runtime_(runtime) {}
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // The desktop's opener, behind the rules, becomes the program's system opener.
  void start(const SystemOpenerService& settings);

  // A user's action in the window's view (a press of a mouse button or of a key).
  void activated(std::string window);
  // While a window's navigation or new-window hook runs, or a page's command call, the hand-offs
  // and page windows that it asks for are that window's (EffectScope): gives the asker it replaces.
  std::optional<EffectAsker> ask_as(std::optional<EffectAsker> asker);
  // Whether a page window that the engine asks for may open now (and takes the user action that
  // allows it); a refusal is logged.
  bool admit_page_window();
  // Whether a hand-off of `url` may go now (and takes what allows it); a refusal is logged. Only
  // the main thread has an asker: from any other thread, yes.
  bool admit_handoff(const std::string& url);

 private:
  // Whether the effect asked for now comes from a user action that has not caused one of its kind
  // yet (and takes it); yes outside any scope. An engine's gesture counts with the latest action
  // of any window (a page window opened by a click acts on that click); a command call needs the
  // latest action to be in its own window.
  bool by_user_action(UserActivations::Effect effect);

  MainThreadOnly main_thread_;
  GtkRuntime& runtime_;
  std::optional<EffectAsker> asker_;
  UserActivations activations_;
  UnaskedHandoffs unasked_handoffs_;
};

// The system opener of the backend: `inner` behind the rules on hand-offs (one for each user
// action, those that none caused spaced out across the program, mail links rebuilt from what a
// mail needs).
std::shared_ptr<SystemOpener> guarded_opener(GtkRuntime& runtime, std::shared_ptr<SystemOpener> inner);

}  // namespace platform::gtk
