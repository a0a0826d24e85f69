// Which GitHub repository, on which host. A repository is named as gh names it with --repo:
// "owner/name" on github.com, "host/owner/name" on any other host (GitHub Enterprise), so that
// what Ovelo has always stored for github.com stays as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ovelo {

inline constexpr const char* kGithubHost = "github.com";

struct RepoRef {
  std::string host;  // lower case, with ":port" when the address names one
  std::string owner;
  std::string name;
};

// "owner/name" or "host/owner/name"; nothing for any other shape.
std::optional<RepoRef> parse_repo_ref(const std::string& github_repo);
// The repository as gh's --repo takes it: no host for github.com.
std::string repo_ref_text(const RepoRef& ref);
// The host of a repository named as above ("github.com" when it names none).
std::string repo_host(const std::string& github_repo);
// "owner/name" without the host, as GitHub's API paths take it.
std::string repo_owner_name(const std::string& github_repo);
// The environment a gh call about the repository needs: GH_HOST for a host other than
// github.com (gh api reaches such a host only so), nothing for github.com.
std::vector<std::string> gh_host_environment(const std::string& github_repo);

}  // namespace ovelo
