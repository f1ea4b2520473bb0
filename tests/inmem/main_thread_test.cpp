// Work posted to the in-memory backend's main thread, which runs only when the test runs it: once
// its caller has given up, the work neither runs late nor touches what its caller let go.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "platform/inmem.hpp"
#include "platform/tray.hpp"

namespace {

// Under AddressSanitizer a relabelling that kept only a plain pointer to its item would read the
// item after its last owner, the caller's thread, let it go.
TEST(MainThread, ARelabellingWhoseCallerGaveUpNeitherRunsNorOutlivesItsItem) {
  auto runtime = platform::inmem::start(platform::AppBuilder{}, platform::AppContext{});
  auto app = runtime->handle();
  auto kept = platform::new_menu_item(app, "kept", "Avant", true, std::nullopt);
  auto made = platform::new_menu_item(app, "dropped", "Avant", true, std::nullopt);
  ASSERT_TRUE(kept && made);
  std::optional<platform::MenuItem> dropped(std::move(*made));
  std::weak_ptr<platform::MenuItemBackend> dropped_item = dropped->backend();

  // This thread is the backend's main thread: nothing posted runs until the callers gave up.
  auto kept_caller = std::async(std::launch::async, [kept = *kept] { return kept.set_item_text("Après"); });
  auto dropping_caller = std::async(std::launch::async, [dropped = std::move(dropped)]() mutable {
    auto relabelled = dropped->set_item_text("Après");
    dropped.reset();
    return relabelled;
  });
  for (auto* caller : {&kept_caller, &dropping_caller}) {
    const auto answer = caller->get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "the event loop did not answer");
  }
  EXPECT_FALSE(dropped_item.expired());  // the posted work owns it
  dropped_item.reset();                  // nothing else keeps its memory: a late use is one after free

  EXPECT_EQ(runtime->run_pending(), 2u);
  EXPECT_EQ(kept->text(), "Avant");
  EXPECT_TRUE(std::dynamic_pointer_cast<platform::inmem::TestMenuItem>(kept->backend())->labels.empty());
}

}  // namespace
