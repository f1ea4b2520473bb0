#pragma once
// Recognising a navigation that starts a sign-in with an external identity provider.
#include <optional>
#include <string>

#include "platform/url.hpp"

namespace tevrin {

struct SignInStart {
  std::string provider;  // "google", "passkey", "microsoft"
  std::string language;  // "fr" or "en"
  bool operator==(const SignInStart&) const = default;
};

// Whether the URL, in a window of the given origin, starts a browser sign-in: one of the product's
// own sign-in pages with a known "lancer" provider, or an identity service's authorisation page
// that would otherwise load inside the window.
std::optional<SignInStart> external_auth_provider(const platform::Url& url, const std::string& window_origin);

}  // namespace tevrin
