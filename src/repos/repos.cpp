#include "repos/repos.h"

#include <regex>

#include "base/text.h"
#include "process/process.h"
#include "tools/tool_command.h"

namespace ovelo {

// No GitHub remote comes near this length (owners have at most 39 characters, names 100);
// the regex engine recurses once per character and would overflow the stack on a remote URL
// of a few hundred kilobytes, so longer ones are not searched.
constexpr size_t kMaxRemoteUrlLength = 4096;

std::optional<std::string> parse_github_remote(const std::string& url) {
  if (url.size() > kMaxRemoteUrlLength) return std::nullopt;
  // After the host: ":" (ssh short form) or "/", then owner/name, where the name stops at
  // a dot, so only a ".git" suffix may follow before the end.
  static const std::regex pattern(R"(github\.com[:/]([^/]+/[^/.\s]+?)(?:\.git)?$)",
                                  std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(url, match, pattern)) return std::nullopt;
  return match[1].str();
}

Result<std::string> resolve_github_repo(const std::string& path) {
  // The address as the user configured it: `remote get-url` would apply url.<base>.insteadOf
  // rules, and a mirror or an ssh rewrite would then change which GitHub repository it is.
  auto output =
      run_tool("git", {"-C", path, "config", "--local", "--get", "remote.origin.url"});
  if (!output) return make_error("Failed to run git: " + output.error());
  if (!output->status.success()) {
    // Outside a repository git refuses --local; a repository without the key says nothing.
    std::string reason = trim(utf8_lossy(output->stderr_text));
    if (reason.find("--local can only be used inside a git repository") != std::string::npos)
      reason = "not a git repository";
    else if (reason.empty())
      reason = "no origin remote";
    return invalid_argument("Not a git repository or no origin remote: " + reason);
  }
  std::string url = trim(utf8_lossy(output->stdout_text));
  if (auto name = parse_github_remote(url)) return *name;
  return invalid_argument("Could not parse GitHub repo from remote URL: " + url);
}

}  // namespace ovelo
