#pragma once
// What a page can make the system opener do, bounded: a user's action causes at most one hand-off
// to the desktop's handlers and one new page window; hand-offs that no user action caused are
// spaced out across the whole program; a mail link carries only what a mail needs.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The URL text unchanged, or, for a "mailto" URL, the mail link rebuilt from what a mail needs:
// the recipients and the fields "to", "cc", "bcc", "subject" and "body" (names in any letter case),
// each decoded once and encoded again, in their order. Every other field, and the fragment, is
// dropped; fields are split at "&".
std::string mail_link_for_opener(std::string_view url);

// Hand-offs that no user action caused: at most one in any `SPACING`, whichever window asks.
class UnaskedHandoffs {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration SPACING = std::chrono::seconds(1);

  // Whether a hand-off may go at `now`; a yes counts as one.
  bool admit(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

// The user's actions in the program's windows (a press of a mouse button or of a key), each good
// for one effect of each kind: one hand-off to the system opener and one new page window. Only the
// latest action counts; an effect takes it.
class UserActivations {
 public:
  enum class Effect { handoff, page_window };

  // A user action in `window`.
  void activated(std::string window);
  // Whether the latest action can still cause `effect`, and, when `window` is given, was made in
  // that window; a yes takes it for that effect.
  bool take(Effect effect, std::optional<std::string_view> window = std::nullopt);

 private:
  std::uint64_t latest_ = 0;  // 0: none yet
  std::string window_;
  std::uint64_t handoff_taken_ = 0;
  std::uint64_t page_window_taken_ = 0;
};

}  // namespace platform
