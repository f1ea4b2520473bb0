#include "platform/threads.hpp"

#include <cstring>

#include "platform/owned.hpp"

namespace platform {
// Attributes are made in place and destroyed in place.
template <>
struct free_of<pthread_attr_t> : FreeWith<pthread_attr_destroy> {};
}  // namespace platform

namespace platform::detail {

namespace {
void* run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}
}  // namespace

Result<pthread_t> start_pthread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return fail(std::strerror(err));
  const Owned<pthread_attr_t> made(&attr);
  if (int err = pthread_attr_setstacksize(&attr, stack_size)) return fail(std::strerror(err));
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, run_body, owned.get())) return fail(std::strerror(err));
  (void)owned.release();  // the new thread owns the body now
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(thread, name.substr(0, 15).c_str());
  return thread;
}

Status join_pthread(pthread_t thread) {
  if (int err = pthread_join(thread, nullptr)) return fail(std::strerror(err));
  return {};
}

}  // namespace platform::detail
