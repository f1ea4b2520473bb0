// Installation into a temporary bundle laid out as <bundle>/Contents/MacOS/tevrin_desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "install_lock.hpp"
#include "platform/update_channel/network.hpp"
#include "support/support.hpp"
#include "swap.hpp"
#include "unpack.hpp"

namespace {

using namespace update_channel_test;
using nlohmann::json;

// Where an installation cannot lock the bundle's folder, its lock file goes to the user's runtime
// folder: this process's is a temporary one, set before anything reads it.
const TempDir RUNTIME_FOLDER;
[[maybe_unused]] const bool PRIVATE_RUNTIME_FOLDER = setenv("XDG_RUNTIME_DIR", RUNTIME_FOLDER.path.c_str(), 1) == 0;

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
    return {.version = "1.4.0",
            .signature = keys.sign(package, "version:1.4.0"),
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

  // The old bundle alone in its folder again.
  void start_again() {
    for (const auto& e : fs::directory_iterator(root.path)) platform::update_channel::remove_folder(e.path());
    SetUp();
  }

  // The one folder of this kind ("new" or "old") that an installation left beside the bundle.
  fs::path left_beside(const std::string& kind) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root.path))
      if (e.path().filename().string().starts_with(".Tevrin.app." + kind + "-")) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u) << kind;
    return found.empty() ? root.path / "(none)" : found.front();
  }
};

// Every entry under a folder with what it holds: a file's text, a link's target, "/" for a folder.
// Empty when the folder is missing.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = fs::relative(it->path(), folder).string();
    switch (it->symlink_status().type()) {
      case fs::file_type::symlink: seen[name] = "-> " + fs::read_symlink(it->path()).string(); break;
      case fs::file_type::regular: seen[name] = read_text(it->path()); break;
      default: seen[name] = "/";
    }
  }
  return seen;
}

// Sets how this process takes a signal while it lives.
class SignalSetting {
 public:
  SignalSetting(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &saved_);
  }
  ~SignalSetting() { sigaction(signal_, &saved_, nullptr); }
  SignalSetting(const SignalSetting&) = delete;
  SignalSetting& operator=(const SignalSetting&) = delete;

 private:
  int signal_;
  struct sigaction saved_ {};
};

