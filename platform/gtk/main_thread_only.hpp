#pragma once
// The thread that made an object, which alone may touch it: a service's main-thread entry points
// check it, so that a debug build stops at the first call from another thread rather than leaving
// a race for later.
#include <cassert>
#include <thread>

namespace platform::gtk {

class MainThreadOnly {
 public:
  MainThreadOnly() : thread_(std::this_thread::get_id()) {}

  bool current() const { return std::this_thread::get_id() == thread_; }
  // Compiled out with NDEBUG.
  void check() const { assert(current() && "main thread only"); }

 private:
  std::thread::id thread_;
};

}  // namespace platform::gtk
