// Installation into a temporary bundle laid out as <bundle>/Contents/MacOS/tevrin_desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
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

  platform::Status install(const std::vector<std::uint8_t>& package) {
    return platform::install_update_into(signed_update(package), package, bundle, "tevrin_desktop");
  }

  std::vector<std::uint8_t> package_with(const json& extra) {
    auto entries = app_entries("new");
    for (const auto& e : extra) entries.push_back(e);
    return make_tar(keys.dir.path / "p.tar.gz", entries);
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
  auto done = install(make_tar(keys.dir.path / "p.tar.gz", app_entries("new")));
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

// Runs body in a child that stops at the entry and the exit of every system call: the only moments
// at which it can change the folder. at_stop runs at each stop, while the child waits. Gives the
// child's exit status (0 when body said yes), or nothing when no child can be traced here.
std::optional<int> run_traced(const std::function<bool()>& body, const std::function<void()>& at_stop) {
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    raise(SIGSTOP);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  struct Reaper {  // a failed assertion must not leave the child stopped
    pid_t pid;
    bool running = true;
    ~Reaper() {
      if (running) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  if (!WIFSTOPPED(status) || ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ADD_FAILURE() << "the child could not be traced";
    return -1;
  }
  for (int pass_on = 0;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, pass_on) != 0 || waitpid(child, &status, 0) != child) {
      ADD_FAILURE() << "lost the traced child";
      return -1;
    }
    pass_on = 0;
    if (!WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);  // a real signal goes on to the child
      continue;
    }
    at_stop();
  }
  reaper.running = false;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether an installer holds the lock on the folder: taking it here fails.
bool install_lock_held(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// The executable is looked at each time the installer stops, so every state the swap passes
// through is seen, whatever the scheduler does.
TEST_F(Install, TheExecutableNeverDisappearsDuringTheSwap) {
  auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  const auto update = signed_update(package);
  std::vector<ino_t> executables;  // each executable seen in turn
  std::size_t looks = 0, missing = 0;
  auto status = run_traced([&] { return platform::install_update_into(update, package, bundle, "tevrin_desktop").has_value(); },
                           [&] {
                             struct stat st{};
                             ++looks;
                             if (stat(exe.c_str(), &st) != 0)
                               ++missing;
                             else if (executables.empty() || executables.back() != st.st_ino)
                               executables.push_back(st.st_ino);
                           });
  if (!status) GTEST_SKIP() << "cannot trace a child process here";
  EXPECT_EQ(*status, 0) << "the installation failed";
  EXPECT_EQ(missing, 0u) << "of " << looks << " looks";
  EXPECT_EQ(executables.size(), 2u) << "the old executable, then the new one";
  EXPECT_EQ(read_text(exe), "new");
}

// The first installer runs in another process, stopped at each system call. Whenever a folder of
// its own lies beside the bundle it holds the lock; halfway through, a second installer (this
// process) fails with a clear error and changes nothing.
TEST_F(Install, ASecondInstallerWhileOneRunsFailsAndChangesNothing) {
  const auto first = make_tar(keys.dir.path / "p.tar.gz", app_entries("first"));
  const auto second = make_tar(keys.dir.path / "q.tar.gz", app_entries("second"));
  const auto update = signed_update(first);
  const auto folder = fs::canonical(root.path);
  // What a second installer could change: the names beside the bundle and the executable's file.
  auto state = [&] {
    struct stat st{};
    std::string seen = stat(exe.c_str(), &st) == 0 ? std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_nsec) : "none";
    for (const auto& name : parent_entries()) seen += " " + name;
    return seen;
  };
  std::size_t busy_looks = 0, busy_unlocked = 0;
  std::optional<std::string> second_error;
  auto status = run_traced(
      [&] { return platform::install_update_into(update, first, bundle, "tevrin_desktop").has_value(); },
      [&] {
        if (parent_entries().size() < 2) return;  // nothing of the first installer's beside the bundle
        ++busy_looks;
        if (!install_lock_held(folder)) {
          ++busy_unlocked;
          return;
        }
        if (second_error) return;
        const auto before = state();
        auto result = install(second);
        second_error = result ? std::string("(installed)") : result.error().message;
        EXPECT_EQ(state(), before) << "the second installer changed the folder";
      });
  if (!status) GTEST_SKIP() << "cannot trace a child process here";
  EXPECT_EQ(*status, 0) << "the first installation failed";
  EXPECT_EQ(busy_unlocked, 0u) << "of " << busy_looks << " looks while the first installer was busy";
  ASSERT_TRUE(second_error) << "the second installer never ran beside the first";
  EXPECT_NE(second_error->find("another installation of the application is running"), std::string::npos)
      << *second_error;
  EXPECT_EQ(read_text(exe), "first");
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
}

TEST_F(Install, RefusesBeforeTouchingAnythingWhenTheSignatureFails) {
  auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  auto update = signed_update(package);
  package.back() ^= 1;
  EXPECT_FALSE(platform::install_update_into(update, package, bundle, "tevrin_desktop").has_value());
  expect_old_bundle_intact();
}

TEST_F(Install, ABundleThatAPackageManagerOwnsIsNeverReplaced) {
  // The mark, as a package lays it down; a mark that is not a readable line still counts.
  for (const std::string& mark : {std::string("Debian package tevrin-desktop\n"), std::string("\x01\xff", 2)}) {
    fs::create_directories(bundle / "Contents/Resources");
    write_file(bundle / "Contents/Resources/package-manager", mark);
    auto result = install(make_tar(keys.dir.path / "p.tar.gz", app_entries("new")));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("package manager"), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find(mark.starts_with("Debian") ? "(Debian package tevrin-desktop)" : "(a package)"),
              std::string::npos) << result.error().message;
    expect_old_bundle_intact();
  }
}

