#include <system_error>

#include "platform/bridge.hpp"
#include "platform/inmem.hpp"
#include "platform/main_thread.hpp"
#include "platform/page_server.hpp"
#include "platform/random.hpp"

namespace platform::inmem {

namespace {

// Records each URL or path unless opener_failure is set; in that case it returns that error and
// records nothing. It keeps a plain reference, so it must not outlive the runtime.
class TestOpener final : public SystemOpener {
 public:
  explicit TestOpener(TestRuntime& runtime) : runtime_(runtime) {}

 private:
  Status open_with_system_impl(const std::string& url) override {
    if (runtime_.opener_failure) return std::unexpected(*runtime_.opener_failure);
    runtime_.opened_urls.push_back(url);
    return {};
  }
  Status reveal_in_file_manager_impl(const std::filesystem::path& path) override {
    if (runtime_.opener_failure) return std::unexpected(*runtime_.opener_failure);
    runtime_.revealed.push_back(path);
    return {};
  }

  TestRuntime& runtime_;
};

// Records each chord in registration order, duplicates included, unless shortcut_failure is set,
// in which case it returns that error.
class TestShortcuts final : public GlobalShortcuts {
 public:
  explicit TestShortcuts(TestRuntime& runtime) : runtime_(runtime) {}

 private:
  Status register_shortcut_impl(const Shortcut& chord) override {
    if (runtime_.shortcut_failure) return std::unexpected(*runtime_.shortcut_failure);
    runtime_.shortcuts.push_back(chord);
    return {};
  }

  TestRuntime& runtime_;
};

// Keeps only the last handler given, since each subscription overwrites deep_link_handler.
class TestDeepLinks final : public DeepLinks {
 public:
  explicit TestDeepLinks(TestRuntime& runtime) : runtime_(runtime) {}
  void subscribe_deep_links(std::function<void(const DeepLinkEvent&)> handler) override {
    runtime_.deep_link_handler = std::move(handler);
  }

 private:
  TestRuntime& runtime_;
};

}  // namespace

// The constructing thread becomes the main thread, and the fake clock starts one hour past the
// steady_clock epoch rather than at it.
TestRuntime::TestRuntime(AppContext context, AppBuilder builder)
    : context_(std::move(context)),
      builder_(std::move(builder)),
      main_thread_(std::this_thread::get_id()),
      now_(std::chrono::steady_clock::time_point() + std::chrono::hours(1)) {}

TestRuntime::~TestRuntime() = default;

// Callable from any thread; nothing queued runs until run_pending is called.
void TestRuntime::post_to_main_thread(std::function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(work));
}

// Pops one item at a time and runs it with queue_mutex_ released, so work may post more. That new
// work runs in the same call: one item that posts two more gives a return of 3.
std::size_t TestRuntime::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

// Only records the status; the loop in build_and_run ends once it is set.
void TestRuntime::exit_app(int status) { exit_status = status; }

// Asks the event loop to end with a restart. From a task, the task never goes on, as the real
// process ends under it. The posted request owns the runtime, as all posted work owns what it
// touches.
void TestRuntime::restart_app() {
  auto request = [self = std::static_pointer_cast<TestRuntime>(shared_from_this())] {
    self->restart_requested = true;
    self->exit_status = 0;
  };
  if (on_main_thread()) {
    request();
    return;
  }
  post_to_main_thread(request);
  // Counting itself in parked_ lets settle treat this blocked thread as accounted for; the wait's
  // predicate is always false, so the thread blocks for good.
  std::unique_lock lock(clock_mutex_);
  ++parked_;
  clock_changed_.notify_all();
  clock_changed_.wait(lock, [] { return false; });
}

namespace {
// Set by start_tracked inside each thread it starts; every other thread reports other.
thread_local TestRuntime::Work this_thread_work = TestRuntime::Work::other;
}  // namespace

TestRuntime::Work TestRuntime::current_work() { return this_thread_work; }

void TestRuntime::refuse_to_start(Work kind, bool refused) {
  // Each Work kind owns one bit, 1 << its value, so the enum's values must stay below the width of
  // unsigned.
  const unsigned bit = 1u << static_cast<unsigned>(kind);
  if (refused) refused_ |= bit;
  else refused_ &= ~bit;
}

