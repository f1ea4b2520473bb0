#include "signin/recognition.hpp"

namespace tevrin {

// Recognition comes with the sign-in hand-off; until then nothing starts a sign-in.
std::optional<SignInStart> external_auth_provider(const platform::Url&, const std::string&) { return std::nullopt; }

}  // namespace tevrin
