#include "signin/handoff.hpp"

namespace tevrin {

// The hand-off comes with its own work; until then a recognised start is only cancelled and no
// link finishes anything.
void start_browser_sign_in(const platform::AppHandle&, const std::string&, const std::string&) {}
void finish_browser_sign_in(const platform::AppHandle&, const platform::Url&) {}

}  // namespace tevrin
