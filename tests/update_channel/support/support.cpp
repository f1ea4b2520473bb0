#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// posix_spawnp is given the current environment, so children see variables the tests set with
// setenv.
extern char** environ;

namespace update_channel_test {

// The channel reads the desktop's proxy setting through GSettings: before anything can open the
// user's own settings (dconf), every test process gets a private store in memory.
[[maybe_unused]] const bool PRIVATE_SETTINGS = [] { return setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
  // mkdtemp replaces the X's in the pattern in place, which is why the string's writable buffer is
  // passed.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // canonical gives an absolute path with symlinks resolved, and every path built from it inherits
  // that.
  path = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path, ignored);
}

namespace {

// Standard input is always /dev/null. Standard output goes to stdout_fd, or to /dev/null when it
// is negative. Standard error is inherited. PATH is searched for argv[0], and a start failure
// throws.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, -1);
  int status = 0;
  // This waits for the child to end.
  waitpid(pid, &status, 0);
  // The result is the exit code, or -1 when the child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The whole file is read as bytes. A file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // The encoded length counts the terminating NUL that sodium writes.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Child::Child(const std::vector<std::string>& argv) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child. The dup2 onto standard output gives the child only
  // the write end as its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid = spawn(argv, fds[1]);
  // The parent closes its write end so that read sees end of file if the child exits before
  // writing a line.
  close(fds[1]);
  std::string line;
  pollfd pfd{fds[0], POLLIN, 0};
  char c;
  while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // An empty line leaves the port at 0 and throws below. stoi throws on text that is not a number.
  port = line.empty() ? 0 : std::stoi(line);
  if (port == 0) throw std::runtime_error("child did not report its port: " + argv[1]);
}

Child::~Child() {
  // SIGTERM stops the helper, and waitpid reaps it.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

fs::path tls_dir() { return TEST_TLS_DIR; }
fs::path support_dir() { return TEST_SUPPORT_DIR; }

bool test_ca_trusted() {
  // Trust holds only when TEVRIN_TEST_TRUST names exactly tls_dir()/ca.crt and the server
  // certificate exists.
  const char* trusted = std::getenv("TEVRIN_TEST_TRUST");
  if (trusted && fs::path(trusted) == tls_dir() / "ca.crt" && fs::exists(tls_dir() / "server.crt")) return true;
  // ctest asked for the CA and the namespace is there: a missing trust is a broken set-up, not a skip.
  if (std::getenv("TEVRIN_TEST_CA") && std::getenv("TEVRIN_ISOLATED"))
    throw std::runtime_error("the test CA " + std::string(std::getenv("TEVRIN_TEST_CA")) +
                             " is not trusted in the test's namespace (see the update_channel_test_ca fixture)");
  return false;
}

static std::vector<std::string> server_args(const TempDir& dir, bool tls, const std::string& cert) {
  // The script gets its routes file and log file in the server's own directory. The certificate
  // and key, named after cert, are added only for TLS.
  std::vector<std::string> args = {TEST_PYTHON, (support_dir() / "https_server.py").string(),
                                   "--routes",  (dir.path / "routes.json").string(),
                                   "--log",     (dir.path / "log.jsonl").string()};
  if (tls) {
    args.insert(args.end(),
                {"--cert", (tls_dir() / (cert + ".crt")).string(), "--key", (tls_dir() / (cert + ".key")).string()});
  }
  return args;
}

Server::Server(bool with_tls, const std::string& cert)
    : dir(), child(server_args(dir, with_tls, cert)), tls(with_tls) {}

void Server::route(const std::string& path, nlohmann::json answer) {
  // routes_ accumulates, and a path routed again gets its new answer.
  routes_[path] = std::move(answer);
  write_file(dir.path / "routes.json.tmp", routes_.dump());
  // The full map goes to a temporary file, which is then renamed over routes.json. The server
  // never sees a half-written file.
  fs::rename(dir.path / "routes.json.tmp", dir.path / "routes.json");
}

std::string Server::url(const std::string& path) const {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(child.port) + path;
}

std::vector<nlohmann::json> Server::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir.path / "log.jsonl");
  // Each log line is parsed as JSON, and a malformed line throws.
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

Proxy::Proxy()
    : dir(), child({TEST_PYTHON, (support_dir() / "connect_proxy.py").string(), (dir.path / "log").string()}) {}

std::string Proxy::url() const { return "http://127.0.0.1:" + std::to_string(child.port); }

std::vector<std::string> Proxy::requests() const {
  std::vector<std::string> out;
  std::ifstream in(dir.path / "log");
  // Each log line is kept verbatim, for comparison with request lines such as "CONNECT host:port
  // HTTP/1.1".
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Keys::Keys() {
  // -W makes a key pair without a password, so signing later needs no prompt.
  if (run({"minisign", "-G", "-W", "-p", (dir.path / "key.pub").string(), "-s", (dir.path / "key.sec").string()}) != 0)
    throw std::runtime_error("minisign -G failed");
}

// This encodes the whole key.pub file, comment line included, not only the key.
std::string Keys::pubkey_b64() const { return base64(read_file(dir.path / "key.pub")); }

// Signs inside a fresh TempDir, which is removed on return. -t sets the trusted comment and -l
// selects legacy mode. Returns the .minisig file encoded as Base64.
std::string Keys::sign(const std::vector<std::uint8_t>& data, const std::string& trusted_comment, bool legacy) const {
  TempDir work;
  const auto file = work.path / "package";
  write_file(file, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  std::vector<std::string> args = {"minisign", "-S",           "-s", (dir.path / "key.sec").string(),
                                   "-m",       file.string(),  "-x", (work.path / "package.minisig").string(),
                                   "-t",       trusted_comment};
  if (legacy) args.push_back("-l");
  if (run(args) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(work.path / "package.minisig"));
}

}  // namespace update_channel_test
