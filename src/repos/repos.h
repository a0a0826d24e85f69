#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace ovelo {

// The GitHub repository of the clone at `path`, from its origin remote: "owner/name" on
// github.com, "host/owner/name" on any other host (see github/repo_ref.h).
Result<std::string> resolve_github_repo(const std::string& path);

// The repository named by a remote URL (https, ssh:// or the ssh short form user@host:path),
// as above, or nothing.
std::optional<std::string> parse_github_remote(const std::string& url);

}  // namespace ovelo
