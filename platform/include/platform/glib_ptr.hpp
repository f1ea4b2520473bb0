#pragma once
// Owning pointers for GLib, GObject, libsoup and WebKit values, for every part of the project that
// holds them: `Owned<T, free>` for any value with a free function, short names for the usual ones,
// and heap values handed to GLib as user data together with the function that deletes them.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* value) const {
    if (value) Free(value);
  }
};

// For example Owned<SoupCookie, soup_cookie_free>.
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

template <class T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;
using GCharPtr = Owned<gchar, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GUriPtr = Owned<GUri, g_uri_unref>;
using GDateTimePtr = Owned<GDateTime, g_date_time_unref>;

// A value that GLib keeps as user data (a signal's, a source's, an object's): made on the heap
// here, reached with `data_as<T>`, deleted by the destroy notify that goes with it.
template <class T>
gpointer new_data(T value) {
  return new T(std::move(value));
}
template <class T>
T& data_as(gpointer data) {
  return *static_cast<T*>(data);
}
// Takes back a value that was handed over with no destroy notify (an async call's user data).
template <class T>
std::unique_ptr<T> take_data(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}
template <class T>
void delete_data(gpointer data) {
  delete static_cast<T*>(data);
}
// The destroy notify of a signal connection's data.
template <class T>
void delete_closure_data(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

// Keeps `value` as long as `object` lives (or until the key is set again).
template <class T>
void keep_with(gpointer object, const char* key, T value) {
  g_object_set_data_full(G_OBJECT(object), key, new_data(std::move(value)), delete_data<T>);
}
// What keep_with keeps under `key`, or null.
template <class T>
T* kept_with(gpointer object, const char* key) {
  return static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
}

}  // namespace platform
