#include "github/pull_request_url.h"

#include <regex>

#include "github/repo_ref.h"

namespace ovelo {

Result<PullRequestAddress> parse_pull_request_url(const std::string& text) {
  // The length is checked first so that the pattern never runs over a long text.
  // The host: github.com, or a GitHub Enterprise host (lower-case DNS labels, an optional
  // port); github.com itself is never named with a port.
  static const std::regex pattern(
      R"(^https://([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*(?::[1-9][0-9]{0,4})?)/([A-Za-z0-9](?:-?[A-Za-z0-9]){0,38})/([A-Za-z0-9._-]{1,100})/pull/([1-9][0-9]{0,9})$)",
      std::regex::ECMAScript);
  std::smatch match;
  if (text.size() <= 200 && std::regex_match(text, match, pattern) && match[2].length() <= 39 &&
      match[3] != "." && match[3] != ".." && match[1].str().rfind("github.com:", 0) != 0) {
    const std::string host = match[1].str();
    const std::string owner_name = match[2].str() + "/" + match[3].str();
    return PullRequestAddress{host == kGithubHost ? owner_name : host + "/" + owner_name,
                              std::stoll(match[4].str())};
  }
  // The text is quoted as given only when it is short enough to read.
  const std::string shown = text.size() <= 200 ? text : text.substr(0, 200) + "...";
  return invalid_argument("Not the address of a pull request on GitHub: " + shown);
}

}  // namespace ovelo
