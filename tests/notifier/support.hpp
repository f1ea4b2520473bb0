#pragma once
// The shell set up on the in-memory backend with a scripted update channel; the background loop
// is asleep on the test clock, 6 s before its first check.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "notifier.hpp"
#include "test_app.hpp"

namespace notifier_test {

using namespace std::chrono_literals;

inline const std::string READY_140 = "Mettre à jour vers 1.4.0…";
inline const std::string UP_TO_DATE = "Tevrin 1.2.0 est à jour";

platform::Update release(const std::string& version, std::optional<std::string> notes = std::nullopt);
std::vector<std::uint8_t> package_of(const std::string& version);

// Opens and closes once: tasks that wait on it block until the test opens it.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> waiting = opened.get_future().share();
  void open() { opened.set_value(); }
  void pass() const { waiting.wait(); }
};

class Notifier : public ::testing::Test {
 public:
  void SetUp() override;

  platform::AppHandle app() const { return runtime->handle(); }
  tevrin::UpdaterState& state() const { return app().require_state<tevrin::UpdaterState>(); }
  platform::inmem::TestUpdateChannel& channel() const { return *runtime->update_channel(); }
  platform::inmem::TestMenuItem& check_item() const;
  const std::vector<std::string>& labels() const { return check_item().labels; }
  std::shared_ptr<platform::inmem::TestWindow> pill() const { return runtime->window(tevrin::PILL_LABEL); }
  bool pill_shown() const { return pill() && pill()->is_visible; }

  // What the channel finds: no newer release, a failure, or a release (downloaded as package_of).
  void serve_nothing();
  void serve_failure();
  void serve(platform::Update update);
  void fail_downloads();

  // The first background check, 6 s after set-up.
  void first_background_check();
  // A choice of "check-update" in the tray, and everything it starts until it sleeps or ends.
  void click_check_update();
  // Stores a ready update as a check would.
  void make_ready(const std::string& version, bool dismissed = false, std::string notes = "");

  // Runs posted work until pred holds (real time, bounded).
  bool pump_until(const std::function<bool()>& pred);
  // Waits until pred holds, running no posted work meanwhile (real time, bounded).
  bool wait_until(const std::function<bool()>& pred);

  std::shared_ptr<platform::inmem::TestRuntime> runtime;
  std::shared_ptr<platform::inmem::TestWindow> main;  // its actions are cleared after set-up
};

}  // namespace notifier_test
