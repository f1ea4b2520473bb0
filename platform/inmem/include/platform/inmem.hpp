#pragma once
// The in-memory backend for unit tests: windows, tray, events, clock, random source and the system
// opener are plain objects that a test drives and inspects. The thread that starts the application
// is its main thread; work posted to it runs when the test calls run_pending().
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "platform/runtime.hpp"
#include "platform/update_channel.hpp"

namespace platform::inmem {

class TestRuntime;

class TestWindow final : public WindowBackend, public std::enable_shared_from_this<TestWindow> {
 public:
  TestWindow(std::shared_ptr<TestRuntime> runtime, WindowSpec spec);

  const std::string& label() const override { return spec_.label; }
  std::shared_ptr<Runtime> runtime() const override;
  void subscribe_events(std::function<void(const WindowEvent&)> handler) override;

  // --- scripting
  const WindowSpec& spec() const { return spec_; }
  // Delivers an event to the subscribers; gives whether a close request was cancelled.
  bool fire(WindowEvent event);
  // A navigation of the page: asks the navigation hook as the engine would.
  NavigationDecision page_navigates(const Url& url);

  // What the window is and what was done to it, in order ("navigate <url>", "show", "hide", ...).
  std::string location;
  bool is_visible = true;
  bool is_minimized = false;
  bool is_focused = false;
  PhysicalPosition position{};
  PhysicalSize size{};
  double scale = 1;
  bool is_maximized = false;
  std::vector<nlohmann::json> page_messages;  // what the bridge handed to the page (events)
  std::vector<std::string> actions;
  std::vector<CookieRecord> cookies;  // stored, in order
  std::optional<Error> fail_actions;  // every action and query fails with this
  // Queries that fail alone, by name: "visible", "minimized", "focused", "outer_position",
  // "outer_size", "scale_factor".
  std::set<std::string, std::less<>> failing_queries;
  // As under a window manager: unminimize is a request, and the window stays minimised until the
  // test clears is_minimized.
  bool unminimize_is_a_request = false;
  bool built_on_main_thread = false;

 private:
  Status navigate_to_impl(const Url& url) override;
  Status show_impl() override;
  Status hide_impl() override;
  Status unminimize_impl() override;
  Status focus_impl() override;
  Status move_impl(PhysicalPosition position) override;
  Status move_logical_impl(LogicalPosition position) override;
  Result<bool> visible_impl() override;
  Result<bool> minimized_impl() override;
  Result<bool> focused_impl() override;
  Result<PhysicalPosition> outer_position_impl() override;
  Result<PhysicalSize> outer_size_impl() override;
  Result<double> scale_factor_impl() override;
  Status set_web_cookie_impl(CookieRecord cookie) override;
  Result<WindowFacts> facts_impl() override;
  Result<Screens> screens_impl() override;
  Status toggle_maximize_impl() override;
  Status deliver_to_page_impl(const nlohmann::json& message) override;

  [[nodiscard]] Status act(std::string what, std::function<void()> effect);
  void page_loaded(std::string href);
  template <class T>
  [[nodiscard]] Result<T> query(std::string_view name, std::function<T()> read);

  std::weak_ptr<TestRuntime> runtime_;
  WindowSpec spec_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

// Relabelled on the main thread: from another thread the caller waits until the test has run the
// posted work (run_pending), a bounded time (ASK_LIMIT); once it has given up, the work does not
// run, and a relabelling that was running then puts the old label back.
class TestMenuItem final : public MenuItemBackend, public std::enable_shared_from_this<TestMenuItem> {
 public:
  TestMenuItem(std::weak_ptr<TestRuntime> runtime, std::string id, std::string text, bool is_enabled,
               std::optional<std::string> shown_accelerator)
      : enabled(is_enabled),
        accelerator(std::move(shown_accelerator)),
        runtime_(std::move(runtime)),
        id_(std::move(id)),
        text_(std::move(text)) {}
  const std::string& id() const override { return id_; }
  std::string text() const override;

  bool enabled;
  std::optional<std::string> accelerator;
  std::vector<std::string> labels;  // every text set, in order

 private:
  Status set_text_impl(const std::string& text) override;
  // Main thread: gives the label it replaces.
  std::string relabel(const std::string& text);

  std::weak_ptr<TestRuntime> runtime_;
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
};

class TestTray final : public TrayBackend {
 public:
  TestTray(std::shared_ptr<TestRuntime> runtime, TraySpec tray_spec)
      : runtime_(std::move(runtime)), spec(std::move(tray_spec)) {}
  const std::string& id() const override { return spec.id; }
  std::shared_ptr<Runtime> runtime() const override;
  std::shared_ptr<TestRuntime> runtime_;
  TraySpec spec;
};

// A scripted update channel: each operation runs the function a test gave it (by default: no
// newer release, and downloads and installs that fail) and is counted.
class TestUpdateChannel final : public UpdateChannel {
 public:
  // Set before the tasks that use them start.
  std::function<Result<std::optional<Update>>()> check;
  std::function<Result<std::vector<std::uint8_t>>(const Update&)> download;
  std::function<Status(const Update&, std::span<const std::uint8_t>)> install;
  std::atomic<int> checks{0};
  std::atomic<int> downloads{0};
  std::atomic<int> installs{0};

