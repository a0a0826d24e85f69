/*
 * Splits a repository name at its slashes into host, owner and name, and builds from those parts
 * the forms that gh calls take. The helpers for the host, the owner path and the environment go
 * through parse_repo_ref; on a name it rejects they fall back to github.com or the unchanged text.
 */
#include "github/repo_ref.h"

#include "base/text.h"

namespace ovelo {

std::optional<RepoRef> parse_repo_ref(const std::string& github_repo) {
  const size_t last = github_repo.rfind('/');
  if (last == std::string::npos || last == 0 || last + 1 == github_repo.size())
    return std::nullopt;
  const size_t middle = github_repo.rfind('/', last - 1);
  RepoRef ref;
  ref.name = github_repo.substr(last + 1);
  if (middle == std::string::npos) {
    ref.host = kGithubHost;
    ref.owner = github_repo.substr(0, last);
  } else {
    // A first slash before `middle` means four or more parts: "h/a/b/c" has `middle` at 3 but its
    // first slash at 1.
    if (middle == 0 || github_repo.find('/') != middle) return std::nullopt;
    ref.host = ascii_lower(github_repo.substr(0, middle));
    ref.owner = github_repo.substr(middle + 1, last - middle - 1);
  }
  if (ref.owner.empty()) return std::nullopt;
  return ref;
}

std::string repo_ref_text(const RepoRef& ref) {
  const std::string owner_name = ref.owner + "/" + ref.name;
  return ref.host == kGithubHost ? owner_name : ref.host + "/" + owner_name;
}

std::string repo_host(const std::string& github_repo) {
  auto ref = parse_repo_ref(github_repo);
  return ref ? ref->host : std::string(kGithubHost);
}

std::string repo_owner_name(const std::string& github_repo) {
  auto ref = parse_repo_ref(github_repo);
  return ref ? ref->owner + "/" + ref->name : github_repo;
}

std::vector<std::string> gh_host_environment(const std::string& github_repo) {
  const std::string host = repo_host(github_repo);
  if (host == kGithubHost) return {};
  return {"GH_HOST=" + host};
}

}  // namespace ovelo
