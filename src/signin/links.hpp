#pragma once
// The URLs of a browser sign-in: the ones the program makes on the app origin, and the deep link
// that brings the hand-off code back.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace tevrin {

inline constexpr std::string_view DEEP_LINK_SCHEME = "tevrin";
inline constexpr std::string_view DEEP_LINK_HOST = "auth";
inline constexpr std::size_t HANDOFF_CODE_LENGTH = 32;
inline constexpr std::string_view REDEEM_PATH = "/api/auth/desktop-handoff/redeem";
// How long after a start its deep link is taken; the bound itself is still in.
inline constexpr std::chrono::seconds ACCEPTANCE_WINDOW{600};

// "/en/connexion-app" for "en", "/fr/connexion-app" for anything else.
std::string sign_in_page_path(std::string_view language);

// What the system browser opens: the sign-in page with "provider" then "challenge".
platform::Url browser_sign_in_url(std::string_view provider, std::string_view language, std::string_view challenge);

// What the main window shows meanwhile: the sign-in page with "provider" then "attente"=1.
platform::Url waiting_url(std::string_view provider, std::string_view language);

// The hand-off code of a deep link "tevrin://auth?code=…": the first "code" pair, decoded, when it
// is 32 ASCII letters or digits. Nothing for any other link.
std::optional<std::string> handoff_code(const platform::Url& deep_link);

// The redeem endpoint with "code" then "source"=desktop.
platform::Url redeem_url(std::string_view code);

}  // namespace tevrin
