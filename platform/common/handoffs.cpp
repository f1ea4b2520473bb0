#include "platform/handoffs.hpp"

#include <algorithm>
#include <vector>

#include "platform/url.hpp"

namespace platform {

namespace {

// The parameter's name as a mail client reads it: decoded, without surrounding blanks, lower case.
std::string parameter_name(std::string_view parameter) {
  std::string name = percent_decode_lossy(parameter.substr(0, parameter.find('=')));
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return ascii_lower(name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

}  // namespace

std::string without_attachment_requests(std::string_view url) {
  if (!ascii_lower(url.substr(0, 7)).starts_with("mailto:")) return std::string(url);
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  const auto hash = url.find('#', question);
  const std::string_view query = url.substr(question + 1, hash == std::string_view::npos ? hash : hash - question - 1);
  std::string kept;
  for (std::size_t start = 0; start <= query.size();) {
    const auto end = std::min(query.find_first_of("&;", start), query.size());
    const std::string_view parameter = query.substr(start, end - start);
    if (const auto name = parameter_name(parameter); name != "attach" && name != "attachment") {
      if (!kept.empty()) kept += query[start - 1];  // the separator it came with
      kept += parameter;
    }
    start = end + 1;
  }
  std::string result(url.substr(0, question));
  if (!kept.empty()) result += "?" + kept;
  if (hash != std::string_view::npos) result += url.substr(hash);
  return result;
}

bool UnaskedHandoffs::admit(const std::string& window, Clock::time_point now) {
  std::erase_if(last_, [now](const auto& entry) { return now - entry.second >= SPACING; });
  return last_.try_emplace(window, now).second;
}

}  // namespace platform
