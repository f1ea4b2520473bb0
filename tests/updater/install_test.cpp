// Installation into a temporary bundle laid out as <bundle>/Contents/MacOS/tevrin_desktop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/updater.hpp"
#include "support/support.hpp"
#include "unpack.hpp"

namespace {

using namespace updater_test;
using nlohmann::json;

std::string read_text(const fs::path& p) {
  auto bytes = read_file(p);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> make_tar(const fs::path& out, const json& entries) {
  EXPECT_EQ(run({TEST_PYTHON, (support_dir() / "make_tar.py").string(), out.string(), entries.dump()}), 0);
  return read_file(out);
}

json app_entries(const std::string& exe_text) {
  return json::array({
      {{"name", "Tevrin.app/"}, {"type", "dir"}},
      {{"name", "Tevrin.app/Contents/"}, {"type", "dir"}},
      {{"name", "Tevrin.app/Contents/MacOS/"}, {"type", "dir"}},
      {{"name", "Tevrin.app/Contents/MacOS/tevrin_desktop"}, {"data", exe_text}, {"mode", 0755}},
      {{"name", "Tevrin.app/Contents/Resources/icon.png"}, {"data", "png"}},
      {{"name", "Tevrin.app/Contents/Resources/current"}, {"type", "symlink"}, {"target", "icon.png"}},
      {{"name", "Tevrin.app/Contents/Resources/setuid"}, {"data", "x"}, {"mode", 04755}},
  });
}

class Install : public ::testing::Test {
 protected:
  TempDir root;
  fs::path bundle = root.path / "Tevrin.app";
  fs::path exe = bundle / "Contents" / "MacOS" / "tevrin_desktop";
  Keys keys;

  void SetUp() override {
    fs::create_directories(exe.parent_path());
    write_file(exe, "old");
    fs::permissions(exe, fs::perms(0755));
    write_file(bundle / "Contents" / "Info.plist", "old plist");
  }

  platform::Update signed_update(const std::vector<std::uint8_t>& package) {
    return {.version = "1.4.0", .signature = keys.sign(package, "version:1.4.0"),
            .settings = {.pubkey = keys.pubkey_b64()}};
  }

  // Everything in the bundle's parent: a failed or finished installation leaves nothing behind.
  std::vector<std::string> parent_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path)) names.push_back(e.path().filename().string());
    return names;
  }

  void expect_old_bundle_intact() {
    EXPECT_EQ(read_text(exe), "old");
    EXPECT_EQ(read_text(bundle / "Contents" / "Info.plist"), "old plist");
    EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
  }
};

