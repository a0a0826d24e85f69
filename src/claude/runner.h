// One review: `claude` run in the repository's folder with the review prompt, its output
// streamed into the store and the user interface, stopped by the watchdog when silent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "claude/findings.h"
#include "claude/incremental_prompt.h"
#include "claude/reviewer_process.h"
#include "db/database.h"
#include "settings/repo_policy.h"

namespace ovelo {

// The answer-format block appended to every review prompt (638 characters).
extern const char* const kAnswerFormat;

std::string first_review_prompt(int64_t number, const std::string& repo);
std::string re_review_prompt(int64_t number, const std::string& repo);
// The prompt for a run: incremental when `incremental` is given, else re-review when a session
// id is given, else first review; then two line feeds and the answer-format block. `notes` are
// paragraphs put before the answer-format block (the repository's review policy, what the pull
// request says); a re-review then names the `resolved` findings in a paragraph of their own
// (and two line feeds), which a first review never does; an incremental review lists the
// earlier findings with their states there instead.
std::string build_review_prompt(int64_t number, const std::string& repo,
                                const std::optional<std::string>& session_id,
                                const std::vector<std::string>& notes = {},
                                const std::vector<Finding>& resolved = {},
                                const std::optional<IncrementalBasis>& incremental = std::nullopt);
// The policy's paragraphs for the prompt: the paths not to review, the user's instructions.
std::vector<std::string> policy_notes(const RepoPolicy& policy);
// The paragraph that tells a reviewer at "build-and-test" what it may run; none at the other
// levels.
std::vector<std::string> access_notes(ReviewerAccess access,
                                      const std::vector<std::string>& test_commands);
// Where the reviewer takes its instructions from: the user's own settings only
// ("--setting-sources user"), and the repository's guidance when there is some
// ("--append-system-prompt <text>").
void add_instruction_sources(std::vector<std::string>& args,
                             const std::optional<std::string>& system_prompt);
// `tools` is the --allowedTools value (allowed_tools, claude/allowed_tools.h).
std::vector<std::string> build_review_args(
    const std::string& prompt, const std::optional<std::string>& model,
    const std::optional<std::string>& session_id, const std::string& tools,
    const std::optional<std::string>& system_prompt = std::nullopt,
    const std::optional<std::string>& new_session = std::nullopt);

// Runs a review claimed by its caller (status "in_progress"; its pull request held, see
// claude/pr_runs.h), and blocks until its reviewer has ended. `session_id`: the conversation a
// re-review continues (in a copy); the run's own conversation is named here and stored on the
// review. A review cancelled before its reviewer starts is not started; the end is written
// through the review's lifecycle (claude/review_life.h). The reviewer's tools follow the
// reviewer access stored when it starts. Errors: the reviewer could not be started (the review
// has failed with that reason).
Status run_review(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                  const std::string& local_path, const std::string& github_repo,
                  int64_t pr_number, const std::optional<std::string>& model,
                  const std::optional<std::string>& session_id);

}  // namespace ovelo
