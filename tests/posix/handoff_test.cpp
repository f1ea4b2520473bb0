// The hand-off message, the socket path, the deep links among a launch's arguments, and the local
// socket kept to its user.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "handoff_message.hpp"
#include "launch_urls.hpp"
#include "local_socket.hpp"

namespace {

using namespace platform::gtk;
using namespace std::string_literals;

// Each dot and dash becomes an underscore, and the result goes between /tmp/ and _si.sock; an
// empty identifier still gives a path.
TEST(SocketPath, DashesAndDotsBecomeUnderscores) {
  EXPECT_EQ(single_instance_socket_path("com.pomvak.tevrin"), "/tmp/com_pomvak_tevrin_si.sock");
  EXPECT_EQ(single_instance_socket_path("a-b.c-d"), "/tmp/a_b_c_d_si.sock");
  EXPECT_EQ(single_instance_socket_path(""), "/tmp/_si.sock");
}

// The layout is the working directory, a pair of zero bytes, then the arguments joined by single
// zero bytes. A trailing empty argument therefore leaves one final zero byte, and no arguments at
// all leaves the message ending right after the pair.
TEST(HandoffMessage, Layout) {
  EXPECT_EQ(encode_handoff("/home/u", {"/usr/bin/tevrin_desktop", "tevrin://auth?code=x", ""}),
            "/home/u\0\0/usr/bin/tevrin_desktop\0tevrin://auth?code=x\0"s);
  EXPECT_EQ(encode_handoff("", {"prog"}), "\0\0prog"s);
  EXPECT_EQ(encode_handoff("/", {}), "/\0\0"s);
}

// Each invalid byte becomes the three-byte replacement sequence, in the directory and in arguments
// alike, while a valid two-byte sequence passes through unchanged.
TEST(HandoffMessage, InvalidUtf8IsReplacedBeforeSending) {
  EXPECT_EQ(encode_handoff("/tmp/\xFF", {"prog", "caf\xE9", "ok\xC3\xA9"}),
            "/tmp/\xEF\xBF\xBD\0\0prog\0caf\xEF\xBF\xBD\0ok\xC3\xA9"s);
}

// The cases cover an empty directory, a non-ASCII directory, and empty arguments both in the
// middle and at the end, which the decoder must keep apart from the separator pair.
TEST(HandoffMessage, ReadBackWhatWasSent) {
  const std::vector<Handoff> launches = {
      {"/home/u", {"/usr/bin/tevrin_desktop"}},
      {"", {"prog", "tevrin://auth?code=ABC"}},
      {"/srv/équipe", {"prog", "", "x", ""}},
  };
  for (const auto& launch : launches) {
    auto read = decode_handoff(encode_handoff(launch.cwd, launch.args));
    ASSERT_TRUE(read) << launch.cwd;
    EXPECT_EQ(read->cwd, launch.cwd);
    EXPECT_EQ(read->args, launch.args);
  }
}

// Only the first pair of zero bytes ends the directory; a later pair inside the arguments is read
// as an empty argument between two others.
TEST(HandoffMessage, SplitsAtTheFirstPairOfZeroBytes) {
  auto read = decode_handoff("/d\0\0prog\0\0after-empty"s);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->cwd, "/d");
  EXPECT_EQ(read->args, (std::vector<std::string>{"prog", "", "after-empty"}));
}

// Each case must decode to nothing rather than to a partial launch: no separator pair, nothing
// after the pair, a directory holding a zero byte before the pair, and malformed UTF-8, including
// overlong and surrogate forms, which the encoder would have replaced.
TEST(HandoffMessage, WhatNoLaunchSendsIsDropped) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no pair of zero bytes", "/home/u\0prog\0arg"s},
      {"plain text", "hello"},
      {"cut after the directory", "/home/u\0\0"s},
      {"cut inside the pair", "/home/u\0"s},
      {"invalid UTF-8 in an argument", "/home/u\0\0prog\0caf\xE9"s},
      {"invalid UTF-8 in the directory", "/h\xFFme\0\0prog"s},
      {"zero byte inside the directory", "/a\0b\0\0prog"s},
      {"overlong encoding", "/\0\0prog\0\xC0\xAF"s},
      {"lone surrogate", "/\0\0prog\0\xED\xA0\x80"s},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode_handoff(bytes)) << name;
}