TEST_F(Install, AFailedUnpackLeavesTheOldBundleInPlace) {
  auto good = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::vector<std::uint8_t> not_gzip = {'h', 'e', 'l', 'l', 'o'};
  auto empty = make_tar(keys.dir.path / "e.tar.gz", json::array({{{"name", "Tevrin.app/"}, {"type", "dir"}}}));
  for (const auto* bytes : std::vector<const std::vector<std::uint8_t>*>{&truncated, &not_gzip, &empty}) {
    auto result = install(*bytes);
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
    auto result = install(package_with(json::array({c.entry})));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    expect_old_bundle_intact();
  }
}

TEST_F(Install, WritingThroughALinkInsideThePackageIsRefused) {
  const json through_link = json::array({
      {{"name", "Tevrin.app/Contents/up"}, {"type", "symlink"}, {"target", "."}},
      {{"name", "Tevrin.app/Contents/up/x"}, {"data", "through a link"}},
  });
  EXPECT_FALSE(install(package_with(through_link)).has_value());
  expect_old_bundle_intact();
}

// By name "y" stays inside (Contents/x/../.. is the bundle); through "x", which is Contents itself,
// it leads beside the bundle. Refused alone, and with a file written through it.
TEST_F(Install, LinksThatLeadOutThroughOtherLinksAreRefused) {
  const json links = json::array({
      {{"name", "Tevrin.app/Contents/x"}, {"type", "symlink"}, {"target", "."}},
      {{"name", "Tevrin.app/Contents/y"}, {"type", "symlink"}, {"target", "x/../.."}},
  });
  for (bool through : {false, true}) {
    SCOPED_TRACE(through ? "with a file written through y" : "the two links alone");
    json extra = links;
    if (through) extra.push_back({{"name", "Tevrin.app/Contents/y/evil"}, {"data", "outside"}});
    auto result = install(package_with(extra));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("outside"), std::string::npos) << result.error().message;
    expect_old_bundle_intact();
  }
}

