// The update channel's module, loaded on the first call: start-up maps none of its libraries.
#include <dlfcn.h>

#include <mutex>

#include "parts.hpp"
#include "platform/update_channel/module.hpp"

namespace platform::gtk {

namespace {

constexpr std::string_view CANNOT_LOAD = "the update channel cannot be loaded: ";

std::string loader_error() {
  const char* text = dlerror();
  return text ? text : "unknown loader error";
}

// The module is never closed: the channel's code lives in it.
Result<std::shared_ptr<UpdateChannel>> load_module(const Result<std::filesystem::path>& executable) {
  if (!executable) return fail(std::string(CANNOT_LOAD) + executable.error().message);
  const auto module = executable->parent_path() / UPDATE_CHANNEL_MODULE;
  // Only an absolute path keeps the loader from searching its folders for the name.
  if (!module.is_absolute()) return fail(std::string(CANNOT_LOAD) + module.string() + " is not an absolute path");
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(std::string(CANNOT_LOAD) + loader_error());
  std::shared_ptr<UpdateChannel> channel;
  auto* entry = reinterpret_cast<UpdateChannelModuleEntry>(dlsym(handle, UPDATE_CHANNEL_MODULE_ENTRY));
  if (!entry) {
    auto why = loader_error();
    dlclose(handle);
    return fail(std::string(CANNOT_LOAD) + why);
  }
  if (!entry(UPDATE_CHANNEL_MODULE_INTERFACE, channel) || !channel) {
    channel.reset();  // its code goes with the module
    dlclose(handle);
    return fail(std::string(CANNOT_LOAD) + module.string() + " belongs to another build of the program");
  }
  return channel;
}

class ModuleChannel final : public UpdateChannel {
 public:
  explicit ModuleChannel(Result<std::filesystem::path> executable) : executable_(std::move(executable)) {}

 private:
  // Checks run on worker threads: the first one loads, the others wait for it.
  Result<UpdateChannel*> loaded() {
    std::call_once(loading_, [this] { channel_ = load_module(executable_); });
    if (!channel_) return std::unexpected(channel_.error());
    return channel_->get();
  }

  Result<std::optional<Update>> check_for_update_impl(const AppHandle& app) override {
    auto channel = loaded();
    if (!channel) return std::unexpected(channel.error());
    return (*channel)->check_for_update(app);
  }
  Result<std::vector<std::uint8_t>> download_update_impl(const Update& update) override {
    auto channel = loaded();
    if (!channel) return std::unexpected(channel.error());
    return (*channel)->download_update(update);
  }
  Status install_update_impl(const Update& update, std::span<const std::uint8_t> bytes) override {
    auto channel = loaded();
    if (!channel) return std::unexpected(channel.error());
    return (*channel)->install_update(update, bytes);
  }

  const Result<std::filesystem::path> executable_;
  std::once_flag loading_;
  Result<std::shared_ptr<UpdateChannel>> channel_ = fail("not loaded yet");
};

}  // namespace

std::shared_ptr<UpdateChannel> module_update_channel(const Result<std::filesystem::path>& executable) {
  return std::make_shared<ModuleChannel>(executable);
}

}  // namespace platform::gtk