// Tasks, blocking work and threads are plain threads, counted until they end.
void TestRuntime::start_tracked(Work kind, std::function<void()> body) {
  // A refused kind throws before tasks_running_ is raised, so the count stays untouched.
  if (refused_ & (1u << static_cast<unsigned>(kind)))
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  {
    // Counted before the thread exists, so a settle called right after start_tracked already sees
    // it running.
    std::lock_guard lock(clock_mutex_);
    ++tasks_running_;
  }
  // Work outlives nothing: the runtime is kept alive by the handle each one holds.
  std::thread([self = std::static_pointer_cast<TestRuntime>(shared_from_this()), kind, body = std::move(body)] {
    this_thread_work = kind;
    body();
    // Decremented after body returns and announced, so settle and wait_for_sleepers recheck their
    // conditions.
    std::lock_guard lock(self->clock_mutex_);
    --self->tasks_running_;
    self->clock_changed_.notify_all();
  }).detach();
}

void TestRuntime::launch_task(std::function<void()> task) { start_tracked(Work::task, std::move(task)); }

void TestRuntime::run_blocking(std::function<void()> work) { start_tracked(Work::blocking_pool, std::move(work)); }

void TestRuntime::start_thread(std::function<void()> body) { start_tracked(Work::thread, std::move(body)); }

void TestRuntime::sleep_for(std::chrono::nanoseconds duration) { sleep_on_clock(duration); }

void TestRuntime::sleep_thread(std::chrono::nanoseconds duration) { sleep_on_clock(duration); }

void TestRuntime::sleep_on_clock(std::chrono::nanoseconds duration) {
  std::unique_lock lock(clock_mutex_);
  // The deadline is on the fake clock. A zero duration gives a deadline already reached, so the
  // wait returns at once.
  auto deadline = now_ + duration;
  ++sleepers_;
  // Erasing through this iterator removes only this sleeper's entry, even when two sleepers share
  // a deadline.
  auto wake = wake_times_.insert(deadline);
  // Announces the new sleeper so that wait_for_sleepers and settle can see it.
  clock_changed_.notify_all();
  clock_changed_.wait(lock, [&] { return now_ >= deadline; });
  wake_times_.erase(wake);
  --sleepers_;
}

void TestRuntime::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(clock_mutex_);
  // Every sleeper wakes and rechecks its own deadline; those still in the future wait again.
  now_ += duration;
  clock_changed_.notify_all();
}

// Returns false if fewer than n threads are asleep when the limit runs out.
bool TestRuntime::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(clock_mutex_);
  return clock_changed_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

