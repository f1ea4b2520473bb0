/*
 * Builds the cookie text that keeps the sign-in verifier host-only and secure for ten minutes.
 */
#include "signin/verifier_cookie.hpp"

namespace tevrin {

std::string verifier_cookie_text(const std::string& verifier) {
  return std::string(VERIFIER_COOKIE_NAME) + "=" + verifier +
         "; Path=/; Secure; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(VERIFIER_COOKIE_MAX_AGE_S);
}

}  // namespace tevrin
