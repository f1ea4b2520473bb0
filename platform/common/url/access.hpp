/*
 * Exposes a Url's private fields by reference, so the parser and query helpers can fill or edit
 * them in place while Url keeps them hidden from other code. The const overloads read the same
 * fields from a const Url.
 */
#pragma once
// Write access to the fields of a Url for the parser and the query helpers.
#include "platform/url.hpp"

namespace platform::url_internal {

struct Access {
  static std::string& scheme(Url& u) { return u.scheme_; }
  static std::string& username(Url& u) { return u.username_; }
  static std::string& password(Url& u) { return u.password_; }
  static std::optional<std::string>& host(Url& u) { return u.host_; }
  static std::optional<std::uint16_t>& port(Url& u) { return u.port_; }
  static std::string& path(Url& u) { return u.path_; }
  static bool& opaque_path(Url& u) { return u.opaque_path_; }
  static std::optional<std::string>& query(Url& u) { return u.query_; }
  static std::optional<std::string>& fragment(Url& u) { return u.fragment_; }

  // Read access covers these fields only; username and password have no const overload here.
  static const std::string& scheme(const Url& u) { return u.scheme_; }
  static const std::optional<std::string>& host(const Url& u) { return u.host_; }
  static const std::optional<std::uint16_t>& port(const Url& u) { return u.port_; }
  static const std::string& path(const Url& u) { return u.path_; }
  static bool opaque_path(const Url& u) { return u.opaque_path_; }
  static const std::optional<std::string>& query(const Url& u) { return u.query_; }
  static const std::optional<std::string>& fragment(const Url& u) { return u.fragment_; }
};

}  // namespace platform::url_internal
