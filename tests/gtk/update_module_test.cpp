// The update channel that the runtime registers: its module loaded on the first call, and every
// call failing with the loader's reason, never crashing, when the module cannot be loaded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "parts.hpp"

namespace {

namespace fs = std::filesystem;
using platform::gtk::module_update_channel;

constexpr std::string_view CANNOT_LOAD = "the update channel cannot be loaded: ";

class UpdateModule : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tevrin-update-module-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    dir_ = folder;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Every call of the channel, each failing with `expected` in its message.
void expect_every_call_fails(platform::UpdateChannel& channel, const std::string& expected) {
  const platform::AppHandle app(nullptr);  // never reached: the module is not there
  const platform::Update update;
  auto checked = channel.check_for_update(app);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message.starts_with(CANNOT_LOAD)) << checked.error().message;
  EXPECT_NE(checked.error().message.find(expected), std::string::npos) << checked.error().message;
  auto downloaded = channel.download_update(update);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message, checked.error().message);
  auto installed = channel.install_update(update, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, checked.error().message);
}

TEST_F(UpdateModule, AMissingModuleFailsEveryCall) {
  auto channel = module_update_channel(dir_ / "tevrin_desktop");
  expect_every_call_fails(*channel, (dir_ / "libtevrin_update_channel.so").string());
}

TEST_F(UpdateModule, AFileThatIsNoModuleFailsEveryCall) {
  std::ofstream(dir_ / "libtevrin_update_channel.so") << "not a shared object";
  auto channel = module_update_channel(dir_ / "tevrin_desktop");
  expect_every_call_fails(*channel, (dir_ / "libtevrin_update_channel.so").string());
}

TEST_F(UpdateModule, AnUnknownOrRelativeExecutableFailsEveryCall) {
  expect_every_call_fails(*module_update_channel(platform::fail("no executable here")), "no executable here");
  // Never a name that the loader would look for in its folders.
  expect_every_call_fails(*module_update_channel(fs::path("tevrin_desktop")), "is not an absolute path");
}

TEST(UpdateModuleStandIns, OneOfAnotherBuildOrWithoutEntryPointFailsEveryCall) {
  expect_every_call_fails(*module_update_channel(fs::path(OTHER_BUILD_FOLDER) / "tevrin_desktop"),
                          "belongs to another build of the program");
  expect_every_call_fails(*module_update_channel(fs::path(NO_ENTRY_POINT_FOLDER) / "tevrin_desktop"),
                          "undefined symbol: tevrin_update_channel_open");
}

// The built module answers: its own network code reports the bad address.
TEST(UpdateModuleBuilt, CallsReachTheModule) {
  auto channel = module_update_channel(fs::path(UPDATE_MODULE_FOLDER) / "tevrin_desktop");
  const platform::Update update{.version = "1.0.0", .download_url = "not a url"};
  for (int call = 0; call < 2; ++call) {
    auto downloaded = channel->download_update(update);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, "update request: invalid URL not a url");
  }
}

}  // namespace
