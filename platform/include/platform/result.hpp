#pragma once
// Errors cross the platform boundary as values: an operation gives its result or an Error whose
// message is the text shown or passed on to pages.
#include <expected>
#include <string>
#include <utility>

namespace platform {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace platform
