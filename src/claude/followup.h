#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "db/database.h"

namespace ovelo {

// `tools` is the --allowedTools value (allowed_tools, claude/allowed_tools.h).
// `system_prompt`: the repository's review guidance, when there is some.
std::vector<std::string> build_followup_args(
    const std::string& question, const std::string& session_id, const std::string& tools,
    const std::optional<std::string>& system_prompt = std::nullopt);

// For a run reserved with reserve_run (RunKind::Followup): stores the question as a "user"
// message, runs `claude --resume` in the review's folder and streams the answer into the same
// review; Stop ends it like a review. A reviewer that fails logs ERROR and emits "review-error"
// "Follow-up failed: <how it ended>: <last line of its standard error>". Blocks until the
// reviewer has ended; "review-done" follows in every case.
// The reviewer's tools follow the reviewer access stored when it starts.
Status send_followup(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                     const std::string& session_id, const std::string& local_path,
                     const std::string& question);

// Takes the pull request and reserves the review's run, then starts the follow-up thread
// (detached; logs "Followup failed: <error>" and emits "Follow-up failed: <error>" on error).
// A follow-up never runs beside another run of its pull request: refused while a review of it
// is queued or running ("A review of this pull request is already queued or running") or a
// follow-up runs ("A follow-up is already running for this review", or "... for this pull
// request"). `on_end` runs on the follow-up's thread once the pull request is given back (the
// queue looks for reviews that waited for it).
Status spawn_followup(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                      std::string session_id, std::string local_path, std::string question,
                      std::function<void()> on_end = {});

}  // namespace ovelo