// Makes this process's calls of system call nr fail with err, as a volume or a kernel without the
// feature would; when flag is not 0, only the calls with that flag in argument number arg. Cannot
// be undone: for a child process. False where no such filter can be set.
bool refuse_syscall(std::uint32_t nr, int err, unsigned arg = 0, std::uint32_t flag = 0) {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t arch = 0;
  return false;
#endif
  // The argument's low 32 bits.
  const std::uint32_t low = offsetof(seccomp_data, args) + arg * sizeof(std::uint64_t) +
                            (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0);
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (flag != 0) {
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flag, 1, 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & SECCOMP_RET_DATA)));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(Install, ReplacesTheBundleWithThePackageContents) {
  auto done = install(make_tar(keys.dir.path / "p.tar.gz", app_entries("new")));
  ASSERT_TRUE(done.has_value()) << done.error().message;

  EXPECT_EQ(read_text(exe), "new");
  EXPECT_FALSE(fs::exists(bundle / "Contents" / "Info.plist"));
  EXPECT_EQ(fs::read_symlink(bundle / "Contents/Resources/current"), "icon.png");
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
  struct stat st {};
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
// at which it can change the folder. at_stop runs at each stop, while the child waits; where it
// answers false, the child is killed there. Gives the child's exit status (0 when body said yes,
// -1 when killed), or nothing when no child can be traced here.
std::optional<int> run_traced(const std::function<bool()>& body, const std::function<bool(pid_t)>& at_stop) {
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
  if (!WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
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
    if (!at_stop(child)) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      break;
    }
  }
  reaper.running = false;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The system call that a traced child stopped at its entry is about to make, with its arguments.
std::optional<__ptrace_syscall_info> syscall_entering(pid_t child) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
    return std::nullopt;
  return info;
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
  auto status =
      run_traced([&] { return platform::install_update_into(update, package, bundle, "tevrin_desktop").has_value(); },
                 [&](pid_t) {
                   struct stat st {};
                   ++looks;
                   if (stat(exe.c_str(), &st) != 0) ++missing;
                   else if (executables.empty() || executables.back() != st.st_ino) executables.push_back(st.st_ino);
                   return true;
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
    struct stat st {};
    std::string seen =
        stat(exe.c_str(), &st) == 0 ? std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_nsec) : "none";
    for (const auto& name : parent_entries()) seen += " " + name;
    return seen;
  };
  std::size_t busy_looks = 0, busy_unlocked = 0;
  std::optional<std::string> second_error;
  auto status =
      run_traced([&] { return platform::install_update_into(update, first, bundle, "tevrin_desktop").has_value(); },
                 [&](pid_t) {
                   if (parent_entries().size() < 2) return true;  // nothing of the first installer's beside the bundle
                   ++busy_looks;
                   if (!install_lock_held(folder)) {
                     ++busy_unlocked;
                     return true;
                   }
                   if (second_error) return true;
                   const auto before = state();
                   auto result = install(second);
                   second_error = result ? std::string("(installed)") : result.error().message;
                   EXPECT_EQ(state(), before) << "the second installer changed the folder";
                   return true;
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

// Where the volume cannot exchange two folders in one rename (NFS, for one), the old bundle goes
// aside and the new one takes its place. Killed at any system call from the unpacking on, the
// installation leaves a whole bundle, old or new, at the bundle's path, or, between those two
// renames, both whole beside it; and the next installation removes whatever the killed one left.
TEST_F(Install, AKillAtAnyPointLeavesAWholeBundle) {
  const auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  const auto update = signed_update(package);
  const auto old_bundle = snapshot(bundle);
  auto install_without_exchange = [&] {
    if (!refuse_syscall(SYS_renameat2, EINVAL, 4, RENAME_EXCHANGE)) _exit(77);
    return platform::install_update_into(update, package, bundle, "tevrin_desktop").has_value();
  };

  // A first run, killed nowhere, counts the stops and finds the exchange that the volume refuses.
  std::size_t stops = 0;
  std::optional<std::size_t> exchange;
  auto counted = run_traced(install_without_exchange, [&](pid_t child) {
    auto call = syscall_entering(child);
    if (!exchange && call && call->entry.nr == SYS_renameat2 && (call->entry.args[4] & RENAME_EXCHANGE))
      exchange = stops;
    ++stops;
    return true;
  });
  if (!counted) GTEST_SKIP() << "cannot trace a child process here";
  if (*counted == 77) GTEST_SKIP() << "cannot filter system calls here";
  ASSERT_EQ(*counted, 0) << "the installation failed";
  ASSERT_TRUE(exchange) << "no exchange was tried";
  const auto new_bundle = snapshot(bundle);
  ASSERT_EQ(new_bundle.at("Contents/MacOS/tevrin_desktop"), "new");

  // Every stop from the exchange on, and some of the unpacking before it.
  std::vector<std::size_t> kill_points;
  for (std::size_t at = 0; at < *exchange; at += std::max<std::size_t>(*exchange / 12, 1)) kill_points.push_back(at);
  for (std::size_t at = *exchange; at < stops; ++at) kill_points.push_back(at);
  std::size_t old_kept = 0, new_kept = 0;
  for (std::size_t kill_at : kill_points) {
    SCOPED_TRACE("killed at stop " + std::to_string(kill_at) + " of " + std::to_string(stops));
    start_again();
    std::size_t at = 0;
    ASSERT_TRUE(run_traced(install_without_exchange, [&](pid_t) { return at++ != kill_at; }));
    const auto held = snapshot(bundle);
    if (!fs::exists(bundle)) {
      EXPECT_EQ(snapshot(left_beside("old")), old_bundle);
      EXPECT_EQ(snapshot(left_beside("new")), new_bundle);
      continue;
    }
    ASSERT_TRUE(held == old_bundle || held == new_bundle) << "a bundle that is neither whole";
    (held == old_bundle ? old_kept : new_kept)++;
    auto next = install(package);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(snapshot(bundle), new_bundle);
    ASSERT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
  }
  EXPECT_GT(old_kept, 0u);
  EXPECT_GT(new_kept, 0u);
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
    EXPECT_NE(
        result.error().message.find(mark.starts_with("Debian") ? "(Debian package tevrin-desktop)" : "(a package)"),
        std::string::npos)
        << result.error().message;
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
  struct Case {
    const char* what;
    json entry;
    const char* error;
  };
  const Case cases[] = {
      {"absolute path", {{"name", outside.string()}, {"data", "x"}}, "absolute path"},
      {"dot-dot", {{"name", "Tevrin.app/../evil"}, {"data", "x"}}, "\"..\""},
      {"dot-dot deeper", {{"name", "Tevrin.app/Contents/../../../evil"}, {"data", "x"}}, "\"..\""},
      {"symlink to an absolute path",
       {{"name", "Tevrin.app/Contents/l"}, {"type", "symlink"}, {"target", "/etc"}},
       "outside"},
      {"symlink climbing out",
       {{"name", "Tevrin.app/Contents/l"}, {"type", "symlink"}, {"target", "../../evil"}},
       "outside"},
      {"symlink climbing out after a name",
       {{"name", "Tevrin.app/Contents/l"}, {"type", "symlink"}, {"target", "MacOS/../../.."}},
       "outside"},
      {"hard link to an absolute path",
       {{"name", "Tevrin.app/Contents/h"}, {"type", "hardlink"}, {"target", "/etc/passwd"}},
       "absolute path"},
      {"hard link climbing out",
       {{"name", "Tevrin.app/Contents/h"}, {"type", "hardlink"}, {"target", "Tevrin.app/../../evil"}},
       "\"..\""},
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
  struct Case {
    const char* what;
    std::size_t file_bytes;
    std::size_t extra_entries;
    bool installs;
    const char* error;
  };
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
  struct Case {
    const char* what;
    json exe_entry;
  };
  const Case cases[] = {
      {"missing", nullptr},
      {"another name", {{"name", at + "Tevrin"}, {"data", "new"}, {"mode", 0755}}},
      {"not executable", {{"name", at + "tevrin_desktop"}, {"data", "new"}, {"mode", 0644}}},
      {"a folder", {{"name", at + "tevrin_desktop/"}, {"type", "dir"}}},
      {"a link to an executable",
       {{"name", at + "tevrin_desktop"}, {"type", "symlink"}, {"target", "../Resources/real"}}},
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
  const auto fails_unpacking =
      package_with(json::array({locked[0], locked[1], {{"name", "Tevrin.app/Contents/p"}, {"type", "fifo"}}}));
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
    if (!std::getenv("TEVRIN_ISOLATED"))
      GTEST_SKIP() << "needs the private mount namespace of tests/support/isolate.sh";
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

// The privileged exchange, with a pkexec on PATH that stands in for the desktop's: the
// administrator is this process's own user.
class Privileged : public Install {
 protected:
  TempDir tools;
  fs::path staged = tools.path / "staged";  // the new bundle, where the installer stages it
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

  void SetUp() override {
    Install::SetUp();
    fs::create_directories(staged / "Contents" / "MacOS");
    write_file(staged / "Contents" / "MacOS" / "tevrin_desktop", "new");
    fs::permissions(staged / "Contents" / "MacOS" / "tevrin_desktop", fs::perms(0755));
    write_file(staged / "Contents" / "Info.plist", "new plist");
    setenv("PATH", (tools.path.string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

  void fake_pkexec(const std::string& body) {
    write_file(tools.path / "pkexec", "#!/bin/sh\n" + body);
    fs::permissions(tools.path / "pkexec", fs::perms(0755));
  }
  platform::Status swap() { return platform::update_channel::privileged_swap_in(staged, bundle); }
};

// Where SIGCHLD is ignored, the child is reaped unseen and its answer is lost: the installation
// has failed, whatever the administrator's tool said.
TEST_F(Privileged, AnAnswerThatCannotBeHadIsAFailure) {
  fake_pkexec("exit 126\n");
  const struct {
    const char* what;
    void (*sigchld)(int);
    const char* error;
  } cases[] = {
      {"SIGCHLD by default", SIG_DFL, "administrator authentication was dismissed"},
      {"SIGCHLD ignored", SIG_IGN, "cannot learn how the privileged installation ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignalSetting sigchld(SIGCHLD, c.sigchld);
    auto result = swap();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    expect_old_bundle_intact();
  }
}

// What installations that a crash or a kill ended halfway left beside the bundle goes at the next
// installation, by either road; nothing else beside the bundle is touched.
TEST_F(Privileged, TheNextInstallationRemovesWhatKilledOnesLeft) {
  fake_pkexec("exec \"$@\"\n");
  const auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  const std::vector<std::string> kept = {".Other.app.new-1", ".Tevrin.app.new-link", ".Tevrin.app.newer", "Tevrin.app"};
  for (bool privileged : {false, true}) {
    SCOPED_TRACE(privileged ? "as the administrator" : "as the user");
    start_again();
    fs::create_directories(root.path / ".Tevrin.app.old-1234/Contents/MacOS");
    write_file(root.path / ".Tevrin.app.old-1234/Contents/MacOS/tevrin_desktop", "older");
    fs::create_directories(root.path / ".Tevrin.app.new-a1B2c3/Contents/Locked");
    fs::permissions(root.path / ".Tevrin.app.new-a1B2c3/Contents/Locked", fs::perms(0555));
    fs::create_directories(root.path / ".Other.app.new-1");
    fs::create_directories(root.path / ".Tevrin.app.newer");
    fs::create_directory_symlink(root.path / ".Other.app.new-1", root.path / ".Tevrin.app.new-link");
    auto done = privileged ? swap() : install(package);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(read_text(exe), "new");
    auto entries = parent_entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, kept);
  }
}

// The script's steps are cp (the new bundle beside the old one), then perl (one rename exchanges the
// two folders), or, where the file system cannot exchange, mv (the old one aside) and mv (the new
// one in place). A hang-up or a termination after the first move waits until the end; a kill that
// nothing can hold off leaves a whole bundle at the bundle's path, except between the two moves of
// the second road, where both bundles lie whole beside it. The next installation removes whatever a
// killed one left.
TEST_F(Privileged, AStopBetweenTheStepsLeavesAWholeBundle) {
  const fs::path wrappers = tools.path / "steps";
  fs::create_directory(wrappers);
  write_file(wrappers / "step",
             "#!/bin/sh\n"
             "n=$(( $(cat \"$STEPS\") + 1 )); echo \"$n\" >\"$STEPS\"\n"
             "if [ \"${0##*/}\" = perl ] && [ -n \"$NO_EXCHANGE\" ]; then status=1\n"
             "else \"/usr/bin/${0##*/}\" \"$@\"; status=$?; fi\n"
             "[ \"$n\" != \"$STOP_AFTER\" ] || kill -s \"$SIGNAL\" \"$PPID\"\n"
             "exit \"$status\"\n");
  fs::permissions(wrappers / "step", fs::perms(0755));
  for (const char* tool : {"cp", "mv", "perl"}) fs::create_symlink(wrappers / "step", wrappers / tool);
  fake_pkexec("PATH=\"" + wrappers.string() + ":$PATH\" exec \"$@\"\n");
  const auto steps = tools.path / "steps-made";
  setenv("STEPS", steps.c_str(), 1);
  const auto old_bundle = snapshot(bundle);
  const auto new_bundle = snapshot(staged);
  // Signals as a plain launch leaves them: one ignored from the start could not be held off.
  SignalSetting term(SIGTERM, SIG_DFL), hup(SIGHUP, SIG_DFL);

  enum class Held { old_bundle, new_bundle, both_beside };
  const struct {
    bool exchange;
    const char* signal;
    int after_step;
    bool installed;
    Held held;
  } cases[] = {
      {true, "TERM", 1, false, Held::old_bundle},  {true, "TERM", 2, true, Held::new_bundle},
      {true, "HUP", 1, false, Held::old_bundle},   {true, "HUP", 2, true, Held::new_bundle},
      {true, "KILL", 1, false, Held::old_bundle},  {true, "KILL", 2, false, Held::new_bundle},
      {false, "TERM", 1, false, Held::old_bundle}, {false, "TERM", 2, true, Held::new_bundle},
      {false, "TERM", 3, true, Held::new_bundle},  {false, "TERM", 4, true, Held::new_bundle},
      {false, "HUP", 1, false, Held::old_bundle},  {false, "HUP", 3, true, Held::new_bundle},
      {false, "HUP", 4, true, Held::new_bundle},   {false, "KILL", 1, false, Held::old_bundle},
      {false, "KILL", 2, false, Held::old_bundle}, {false, "KILL", 3, false, Held::both_beside},
      {false, "KILL", 4, false, Held::new_bundle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exchange ? "exchange, " : "two moves, ") + "SIG" + c.signal + " after step " +
                 std::to_string(c.after_step));
    start_again();
    write_file(steps, "0");
    setenv("NO_EXCHANGE", c.exchange ? "" : "1", 1);
    setenv("SIGNAL", c.signal, 1);
    setenv("STOP_AFTER", std::to_string(c.after_step).c_str(), 1);
    auto result = swap();
    EXPECT_EQ(result.has_value(), c.installed) << (result ? "" : result.error().message);
    switch (c.held) {
      case Held::old_bundle: EXPECT_EQ(snapshot(bundle), old_bundle); break;
      case Held::new_bundle: EXPECT_EQ(snapshot(bundle), new_bundle); break;
      case Held::both_beside:
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_EQ(snapshot(left_beside("old")), old_bundle);
        EXPECT_EQ(snapshot(left_beside("new")), new_bundle);
        continue;
    }
    setenv("STOP_AFTER", "none", 1);
    auto next = swap();
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(snapshot(bundle), new_bundle);
    EXPECT_EQ(parent_entries(), std::vector<std::string>{"Tevrin.app"});
  }
  for (const char* name : {"STEPS", "SIGNAL", "STOP_AFTER", "NO_EXCHANGE"}) unsetenv(name);
}

// NFS and SMB refuse an exclusive lock on a descriptor open for reading only, and a folder is never
// open for writing; here the folder's lock is refused the same way (EBADF). A lock file in the
// runtime folder, named after the bundle's path, stands in: installations go on, and two never
// overlap. Runs in a child, which keeps the refusal.
TEST_F(Install, WhereTheFolderCannotBeLockedALockFileStandsIn) {
  const auto package = make_tar(keys.dir.path / "p.tar.gz", app_entries("new"));
  const auto runtime = keys.dir.path / "runtime";
  const auto other = root.path / "elsewhere" / "Tevrin.app";
  fs::create_directories(other);
  const auto report = keys.dir.path / "report";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuse_syscall(SYS_flock, EBADF)) _exit(77);
    std::string seen;
    auto note = [&](const auto& taken) { seen += (taken ? std::string("taken") : taken.error().message) + "\n"; };
    using platform::update_channel::InstallLock;
    {
      auto first = InstallLock::take(bundle, runtime);
      note(first);
      note(InstallLock::take(bundle, runtime));
      note(InstallLock::take(other, runtime));
    }
    note(InstallLock::take(bundle, runtime));
    write_file(runtime / "blocked", "");
    note(InstallLock::take(bundle, runtime / "blocked"));
    note(install(package));
    write_file(report, seen);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot filter system calls here";
  const std::string folder_refused =
      "cannot lock the application's folder (" + root.path.string() + "): " + std::strerror(EBADF);
  const auto lock_file = platform::update_channel::install_lock_file(bundle, runtime);
  EXPECT_EQ(read_text(report),
            "taken\n"
            "another installation of the application is running (" +
                bundle.string() +
                ")\n"
                "taken\n"
                "taken\n" +
                folder_refused + ", nor the lock file " +
                platform::update_channel::install_lock_file(bundle, runtime / "blocked").string() +
                ": Not a directory\n"
                "taken\n");
  EXPECT_EQ(lock_file.parent_path(), runtime);
  EXPECT_TRUE(fs::is_regular_file(lock_file));
  EXPECT_NE(lock_file, platform::update_channel::install_lock_file(other, runtime));
  EXPECT_TRUE(fs::is_regular_file(platform::update_channel::install_lock_file(bundle, RUNTIME_FOLDER.path)));
  EXPECT_EQ(read_text(exe), "new");
  EXPECT_EQ(parent_entries(), (std::vector<std::string>{"Tevrin.app", "elsewhere"}));
}

TEST(EntryPath, LosesItsFirstComponent) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"Tevrin.app", std::nullopt},
      {"Tevrin.app/", std::nullopt},
      {"./Tevrin.app/Contents/x", "Contents/x"},
      {"Tevrin.app//Contents/./MacOS/", "Contents/MacOS"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::update_channel::strip_entry_path(c.in).value(), c.out) << c.in;
  EXPECT_FALSE(platform::update_channel::strip_entry_path("/abs/x").has_value());
  EXPECT_FALSE(platform::update_channel::strip_entry_path("a/b/../c").has_value());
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
  write_file(exe, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() + ".tmp\" && mv \"" + out.string() +
                      ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(exe, fs::perms(0755));
  ASSERT_TRUE(
      platform::spawn_bundle_executable(root.path / "Tevrin.app", "tevrin_desktop", {"--a", "b c"}).has_value());
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_text(out), "--a|b c|");
  EXPECT_FALSE(platform::spawn_bundle_executable(root.path / "Tevrin.app", "missing", {}).has_value());
}

}  // namespace
