#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace ovelo {

// The GitHub name (owner/name) of the clone at `path`, from its origin remote.
Result<std::string> resolve_github_repo(const std::string& path);

// The owner/name in a remote URL on GitHub's host, or nothing.
std::optional<std::string> parse_github_remote(const std::string& url);

}  // namespace ovelo