 private:
  Result<std::optional<Update>> check_for_update_impl(const AppHandle& app) override;
  Result<std::vector<std::uint8_t>> download_update_impl(const Update& update) override;
  Status install_update_impl(const Update& update, std::span<const std::uint8_t> bytes) override;
};

class TestRuntime final : public Runtime {
 public:
  // What the backend started a thread for; `other` is any thread it did not start (the test's).
  enum class Work { other, task, blocking_pool, thread };

  TestRuntime(AppContext context, AppBuilder builder);
  ~TestRuntime() override;

  const AppContext& context() const override { return context_; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void post_to_main_thread(std::function<void()> work) override;
  void exit_app(int status) override;
  void restart_app() override;
  void launch_task(std::function<void()> task) override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void run_blocking(std::function<void()> work) override;
  void start_thread(std::function<void()> body) override;
  void sleep_thread(std::chrono::nanoseconds duration) override;
  std::chrono::steady_clock::time_point monotonic_now() const override;
  std::optional<Window> find_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;

  // --- scripting
  AppHandle handle() { return AppHandle(shared_from_this()); }
  const AppBuilder& builder() const { return builder_; }
  // Runs the setup routine as the ready event does.
  [[nodiscard]] Status ready();
  // Runs the work posted to the main thread until none is left; gives how many ran.
  std::size_t run_pending();
  // What the calling thread runs.
  static Work current_work();
  // From now on, starting work of that kind fails as when the system cannot make a thread
  // (std::system_error), until allowed again.
  void refuse_to_start(Work kind, bool refused = true);
  // Moves the clock on and wakes the tasks and threads whose sleep has ended.
  void advance(std::chrono::nanoseconds duration);
  // Waits (in real time, bounded) until `n` tasks or threads sleep.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Runs the posted work until every task and thread that has not ended sleeps on the clock and
  // nothing is left to run (real time, bounded); gives whether that happened.
  bool settle(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // advance, then settle.
  bool advance_and_settle(std::chrono::nanoseconds duration);
  // How much posted work waits for run_pending.
  std::size_t pending();
  // Tasks, blocking work and threads started and not ended, sleeping or not.
  std::size_t tasks_running();
  std::shared_ptr<TestWindow> window(std::string_view label);
  std::shared_ptr<TestTray> tray() const { return tray_; }
  std::shared_ptr<TestUpdateChannel> update_channel() const { return update_channel_; }
  // A page call through the bridge from the page that the window shows (its `location`), with
  // this run's invoke key, admitted as the platform admits it. Null arguments are none, as a page
  // that passes none sends them.
  std::future<CommandAnswer> invoke(std::string_view window_label, std::string name, nlohmann::json args = {});
  // Any call as a backend hands it over; a call that is never answered leaves the future broken.
  std::future<CommandAnswer> invoke(PageCall call);

  std::optional<int> exit_status;
  std::atomic<bool> restart_requested{false};
  // Tasks and threads that the test itself holds up (on a gate of its own): settle does not wait
  // for them.
  std::atomic<std::size_t> held_by_test{0};
  std::optional<std::filesystem::path> downloads;
  std::function<Status(std::span<std::uint8_t>)> random_source;
  std::vector<std::string> opened_urls;         // what the system opener was given
  std::vector<std::filesystem::path> revealed;  // what it showed in the file manager
  std::optional<Error> opener_failure;
  std::vector<Shortcut> shortcuts;  // registered chords
  std::optional<Error> shortcut_failure;
  std::optional<Error> window_build_failure;
  std::function<void(const DeepLinkEvent&)> deep_link_handler;
  Screens screens{
      .monitors = {{.name = "TEST-1", .size = {1920, 1080}, .work_size = {1920, 1040}}}, .primary = 0, .current = 0};

 private:
  Status os_random_impl(std::span<std::uint8_t> out) override;
  Result<std::filesystem::path> downloads_folder_impl() const override;
  Result<Window> build_window_impl(WindowSpec spec) override;
  Result<MenuItem> new_menu_item_impl(std::string id, std::string text, bool enabled,
                                      std::optional<std::string> accelerator) override;
  Result<TrayIcon> build_tray_impl(TraySpec spec) override;

  void start_tracked(Work kind, std::function<void()> body);
  void sleep_on_clock(std::chrono::nanoseconds duration);

  AppContext context_;
  AppBuilder builder_;
  std::thread::id main_thread_;
  std::atomic<unsigned> refused_{0};  // bits by Work
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  mutable std::mutex clock_mutex_;
  std::condition_variable clock_changed_;
  std::chrono::steady_clock::time_point now_;
  std::size_t sleepers_ = 0;
  std::multiset<std::chrono::steady_clock::time_point> wake_times_;  // of the sleeping tasks
  std::size_t tasks_running_ = 0;
  std::size_t parked_ = 0;  // tasks that asked for a restart: they never go on
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  std::shared_ptr<TestTray> tray_;
  std::shared_ptr<TestUpdateChannel> update_channel_ = std::make_shared<TestUpdateChannel>();
};

// Builds an application on the in-memory backend without running a loop; the caller drives it.
std::shared_ptr<TestRuntime> start(AppBuilder builder, AppContext context);

}  // namespace platform::inmem
