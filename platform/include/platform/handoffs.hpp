#pragma once
// What a page can make the system opener do, bounded: URLs handed to the desktop's handlers that
// no user gesture asked for are spaced out per window, and a mail link never asks the mail client
// to attach a file.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace platform {

// The URL text unchanged, or, for a "mailto" URL, without the query parameters that ask a mail
// client to attach a file: "attach" and "attachment" in any letter case, also percent-encoded or
// padded with blanks. Parameters are split at "&" and ";"; the others keep their text and order.
std::string without_attachment_requests(std::string_view url);

// Hand-offs that no user gesture caused: at most one per window in any `spacing`.
class UnaskedHandoffs {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration SPACING = std::chrono::seconds(1);

  // Whether a hand-off of `window` may go at `now`; a yes counts as one.
  bool admit(const std::string& window, Clock::time_point now);

 private:
  std::map<std::string, Clock::time_point, std::less<>> last_;
};

}  // namespace platform