TEST_F(Install, ReplacesTheBundleWithThePackageContents) {
  auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  auto done = platform::install_update_into(signed_update(package), package, bundle, "tevrin_desktop");
  ASSERT_TRUE(done.has_value()) << done.error().message;

  EXPECT_EQ(read_text(exe), "new");
  EXPECT_FALSE(fs::exists(bundle / "Contents" / "Info.plist"));
  EXPECT_EQ(fs::read_symlink(bundle / "Contents/Resources/current"), "icon.png");
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
  struct stat st{};
  ASSERT_EQ(stat(bundle.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((bundle / "Contents/Resources/setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u) << "no set-user-id bit from a downloaded archive";
  // Touched: the bundle's time is now.
  ASSERT_EQ(stat(bundle.c_str(), &st), 0);
  EXPECT_LT(std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds(st.st_mtime),
            std::chrono::minutes(5));
}

TEST_F(Install, TheExecutableNeverDisappearsDuringTheSwap) {
  auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  std::atomic<bool> stop = false, missing = false;
  std::thread watcher([&] {
    struct stat st{};
    for (int i = 0; !stop && i < 10'000'000; ++i)
      if (stat(exe.c_str(), &st) != 0) missing = true;
  });
  auto done = platform::install_update_into(signed_update(package), package, bundle, "tevrin_desktop");
  stop = true;
  watcher.join();
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_FALSE(missing);
  EXPECT_EQ(read_text(exe), "new");
}

TEST_F(Install, RefusesBeforeTouchingAnythingWhenTheSignatureFails) {
  auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  auto update = signed_update(package);
  package.back() ^= 1;
  EXPECT_FALSE(platform::install_update_into(update, package, bundle, "tevrin_desktop").has_value());
  expect_old_bundle_intact();
}

TEST_F(Install, AFailedUnpackLeavesTheOldBundleInPlace) {
  auto good = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::vector<std::uint8_t> not_gzip = {'h', 'e', 'l', 'l', 'o'};
  auto empty = make_tar(keys.dir.path / "e.tar.gz", json::array({{{"name", "Tevrin.app/"}, {"type", "dir"}}}));
  for (const auto* bytes : std::vector<const std::vector<std::uint8_t>*>{&truncated, &not_gzip, &empty}) {
    auto result = platform::install_update_into(signed_update(*bytes), *bytes, bundle, "tevrin_desktop");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("update package"), std::string::npos) << result.error().message;
    expect_old_bundle_intact();
  }
}

TEST_F(Install, EntriesThatWouldLandOutsideFailWithAClearError) {
  const auto outside = root.path / "evil";
  struct Case { const char* what; json entry; const char* error; };
  const Case cases[] = {
      {"absolute path", {{"name", outside.string()}, {"data", "x"}}, "absolute path"},
      {"dot-dot", {{"name", "Tevrin.app/../evil"}, {"data", "x"}}, "\"..\""},
      {"dot-dot deeper", {{"name", "Tevrin.app/Contents/../../../evil"}, {"data", "x"}}, "\"..\""},
      {"symlink to an absolute path", {{"name", "Tevrin.app/Contents/l"}, {"type", "symlink"}, {"target", "/etc"}}, "outside"},
      {"symlink climbing out", {{"name", "Tevrin.app/Contents/l"}, {"type", "symlink"}, {"target", "../../evil"}}, "outside"},
      {"symlink climbing out after a name", {{"name", "Tevrin.app/Contents/l"}, {"type", "symlink"}, {"target", "MacOS/../../.."}}, "outside"},
      {"hard link to an absolute path", {{"name", "Tevrin.app/Contents/h"}, {"type", "hardlink"}, {"target", "/etc/passwd"}}, "absolute path"},
      {"hard link climbing out", {{"name", "Tevrin.app/Contents/h"}, {"type", "hardlink"}, {"target", "Tevrin.app/../../evil"}}, "\"..\""},
      {"fifo", {{"name", "Tevrin.app/Contents/f"}, {"type", "fifo"}}, "unsupported type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = app_entries("new");
    entries.push_back(c.entry);
    auto package = make_tar(keys.dir.path / "bad.tar.gz", entries);
    auto result = platform::install_update_into(signed_update(package), package, bundle, "tevrin_desktop");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    expect_old_bundle_intact();
  }
}

TEST_F(Install, WritingThroughALinkInsideThePackageIsRefused) {
  auto entries = app_entries("new");
  entries.push_back({{"name", "Tevrin.app/Contents/up"}, {"type", "symlink"}, {"target", "."}});
  entries.push_back({{"name", "Tevrin.app/Contents/up/x"}, {"data", "through a link"}});
  auto package = make_tar(keys.dir.path / "link.tar.gz", entries);
  EXPECT_FALSE(platform::install_update_into(signed_update(package), package, bundle, "tevrin_desktop").has_value());
  expect_old_bundle_intact();
}

TEST(EntryPath, LosesItsFirstComponent) {
  struct Case { const char* in; std::optional<std::string> out; };
  const Case cases[] = {
      {"Tevrin.app", std::nullopt},
      {"Tevrin.app/", std::nullopt},
      {"./Tevrin.app/Contents/x", "Contents/x"},
      {"Tevrin.app//Contents/./MacOS/", "Contents/MacOS"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::updater::strip_entry_path(c.in).value(), c.out) << c.in;
  EXPECT_FALSE(platform::updater::strip_entry_path("/abs/x").has_value());
  EXPECT_FALSE(platform::updater::strip_entry_path("a/b/../c").has_value());
}

TEST(Bundle, IsTwoLevelsAboveTheExecutablesFolder) {
  EXPECT_EQ(platform::bundle_of_executable("/Applications/Tevrin.app/Contents/MacOS/tevrin_desktop").value(),
            "/Applications/Tevrin.app");
  EXPECT_FALSE(platform::bundle_of_executable("/usr/bin/tevrin_desktop").has_value());
  EXPECT_FALSE(platform::bundle_of_executable("/opt/tevrin/bin/tevrin_desktop").has_value());
  EXPECT_FALSE(platform::bundle_of_executable("/Contents/MacOS/tevrin_desktop").has_value());
  EXPECT_TRUE(platform::current_executable().has_value());
}

TEST(Bundle, SpawnsTheBundleExecutableWithArguments) {
  TempDir root;
  const auto exe = root.path / "Tevrin.app/Contents/MacOS/tevrin_desktop";
  fs::create_directories(exe.parent_path());
  const auto out = root.path / "args";
  write_file(exe, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() + ".tmp\" && mv \"" + out.string() + ".tmp\" \"" +
                      out.string() + "\"\n");
  fs::permissions(exe, fs::perms(0755));
  ASSERT_TRUE(platform::spawn_bundle_executable(root.path / "Tevrin.app", "tevrin_desktop", {"--a", "b c"}).has_value());
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(out), "--a|b c|");
  EXPECT_FALSE(platform::spawn_bundle_executable(root.path / "Tevrin.app", "missing", {}).has_value());
}

}  // namespace
