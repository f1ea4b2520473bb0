#pragma once
// The GLib family's values as owned handles (platform/owned.hpp), for every part of the project
// that holds them: how each GLib, GIO and libsoup type is freed, said once here; GObjectPtr for any
// GObject class; and heap values handed to GLib as user data together with the function that
// deletes them.
#include <gio/gio.h>
#include <libsoup/soup-cookie.h>

#include <memory>
#include <utility>

#include "platform/owned.hpp"

namespace platform {

template <>
struct free_of<gchar> : FreeWith<g_free> {};  // GLib's strings
template <>
struct free_of<guchar> : FreeWith<g_free> {};  // and byte buffers
template <>
struct free_of<GError> : FreeWith<g_error_free> {};
template <>
struct free_of<GBytes> : FreeWith<g_bytes_unref> {};
template <>
struct free_of<GVariant> : FreeWith<g_variant_unref> {};
template <>
struct free_of<GVariantIter> : FreeWith<g_variant_iter_free> {};
template <>
struct free_of<GUri> : FreeWith<g_uri_unref> {};
template <>
struct free_of<GDateTime> : FreeWith<g_date_time_unref> {};
template <>
struct free_of<GChecksum> : FreeWith<g_checksum_free> {};
template <>
struct free_of<GSettingsSchema> : FreeWith<g_settings_schema_unref> {};
template <>
struct free_of<GDBusNodeInfo> : FreeWith<g_dbus_node_info_unref> {};
template <>
struct free_of<SoupCookie> : FreeWith<soup_cookie_free> {};

// Every GObject class is freed alike: one alias for them all.
template <class T>
using GObjectPtr = Owned<T, FreeWith<g_object_unref>>;

using GCharPtr = Owned<gchar>;
using GErrorPtr = Owned<GError>;
using GBytesPtr = Owned<GBytes>;
using GVariantPtr = Owned<GVariant>;
using GUriPtr = Owned<GUri>;
using GDateTimePtr = Owned<GDateTime>;
using SoupCookiePtr = Owned<SoupCookie>;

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
