/*
 * Builds the single-instance socket path and turns a launch's working directory and arguments into
 * one byte message and back. Encoding makes each piece valid UTF-8; decoding refuses anything that
 * could not come from encoding.
 */
#include "handoff_message.hpp"

#include <glib.h>

#include "platform/glib_ptr.hpp"

namespace platform::gtk {

namespace {

// An explicit length is needed because the literal would otherwise end at its first zero byte.
constexpr std::string_view PAIR{"\0\0", 2};

std::string valid_utf8(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// Zero bytes never occur inside a piece: they separate the pieces.
bool is_utf8_piece(std::string_view piece) { return g_utf8_validate_len(piece.data(), piece.size(), nullptr); }

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  // For example, "org.a-b" gives "/tmp/org_a_b_si.sock".
  for (char c : identifier) path.push_back(c == '-' || c == '.' ? '_' : c);
  return path + "_si.sock";
}

std::string encode_handoff(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message = valid_utf8(cwd);
  message.append(PAIR);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // For example, cwd "/h" and arguments {"p", "x"} give "/h", zero, zero, "p", zero, "x".
    if (i > 0) message.push_back('\0');
    message += valid_utf8(args[i]);
  }
  return message;
}

std::optional<Handoff> decode_handoff(std::string_view bytes) {
  auto pair = bytes.find(PAIR);
  if (pair == std::string_view::npos) return std::nullopt;
  Handoff handoff{std::string(bytes.substr(0, pair)), {}};
  std::string_view rest = bytes.substr(pair + PAIR.size());
  // Encoding with no arguments leaves nothing after the pair, which this refuses.
  if (rest.empty()) return std::nullopt;  // a launch always has its program path
  if (!is_utf8_piece(handoff.cwd)) return std::nullopt;
  for (;;) {
    auto zero = rest.find('\0');
    std::string_view arg = rest.substr(0, zero);
    if (!is_utf8_piece(arg)) return std::nullopt;
    handoff.args.emplace_back(arg);
    // Consecutive zero bytes give empty arguments, and a trailing zero gives a final empty one.
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  return handoff;
}

}  // namespace platform::gtk
