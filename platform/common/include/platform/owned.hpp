#pragma once
// Owning handles of C values (GLib's cleanup-per-type idea, as a C++ trait). How a type is freed
// is said once, by a specialisation of free_of beside the library's other declarations or the
// type's one owner:
//
//   template <>
//   struct free_of<CURL> : FreeWith<curl_easy_cleanup> {};
//
// and every holder then says only Owned<CURL>. A family of types that share one free function
// (GObject's classes) gets an alias that names the family's instead (GObjectPtr<T>).
#include <memory>

namespace platform {

// Specialised once per C type, with `static void free(T*)`; never defined for the others, so a
// holder of a type that nobody declared does not compile.
template <class T>
struct free_of;

// The body of a free_of: calls `Free`.
template <auto Free>
struct FreeWith {
  template <class T>
  static void free(T* value) {
    Free(value);
  }
};

// The deleter: `Free::free`, never on null.
template <class Free>
struct Release {
  template <class T>
  void operator()(T* value) const {
    if (value) Free::free(value);
  }
};

template <class T, class Free = free_of<T>>
using Owned = std::unique_ptr<T, Release<Free>>;

}  // namespace platform