// Settled means an empty queue and no thread doing work. With 3 threads running, 1 sleeping past
// now_, 1 parked and held_by_test at 1, the check 3 == 1+1+1 holds.
bool TestRuntime::settle(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run_pending();
    {
      std::unique_lock lock(clock_mutex_);
      // A task whose wake time has come is about to run, even while its thread still waits.
      const auto asleep = static_cast<std::size_t>(std::distance(wake_times_.upper_bound(now_), wake_times_.end()));
      if (tasks_running_ == asleep + parked_ + held_by_test && pending() == 0) return true;
      if (std::chrono::steady_clock::now() >= give_up) return false;
      // Posted work does not signal clock_changed_, so the wait is capped at 1 ms before the queue
      // is drained again.
      clock_changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
}

bool TestRuntime::advance_and_settle(std::chrono::nanoseconds duration) {
  advance(duration);
  return settle();
}

std::size_t TestRuntime::pending() {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

std::size_t TestRuntime::tasks_running() {
  std::lock_guard lock(clock_mutex_);
  return tasks_running_;
}

std::chrono::steady_clock::time_point TestRuntime::monotonic_now() const {
  std::lock_guard lock(clock_mutex_);
  return now_;
}

Status TestRuntime::os_random_impl(std::span<std::uint8_t> out) {
  // A test's random_source, when set, replaces system randomness.
  if (random_source) return random_source(out);
  return system_random(out);
}

Result<std::filesystem::path> TestRuntime::downloads_folder_impl() const {
  if (!downloads) return fail("unknown home folder");
  return *downloads;
}

Result<Window> TestRuntime::build_window_impl(WindowSpec spec) {
  // An injected failure wins over everything else, before the label is checked.
  if (window_build_failure) return std::unexpected(*window_build_failure);
  std::lock_guard lock(windows_mutex_);
  if (windows_.contains(spec.label)) return fail("a window with label `" + spec.label + "` already exists");
  // The label is copied because spec is moved into the window on the next line.
  auto label = spec.label;
  auto window =
      std::make_shared<TestWindow>(std::static_pointer_cast<TestRuntime>(shared_from_this()), std::move(spec));
  // Records whether the build happened on the thread taken as main, for tests to check.
  window->built_on_main_thread = on_main_thread();
  windows_.emplace(label, window);
  return Window(window);
}

std::optional<Window> TestRuntime::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return Window(found->second);
}

std::vector<std::string> TestRuntime::window_labels() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::shared_ptr<TestWindow> TestRuntime::window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

Result<MenuItem> TestRuntime::new_menu_item_impl(std::string id, std::string text, bool enabled,
                                                 std::optional<std::string> accelerator) {
  return MenuItem(std::make_shared<TestMenuItem>(std::static_pointer_cast<TestRuntime>(shared_from_this()),
                                                 std::move(id), std::move(text), enabled, std::move(accelerator)));
}

Result<TrayIcon> TestRuntime::build_tray_impl(TraySpec spec) {
  // A second tray replaces the first in tray_.
  tray_ = std::make_shared<TestTray>(std::static_pointer_cast<TestRuntime>(shared_from_this()), std::move(spec));
  return TrayIcon(tray_);
}

Status TestRuntime::ready() {
  // Without a setup routine, ready succeeds and does nothing.
  if (!builder_.setup_routine()) return {};
  return builder_.setup_routine()(handle());
}

std::future<CommandAnswer> TestRuntime::invoke(std::string_view window_label, std::string name, nlohmann::json args) {
  auto window = this->window(window_label);
  auto key = invoke_key(*this);
  // Window and webview both take the label. page_url is empty when no such window exists, and null
  // arguments become an empty object.
  return invoke(PageCall{.window = std::string(window_label),
                         .webview = std::string(window_label),
                         .page_url = window ? window->location : "",
                         .key = key ? std::optional(*key) : std::nullopt,
                         .name = std::move(name),
                         .arguments = args.is_null() ? nlohmann::json::object() : std::move(args)});
}

std::future<CommandAnswer> TestRuntime::invoke(PageCall call) {
  // A call dropped unanswered breaks the promise when the last holder lets it go.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  // The answer callback shares the promise, so it stays valid however late the answer comes.
  dispatch_page_call(*this, builder_.dispatcher(), std::move(call),
                     [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
  return future;
}

std::shared_ptr<TestRuntime> start(AppBuilder builder, AppContext context) {
  auto runtime = std::make_shared<TestRuntime>(std::move(context), std::move(builder));
  runtime->states().put<SystemOpener>(std::make_shared<TestOpener>(*runtime));
  runtime->states().put<GlobalShortcuts>(std::make_shared<TestShortcuts>(*runtime));
  runtime->states().put<DeepLinks>(std::make_shared<TestDeepLinks>(*runtime));
  runtime->states().put<UpdateChannel>(runtime->update_channel());
  return runtime;
}

std::shared_ptr<Runtime> TestTray::runtime() const { return runtime_; }

std::string TestMenuItem::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// Every text given is appended to labels, restorations included; the return value is the text it
// replaced.
std::string TestMenuItem::relabel(const std::string& text) {
  std::lock_guard lock(mutex_);
  labels.push_back(text);
  return std::exchange(text_, text);
}

// The posted relabelling owns the item: its caller may let it go once it has given up.
Status TestMenuItem::set_text_impl(const std::string& text) {
  // Once the runtime is gone there is no main thread to ask, so the item is relabelled here.
  auto runtime = runtime_.lock();
  if (!runtime) {
    relabel(text);
    return {};
  }
  // The second callback receives the replaced text and relabels the item back to it.
  auto previous = ask_main_thread<std::string>(
      *runtime, [self = shared_from_this(), text]() -> Result<std::string> { return self->relabel(text); },
      [self = shared_from_this()](std::string& old) { self->relabel(old); });
  if (!previous) return std::unexpected(previous.error());
  return {};
}

Result<std::optional<Update>> TestUpdateChannel::check_for_update_impl(const AppHandle&) {
  // The counters rise even when no hook is set, so tests can count attempts that fail by default.
  ++checks;
  if (check) return check();
  return std::optional<Update>{};
}

Result<std::vector<std::uint8_t>> TestUpdateChannel::download_update_impl(const Update& update) {
  ++downloads;
  if (download) return download(update);
  return fail("no package in this test");
}

Status TestUpdateChannel::install_update_impl(const Update& update, std::span<const std::uint8_t> bytes) {
  ++installs;
  if (install) return install(update, bytes);
  return fail("no installer in this test");
}

}  // namespace platform::inmem

namespace platform {

// Runs the application to its end on the in-memory backend: the ready event, then the posted
// work, until exit is asked for.
Error build_and_run(AppBuilder builder, AppContext context) {
  // Without a page provider it returns an error and never starts the runtime.
  if (!context.pages) return Error{"the context has no page provider"};
  auto runtime = inmem::start(std::move(builder), std::move(context));
  if (auto set_up = runtime->ready(); !set_up) {
    std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().message.c_str());
    std::exit(1);
  }
  while (!runtime->exit_status) {
    // Sleeps 1 ms only when a pass ran nothing, so busy queues are drained back to back.
    if (runtime->run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::exit(*runtime->exit_status);
}

}  // namespace platform
