// The repository's own review guidance, read from its default branch as the clone knows it,
// never from the pull request under review: a file the change adds or edits is code to review,
// not instructions to follow.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ovelo {

inline constexpr size_t kMaxGuidanceBytes = 20 * 1024;

struct ReviewGuidance {
  std::string file;  // "REVIEW.md" or "CLAUDE.md"
  std::string text;  // at most kMaxGuidanceBytes, cut at a character boundary
  bool operator==(const ReviewGuidance&) const = default;
};

// REVIEW.md of the default branch, else its CLAUDE.md; nothing when neither is there or git
// cannot tell. The default branch is origin/HEAD; a clone without it asks gh for the branch's
// name once per repository (the answer, or its failure, is kept for the process's life).
// Runs git (and gh) and blocks: call it from a worker thread.
std::optional<ReviewGuidance> read_review_guidance(const std::string& local_path,
                                                   const std::string& github_repo);

// The text given to the reviewer with --append-system-prompt.
std::string guidance_system_prompt(const ReviewGuidance& guidance,
                                   const std::string& github_repo);
// read_review_guidance, as that text; nothing when there is no guidance. Blocks (git, gh).
std::optional<std::string> review_guidance_prompt(const std::string& local_path,
                                                  const std::string& github_repo);

}  // namespace ovelo