// app_entries holds 7 entries and 7 bytes of files.
TEST_F(Install, UnpackingIsBoundedInSizeAndEntries) {
  struct Case { const char* what; std::size_t file_bytes; std::size_t extra_entries; bool installs; const char* error; };
  const Case cases[] = {
      {"size at the maximum", 993, 0, true, ""},
      {"size above the maximum", 994, 0, false, "more than 1000 bytes"},
      {"entries at the maximum", 0, 2, true, ""},
      {"entries above the maximum", 0, 3, false, "more than 9 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json extra = json::array();
    if (c.file_bytes) extra.push_back({{"name", "Tevrin.app/Contents/big"}, {"data", std::string(c.file_bytes, 'b')}});
    for (std::size_t i = 0; i < c.extra_entries; ++i) extra.push_back({{"name", "Tevrin.app/e" + std::to_string(i)}});
    const auto package = package_with(extra);
    auto update = signed_update(package);
    update.settings.max_unpacked_bytes = 1000;
    update.settings.max_unpacked_entries = 9;
    auto result = platform::install_update_into(update, package, bundle, "tevrin_desktop");
    EXPECT_EQ(result.has_value(), c.installs) << (result ? "" : result.error().message);
    if (c.installs) {
      EXPECT_EQ(read_text(exe), "new");
      EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
      fs::remove_all(bundle);
      SetUp();  // the old bundle again, for the next case
    } else {
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
      expect_old_bundle_intact();
    }
  }
}

// The running program's executable must be in the new bundle, or it could never start again.
TEST_F(Install, APackageWithoutTheExecutableIsRefusedBeforeTheSwap) {
  const std::string at = "Tevrin.app/Contents/MacOS/";
  struct Case { const char* what; json exe_entry; };
  const Case cases[] = {
      {"missing", nullptr},
      {"another name", {{"name", at + "Tevrin"}, {"data", "new"}, {"mode", 0755}}},
      {"not executable", {{"name", at + "tevrin_desktop"}, {"data", "new"}, {"mode", 0644}}},
      {"a folder", {{"name", at + "tevrin_desktop/"}, {"type", "dir"}}},
      {"a link to an executable", {{"name", at + "tevrin_desktop"}, {"type", "symlink"}, {"target", "../Resources/real"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json entries = json::array();
    for (const auto& e : app_entries("new"))
      if (e["name"] != at + "tevrin_desktop") entries.push_back(e);
    entries.push_back({{"name", "Tevrin.app/Contents/Resources/real"}, {"data", "new"}, {"mode", 0755}});
    if (!c.exe_entry.is_null()) entries.push_back(c.exe_entry);
    auto result = install(make_tar(keys.dir.path / "p.tar.gz", entries));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("no executable Contents/MacOS/tevrin_desktop"), std::string::npos)
        << result.error().message;
    expect_old_bundle_intact();
  }
}

// Root ignores file permissions. While it lives, this takes that power from the calling thread (the
// one that installs), so read-only folders count as they do for an ordinary user.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (syscall(SYS_capget, &saved_.header, saved_.data) != 0) return;
    Caps lowered = saved_;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      lowered.data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    lowered_ = syscall(SYS_capset, &lowered.header, lowered.data) == 0;
  }
  ~AsOrdinaryUser() {
    if (lowered_) syscall(SYS_capset, &saved_.header, saved_.data);
  }
  // Whether a read-only folder now refuses a new file.
  bool holds(const fs::path& scratch) const {
    const auto locked = scratch / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms(0555));
    std::error_code ec;
    const bool refused = !std::ofstream(locked / "f");
    fs::permissions(locked, fs::perms(0755));
    fs::remove_all(locked, ec);
    return refused;
  }

 private:
  struct Caps {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  } saved_;
  bool lowered_ = false;
};

// Read-only folders, in the package and in the bundle it replaces, never leave temporary or backup
// folders behind.
TEST_F(Install, ReadOnlyFoldersLeaveNothingBehind) {
  const json locked = json::array({
      {{"name", "Tevrin.app/Contents/Locked/"}, {"type", "dir"}, {"mode", 0555}},
      {{"name", "Tevrin.app/Contents/Locked/f"}, {"data", "f"}},
  });
  const auto installs = package_with(locked);
  auto fails_after_unpacking = locked;  // no executable
  fails_after_unpacking.push_back({{"name", "Tevrin.app/Contents/Resources/x"}});
  const auto fails_unpacking = package_with(json::array({locked[0], locked[1], {{"name", "Tevrin.app/Contents/p"}, {"type", "fifo"}}}));
  const auto no_executable = make_tar(keys.dir.path / "n.tar.gz", fails_after_unpacking);
  const auto old_locked = bundle / "Contents" / "OldLocked";
  fs::create_directory(old_locked);
  write_file(old_locked / "f", "f");
  fs::permissions(old_locked, fs::perms(0555));

  AsOrdinaryUser user;
  if (!user.holds(keys.dir.path)) GTEST_SKIP() << "file permissions cannot be made to count here";
  for (const auto* failing : {&fails_unpacking, &no_executable}) {
    EXPECT_FALSE(install(*failing).has_value());
    expect_old_bundle_intact();
  }
  auto done = install(installs);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(read_text(bundle / "Contents/Locked/f"), "f");
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
}

// A small tmpfs, mounted in the test's private mount namespace only, stands for a full volume.
class FullVolume : public Install {
 protected:
  bool mounted_ = false;
  void SetUp() override {
    if (!std::getenv("TEVRIN_ISOLATED")) GTEST_SKIP() << "needs the private mount namespace of tests/support/isolate.sh";
    if (mount("tevrin-test", root.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    mounted_ = true;
    Install::SetUp();
  }
  void TearDown() override {
    if (mounted_) umount2(root.path.c_str(), MNT_DETACH);
  }
};

TEST_F(FullVolume, SaysThatNoSpaceIsLeft) {
  auto result = install(package_with(json::array({{{"name", "Tevrin.app/Contents/big"}, {"zeros", 1 << 20}}})));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("no space left"), std::string::npos) << result.error().message;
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
