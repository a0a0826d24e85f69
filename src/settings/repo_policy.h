// Each repository's review policy: which pull requests the poller reviews on its own, what the
// reviewer is told besides the review prompt, and how long one review may run. Kept in the
// store as JSON text, one row per repository; a repository without a row has the defaults.
// Safe to call from any thread (the store is).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/shape.h"
#include "db/database.h"
#include "settings/settings.h"

namespace ovelo {

struct RepoPolicy {
  bool review_automatically = true;  // off: pull requests are reviewed only on request
  bool skip_drafts = true;
  bool skip_bots = true;
  // A title containing one of these (case-insensitive) is not reviewed on its own.
  std::vector<std::string> skip_titles = {"[skip-review]", "[wip]"};
  // Glob patterns of files whose changes the reviewer is told not to review.
  std::vector<std::string> ignore_paths = {"*.lock", "package-lock.json", "dist/**",
                                           "vendor/**"};
  std::string instructions;  // the user's own words for the reviewer, at most 4096 bytes
  int64_t longest_review_minutes = 30;
  // The reviewer's access for this repository: "default" (the Settings' choice), "read-only",
  // "build-and-test" or "full".
  std::string reviewer_access = "default";
  // At "build-and-test": the commands the reviewer may run, each with any arguments after it
  // ("make test", "npm test").
  std::vector<std::string> test_commands;
  // What an automatic review of a new head reads when the pull request has a completed
  // review: "since-last-review" (the change since the commit last reviewed) or "everything".
  std::string on_new_head = "since-last-review";
};

inline constexpr size_t kMaxInstructionBytes = 4096;

// Its wire form (to_json, base/shape.h).
const Record<RepoPolicy>& record_of(const RepoPolicy*);

// `policy` with the keys of `changes` applied. Errors (InvalidArgument): "A review policy must
// be an object", "Unknown policy key `<key>`", "Invalid value for `<key>`: expected <what>".
// Nothing is applied when one key is refused.
Result<RepoPolicy> apply_policy_changes(RepoPolicy policy, const Json& changes);

// The repository's policy: its stored keys that this build accepts over the defaults.
Result<RepoPolicy> read_repo_policy(Database& db, int64_t repo_id);
// The policy a pass or a run starting now follows: the repository's, or the defaults when the
// store cannot be read (logged).
RepoPolicy repo_policy_or_defaults(Database& db, int64_t repo_id);
// Applies `changes` to the stored policy and stores the result, which it returns.
Result<RepoPolicy> write_repo_policy(Database& db, int64_t repo_id, const Json& changes);

// The access a run of the repository's reviewer gets now: the policy's, or the Settings' when
// the policy says "default".
ReviewerAccess effective_reviewer_access(Database& db, const RepoPolicy& policy);

// Why the poller leaves a listed pull request to the user, in the order the reasons are
// checked: "manual" (not reviewed automatically), "draft", "bot", "title"; nothing when it is
// reviewed.
std::optional<std::string> skip_reason(const RepoPolicy& policy, bool is_draft, bool is_bot,
                                       const std::string& title);

}  // namespace ovelo
