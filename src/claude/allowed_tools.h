// The tools the reviewer may use, as the value of `claude --allowedTools`, for each reviewer
// access.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace ovelo {

// Read-only: reading and searching the files under the review's folder, web searches, the pull
// request through `gh pr diff` and `gh pr view`, and git commands that only read history.
// Build and test: read-only's tools, editing and writing files under the review's folder, and
// each of `test_commands` with any arguments after it.
// Full: every file tool, any shell command and any web page.
std::string allowed_tools(ReviewerAccess access, const std::vector<std::string>& test_commands = {});

}  // namespace ovelo
