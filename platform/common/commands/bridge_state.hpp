#pragma once
// What the backend-neutral platform keeps for one application: the bridge's invoke key, and what
// pages registered through their calls. It lives in the runtime, not among the program's managed
// state.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"

namespace platform {

namespace commands {

struct Listener {
  std::uint64_t id;
  ListenerKind kind;
  std::string webview;
  std::string event;
  std::uint64_t handler;
};

struct PageListeners {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<Listener> all;
};

struct KeptResource {
  std::string webview;
  Resource resource;
};

struct PageResources {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, KeptResource> all;
};

}  // namespace commands

struct InvokeKey {
  std::mutex mutex;
  std::optional<std::string> text;  // drawn on first use
};

struct BridgeState {
  InvokeKey invoke_key;
  commands::PageListeners listeners;
  commands::PageResources resources;
};

}  // namespace platform