// Schemes are read only from deep-link's desktop settings, where they may be an array or a single
// string, and they come out lowercased; settings for another platform give none.
TEST(LaunchUrls, SchemesFromThePluginSettings) {
  std::map<std::string, nlohmann::json> plugins;
  EXPECT_TRUE(deep_link_schemes(plugins).empty());
  plugins["deep-link"] = {{"desktop", {{"schemes", {"tevrin", "Other"}}}}};
  EXPECT_EQ(deep_link_schemes(plugins), (std::vector<std::string>{"tevrin", "other"}));
  plugins["deep-link"] = {{"desktop", {{"schemes", "tevrin"}}}};
  EXPECT_EQ(deep_link_schemes(plugins), std::vector<std::string>{"tevrin"});
  plugins["deep-link"] = {{"mobile", {{"schemes", "tevrin"}}}};
  EXPECT_TRUE(deep_link_schemes(plugins).empty());
}

TEST(LaunchUrls, OneBatchOfTheProgramsSchemeInOrder) {
  const std::vector<std::string> schemes{"tevrin"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> payload;
  };
  const std::vector<Case> cases = {
      {"no arguments", {"prog"}, std::nullopt},
      {"nothing of the scheme", {"prog", "--flag", "/todos", "https://example.com/"}, std::nullopt},
      {"the program path is never a link", {"tevrin://auth?code=a"}, std::nullopt},
      {"one link", {"prog", "tevrin://auth?code=a"}, R"(["tevrin://auth?code=a"])"},
      {"two links in order, others skipped",
       {"prog", "tevrin://auth?code=b", "https://x.example/", "TEVRIN://auth?code=a"},
       R"(["tevrin://auth?code=b","tevrin://auth?code=a"])"},
      {"links that do not parse are dropped",
       {"prog", "tevrin://a b:99999/", "tevrin://auth?code=c"},
       R"(["tevrin://auth?code=c"])"},
      {"a request whose links all fail is an empty batch", {"prog", "tevrin://[::1/"}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_payload(c.args, schemes), c.payload) << c.name;
}

// --- the socket

class LocalSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tevrin-socket-test.XXXXXX";
    // mkdtemp fills in the X's in place, so folder holds the created directory's path afterwards.
    ASSERT_TRUE(mkdtemp(folder));
    dir_ = folder;
    chmod(folder, 0711);  // another user may reach the socket, if its mode lets them
    path_ = dir_ + "/s.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs `body` in a child process as the user "nobody"; gives its exit status.
  static int as_nobody(const std::function<int()>& body) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return -1;
    pid_t child = fork();
    if (child == 0) {
      // Supplementary groups are dropped and the group id is set before the user id, because after
      // setuid the child can no longer change them; exit code 90 marks a failed switch.
      if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(90);
      _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1, never a body's result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Root can; so can no one in a user namespace that maps only its own user.
  static bool can_act_as_nobody() {
    return as_nobody([] { return 0; }) == 0;
  }

  static int raw_connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Failure returns the negated errno so that callers can compare against -EACCES; success
    // returns the descriptor, which is never negative.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -errno;
    return fd;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LocalSocket, FileIsPrivateToItsUser) {
  if (!can_act_as_nobody()) GTEST_SKIP() << "cannot act as another user here";
  auto listener = listen_local(path_);
  ASSERT_TRUE(listener) << listener.error().message;
  struct stat info {};
  ASSERT_EQ(lstat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  // With the folder at mode 0711, only the socket file's own mode can keep another user out, so
  // connecting as nobody must fail with EACCES; the child reports that as exit 0.
  EXPECT_EQ(as_nobody([&] { return raw_connect(path_) == -EACCES ? 0 : 1; }), 0);
}

TEST_F(LocalSocket, PeerOfAnotherUserIsToldApart) {
  if (!can_act_as_nobody()) GTEST_SKIP() << "cannot act as another user here";
  auto listener = listen_local(path_);
  ASSERT_TRUE(listener);
  // Loosen the file so that the peer check alone has to tell the users apart.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  pid_t child = fork();
  if (child == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(90);
    int fd = raw_connect(path_);
    (void)!write(fd, "x", 1);
    _exit(fd >= 0 ? 0 : 1);
  }
  // accept blocks until the child has connected, which is why it comes before waitpid.
  UniqueFd foreign(accept(listener->fd.get(), nullptr, nullptr));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(peer_is_same_user(foreign.get()));

  // A connection made the same way from this process must pass the same check.
  UniqueFd own_end(raw_connect(path_));
  UniqueFd own(accept(listener->fd.get(), nullptr, nullptr));
  EXPECT_TRUE(peer_is_same_user(own.get()));
}

TEST_F(LocalSocket, ConnectTellsNobodyThereFromRefused) {
  EXPECT_EQ(connect_local(path_).error(), ConnectFailure::nobody_there);  // no file
  {
    auto listener = listen_local(path_);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(connect_local(path_));
  }
  // A file left behind by a destroyed listener counts as nobody_there, like a missing file.
  EXPECT_EQ(connect_local(path_).error(), ConnectFailure::nobody_there);  // stale file, closed socket

  std::filesystem::remove(path_);
  std::filesystem::create_symlink(dir_ + "/elsewhere", path_);
  // A symlink at the socket path is refused, even though its target does not exist.
  EXPECT_EQ(connect_local(path_).error(), ConnectFailure::refused);
}

TEST_F(LocalSocket, ListenerOfAnotherUserNeverGetsTheMessage) {
  if (!can_act_as_nobody()) GTEST_SKIP() << "cannot act as another user here";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);  // a folder like /tmp, where anyone may make a file
  pid_t child = fork();
  if (child == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(90);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    close(ready[0]);
    // With umask 0 the bound socket file is open to everyone, so file permissions alone do not
    // stop the parent from connecting.
    umask(0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) _exit(91);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  // The parent closed its write end, so if the child exits without writing, read sees end-of-file
  // and the test fails instead of hanging.
  if (read(ready[0], &byte, 1) != 1) {
    waitpid(child, nullptr, 0);
    FAIL() << "the other user's listener did not start";
  }
  // The file belongs to nobody here, and connect_local refuses it.
  EXPECT_EQ(connect_local(path_).error(), ConnectFailure::refused);
  // Even when the file itself passes for ours, the peer check refuses the listener.
  ASSERT_EQ(lchown(path_.c_str(), geteuid(), getegid()), 0);
  EXPECT_EQ(connect_local(path_).error(), ConnectFailure::refused);
  // pause kept the child's listener alive until this point.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(LocalSocket, RemovesOnlyItsOwnFile) {
  auto listener = listen_local(path_);
  ASSERT_TRUE(listener);
  // While the listener's file is moved away, another file stands at the path and must survive
  // remove_socket_file. Once the original is moved back, the path is removed.
  std::filesystem::rename(path_, dir_ + "/moved");
  std::ofstream(path_) << "someone else's";
  remove_socket_file(path_, *listener);
  EXPECT_TRUE(std::filesystem::exists(path_));
  std::filesystem::remove(path_);
  std::filesystem::rename(dir_ + "/moved", path_);
  remove_socket_file(path_, *listener);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// The limit is inclusive: exactly 100 bytes are read, while 101 bytes fail. Closing the writer
// gives end-of-file; a peer that keeps its end open must make the read give up at the one-second
// timeout.
TEST_F(LocalSocket, ReadToEndLimits) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd reader(pair[0]), writer(pair[1]);
  ASSERT_TRUE(write_all(writer.get(), std::string(100, 'x')));
  writer.reset();
  auto all = read_to_end(reader.get(), 100, std::chrono::seconds(1));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100u);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  reader = UniqueFd(pair[0]);
  writer = UniqueFd(pair[1]);
  ASSERT_TRUE(write_all(writer.get(), std::string(101, 'x')));
  writer.reset();
  EXPECT_FALSE(read_to_end(reader.get(), 100, std::chrono::seconds(1)));

  // A peer that neither writes nor closes.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  reader = UniqueFd(pair[0]);
  writer = UniqueFd(pair[1]);
  EXPECT_FALSE(read_to_end(reader.get(), 100, std::chrono::seconds(1)));
}

}  // namespace
