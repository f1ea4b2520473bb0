#pragma once
// The web-platform-tests URL cases, read from the copy in data/.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace url_test {

struct WptCase {
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
  std::map<std::string, std::string> expected;  // href, origin, protocol, ... as present
};

std::vector<WptCase> load_wpt_cases();

}  // namespace url_test
