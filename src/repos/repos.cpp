#include "repos/repos.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <system_error>

#include "base/text.h"
#include "github/repo_ref.h"
#include "process/process.h"
#include "tools/tool_command.h"

namespace ovelo {

// No GitHub remote comes near this length (owners have at most 39 characters, names 100);
// the regex engine recurses once per character and would overflow the stack on a remote URL
// of a few hundred kilobytes, so longer ones are not searched.
constexpr size_t kMaxRemoteUrlLength = 4096;

namespace {

// The web host of a remote's host: GitHub's own ssh endpoints are github.com.
std::string web_host(std::string host) {
  host = ascii_lower(host);
  if (host == "ssh.github.com" || host == "www.github.com") return kGithubHost;
  return host;
}

}  // namespace

std::optional<std::string> parse_github_remote(const std::string& url) {
  if (url.size() > kMaxRemoteUrlLength) return std::nullopt;
  // The whole address is read: its host is the text between the scheme (or the user) and the
  // path, never a part of it, so evilgithub.com is not github.com. The name stops at a dot,
  // so only a ".git" suffix may follow before the end.
  static const std::regex with_scheme(
      R"(^(https?|ssh|git)://(?:[^@/\s]+@)?([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)(?::([0-9]{1,5}))?/([^/\s]+)/([^/.\s]+?)(?:\.git)?$)",
      std::regex::ECMAScript);
  // The ssh short form: [user@]host:owner/name.
  static const std::regex short_form(
      R"(^(?:[^@/:\s]+@)?([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?):([^/:\s]+)/([^/.\s]+?)(?:\.git)?$)",
      std::regex::ECMAScript);
  std::smatch match;
  RepoRef ref;
  if (std::regex_match(url, match, with_scheme)) {
    ref.host = web_host(match[2].str());
    // An https address's port is the web server's; an ssh port says nothing of it.
    const std::string scheme = ascii_lower(match[1].str());
    if (match[3].matched && (scheme == "https" || scheme == "http") && ref.host != kGithubHost)
      ref.host += ":" + match[3].str();
    ref.owner = match[4].str();
    ref.name = match[5].str();
  } else if (std::regex_match(url, match, short_form)) {
    ref.host = web_host(match[1].str());
    ref.owner = match[2].str();
    ref.name = match[3].str();
  } else {
    return std::nullopt;
  }
  return repo_ref_text(ref);
}

std::string expand_user_path(const std::string& typed) {
  std::string path = trim(typed);
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  const char* home = std::getenv("HOME");
  if (!home || *home == '\0') return path;
  return std::string(home) + path.substr(1);
}

Result<std::string> resolve_github_repo(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return invalid_argument("This folder does not exist: " + path);
  if (!std::filesystem::is_directory(status))
    return invalid_argument("This is a file, not a folder: " + path);
  // The address as the user configured it: `remote get-url` would apply url.<base>.insteadOf
  // rules, and a mirror or an ssh rewrite would then change which GitHub repository it is.
  auto output =
      run_tool("git", {"-C", path, "config", "--local", "--get", "remote.origin.url"});
  if (!output) return make_error("Failed to run git: " + output.error());
  if (!output->status.success()) {
    // Outside a repository git refuses --local; a repository without the key says nothing.
    const std::string reason = trim(utf8_lossy(output->stderr_text));
    if (reason.find("--local can only be used inside a git repository") != std::string::npos)
      return invalid_argument("This folder is not a Git repository");
    if (reason.empty()) return invalid_argument("This clone has no origin remote");
    return invalid_argument("Git could not read this clone's origin remote: " + reason);
  }
  std::string url = trim(utf8_lossy(output->stdout_text));
  if (auto name = parse_github_remote(url)) return *name;
  return invalid_argument("This clone's origin remote is not on GitHub: " + url);
}

}  // namespace ovelo
