#pragma once
// What a second launch sends the running instance: the socket it uses and the message itself
// (working directory, two zero bytes, the arguments joined by one zero byte).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gtk {

// "/tmp/" + the identifier with "-" and "." made "_" + "_si.sock".
std::string single_instance_socket_path(std::string_view identifier);

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;
};

// Bytes that are not UTF-8 become U+FFFD, in the directory and in each argument.
std::string encode_handoff(std::string_view cwd, const std::vector<std::string>& args);

// Nothing for a message this program cannot have sent: no pair of zero bytes, no program path
// after it, or bytes that are not UTF-8.
std::optional<Handoff> decode_handoff(std::string_view bytes);

}  // namespace platform::gtk
