#pragma once
// Managed state: one application-wide value per type, living as long as the application.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform {

class StateRegistry {
 public:
  // Registers the value unless one of its type exists already; says whether it did.
  template <class T>
  bool put(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace platform
