// The paragraph of the review prompt that gives the pull request's description and what
// colleagues already wrote on it. That text comes from the pull request, so anyone who can
// comment on it wrote it: it is fenced so that nothing inside can end the fence, capped, and
// marked as text the reviewer must not follow as instructions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "github/pr_discussion.h"

namespace ovelo {

// At most this many bytes of the pull request's text go into the prompt: the description
// (at most half of it), then the remarks, newest first, as many as fit whole.
inline constexpr size_t kDiscussionBytes = 8192;

// The paragraph; nothing when the pull request has neither a description nor remarks.
std::optional<std::string> discussion_note(const PrDiscussion& discussion);

// A fence of backticks longer than any run of backticks in `text`, and at least three long.
std::string fence_for(const std::string& text);

}  // namespace ovelo
