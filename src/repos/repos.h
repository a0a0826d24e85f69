#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace ovelo {

// A folder path as the user typed it: surrounding blanks dropped, and a leading "~" (alone or
// before "/") taken as the home folder ($HOME; left as it is when HOME is unset).
std::string expand_user_path(const std::string& typed);

// The GitHub repository of the clone at `path`, from its origin remote: "owner/name" on
// github.com, "host/owner/name" on any other host (see github/repo_ref.h). Its errors say what
// is wrong in the user's words: "This folder does not exist", "This folder is not a Git
// repository", "This clone has no origin remote", "This clone's origin remote is not on GitHub".
Result<std::string> resolve_github_repo(const std::string& path);

// The repository named by a remote URL (https, ssh:// or the ssh short form user@host:path),
// as above, or nothing.
std::optional<std::string> parse_github_remote(const std::string& url);

}  // namespace ovelo
