#pragma once
// Helpers for the update channel's tests: temporary folders, child processes, loopback servers, minisign.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace update_channel_test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs a command to its end with stdin from /dev/null; returns its exit status.
int run(const std::vector<std::string>& argv);

std::vector<std::uint8_t> read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view text);
std::string base64(const std::vector<std::uint8_t>& bytes);

// A child that prints its port first; killed when destroyed.
struct Child {
  pid_t pid = -1;
  int port = 0;
  Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
};

// Loopback HTTPS (or plain HTTP) server answering from a routes table, logging every request.
struct Server {
  TempDir dir;
  Child child;
  // cert names a key pair made by test_ca.sh: "server", "other" (wrong host), "selfsigned".
  explicit Server(bool tls = true, const std::string& cert = "server");
  void route(const std::string& path, nlohmann::json answer);  // status, body, body_file, headers, stall
  std::string url(const std::string& path) const;
  std::vector<nlohmann::json> requests() const;  // {"path", "headers"}
  bool tls;

 private:
  nlohmann::json routes_ = nlohmann::json::object();
};

// Forward proxy on loopback that records the first line of each request.
struct Proxy {
  TempDir dir;
  Child child;
  Proxy();
  std::string url() const;
  std::vector<std::string> requests() const;
};

// True when the test CA is trusted in this process's private namespace (tests/support/isolate.sh);
// false outside such a namespace, where the caller skips. Throws when ctest asked for the CA inside
// the namespace and it is not trusted: the test fails instead of skipping.
bool test_ca_trusted();
fs::path tls_dir();
fs::path support_dir();

// A minisign key pair made by the minisign tool.
struct Keys {
  TempDir dir;
  Keys();
  std::string pubkey_b64() const;  // Base64 of the public-key file
  // Base64 of the signature file of data; legacy selects minisign's non-prehashed mode.
  std::string sign(const std::vector<std::uint8_t>& data, const std::string& trusted_comment,
                   bool legacy = false) const;
};

}  // namespace update_channel_test
