#include "github/pull_request_url.h"

#include <regex>

namespace ovelo {

Result<PullRequestAddress> parse_pull_request_url(const std::string& text) {
  // The length is checked first so that the pattern never runs over a long text.
  static const std::regex pattern(
      R"(^https://github\.com/([A-Za-z0-9](?:-?[A-Za-z0-9]){0,38})/([A-Za-z0-9._-]{1,100})/pull/([1-9][0-9]{0,9})$)",
      std::regex::ECMAScript);
  std::smatch match;
  if (text.size() <= 200 && std::regex_match(text, match, pattern) && match[1].length() <= 39 &&
      match[2] != "." && match[2] != "..") {
    return PullRequestAddress{match[1].str() + "/" + match[2].str(), std::stoll(match[3].str())};
  }
  // The text is quoted as given only when it is short enough to read.
  const std::string shown = text.size() <= 200 ? text : text.substr(0, 200) + "...";
  return invalid_argument("Not the address of a pull request on GitHub: " + shown);
}

}  // namespace ovelo
