#pragma once
// The command bridge as the program's dispatcher sees it: one page call, answered once.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace platform {

class AppHandle;
class Window;

// A command's answer: its JSON value, or an error whose text makes the page's call fail. Objects
// keep their keys in the order the command wrote them.
using CommandAnswer = std::expected<nlohmann::ordered_json, Error>;

class CommandRequest {
 public:
  using Responder = std::function<void(CommandAnswer)>;

  CommandRequest(std::string name, nlohmann::json arguments, std::shared_ptr<class Runtime> runtime,
                 std::string window_label, Responder responder);

  const std::string& name() const { return name_; }
  const nlohmann::json& arguments() const { return arguments_; }

  // The values the platform supplies from the call itself: "app" and "window".
  template <class T>
  [[nodiscard]] Result<T> command_argument(std::string_view key) const;

  void respond(CommandAnswer answer);
  void respond_value(nlohmann::json value);
  void respond_error(std::string text);
  // Answers from a task of the task runtime when `body` returns.
  void respond_later(std::function<CommandAnswer()> body);

  bool answered() const { return !responder_; }

 private:
  std::string name_;
  nlohmann::json arguments_;
  std::shared_ptr<class Runtime> runtime_;
  std::string window_label_;
  Responder responder_;
};

template <>
[[nodiscard]] Result<AppHandle> CommandRequest::command_argument<AppHandle>(std::string_view key) const;
template <>
[[nodiscard]] Result<Window> CommandRequest::command_argument<Window>(std::string_view key) const;

// Returns whether it took the request; a request not taken is answered "Command <name> not found".
using CommandDispatcher = std::function<bool(CommandRequest&)>;

}  // namespace platform
