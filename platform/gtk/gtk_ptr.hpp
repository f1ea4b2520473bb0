#pragma once
// GDK's and WebKit's values as owned handles, beside the GLib family's (platform/glib_ptr.hpp);
// and the last reference of a GTK object, which goes on the main thread.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/glib_ptr.hpp"
#include "platform/runtime.hpp"

namespace platform {

template <>
struct free_of<GdkKeymapKey> : FreeWith<g_free> {};  // an array of them
template <>
struct free_of<GdkEvent> : FreeWith<gdk_event_free> {};
template <>
struct free_of<WebKitUserScript> : FreeWith<webkit_user_script_unref> {};

namespace gtk {

// Lets go of `object`; from another thread, on the main thread, as GTK and WebKit objects must be
// (a posting refused once the loop has ended lets go here).
template <class T>
void release_on_main_thread(Runtime& runtime, GObjectPtr<T> object) {
  if (!object || runtime.on_main_thread()) return;
  runtime.post_to_main_thread([last = std::shared_ptr<T>(std::move(object))] {});
}

}  // namespace gtk

}  // namespace platform
