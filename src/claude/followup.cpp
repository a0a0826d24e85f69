/*
 * Puts a follow-up question to an earlier reviewer session on a worker thread. `spawn_followup`
 * holds the pull request, checks for active reviews and reserves the run before the thread starts;
 * refusals up to there go back to the caller. `send_followup` then stores the question, runs the
 * reviewer and emits what went wrong. The hold on the pull request is released by `spawn_followup`
 * or its worker, not by `send_followup`.
 */
#include "claude/followup.h"

#include "base/events.h"
#include "platform/workers.h"
#include "claude/pr_runs.h"
#include "claude/review_life.h"
#include "claude/reviewer_process.h"
#include "claude/allowed_tools.h"
#include "claude/run_budget.h"
#include "claude/run_report.h"
#include "claude/runner.h"
#include "claude/stream_parser.h"
#include "logger/logger.h"
#include "repos/guidance.h"
#include "repos/worktree.h"
#include "settings/repo_policy.h"
#include "settings/settings.h"
#include "settings/spending_limit.h"

namespace ovelo {

std::vector<std::string> build_followup_args(const std::string& question,
                                             const std::string& session_id,
                                             const std::string& tools,
                                             const std::optional<std::string>& system_prompt) {
  // The options first, then "--", then the question, which may begin with "-".
  std::vector<std::string> args = {"-p",        "--resume",       session_id, "--output-format",
                                   "stream-json", "--verbose", "--allowedTools", tools};
  // Has to come before the "--" added next, after which nothing is read as an option.
  add_instruction_sources(args, system_prompt);
  args.insert(args.end(), {"--", question});
  return args;
}

// Expects the run to be reserved already and gives it back when the question can't be stored. An
// error is returned only when storing or launching fails; a run that ended badly has emitted its
// own message and returns success, so the worker doesn't report it a second time.
Status send_followup(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                     const std::string& session_id, const std::string& local_path,
                     const std::string& question) {
  Result<int64_t> stored = db->add_review_message(review_id, "user", question);
  if (!stored) {
    release_run(review_id);
    return stored.take_error();
  }

  // The same guidance as the review, from the default branch the clone knows, and the same
  // access, from the repository's policy.
  std::optional<std::string> system_prompt;
  // Keeps its default values when the pull request or its active repository isn't found.
  RepoPolicy policy;
  bool in_checkout = false;
  if (auto pr = db->get_pull_request(pr_id); pr && *pr && (*pr)->github_repo) {
    const std::string& github_repo = *(*pr)->github_repo;
    system_prompt = review_guidance_prompt(local_path, github_repo);
    if (auto repo = db->find_active_repo(github_repo); repo && *repo)
      policy = repo_policy_or_defaults(*db, (*repo)->id);
    // Decides, together with the access, the last argument of `run_reviewer`: it is true only for
    // access beyond read-only in the pull request's own worktree. In any other folder, or when the
    // pull request can't be looked up, it stays false.
    in_checkout = local_path == pr_worktree_path(github_repo, (*pr)->pr_number);
  }
  const ReviewerAccess access = effective_reviewer_access(*db, policy);
  RunReport report;
  // Read once, so that the limit given to the run and the one named in the message afterwards are
  // the same even if the setting changes meanwhile.
  const std::optional<double> budget = review_limit_usd(*db);  // the limit when it starts
  Result<RunOutcome> run = run_reviewer(
      review_id,
      with_budget(build_followup_args(question, session_id,
                                      allowed_tools(access, policy.test_commands), system_prompt),
                  budget),
      local_path,
      [&](int fd, const std::function<void()>& on_output, int stop_fd) {
        stream_reviewer_output(fd, *app, *db, review_id, pr_id, on_output, stop_fd, &report);
      },
      {}, access != ReviewerAccess::ReadOnly && in_checkout);
  if (!run) {
    announce_followup_done(*app, *db, review_id);
    return run.take_error();
  }
  // The follow-up's tokens and cost count towards its review.
  if (Status kept = db->record_run_figures(review_id, report.figures, /*followup=*/true); !kept)
    log("WARN", "Follow-up of review " + std::to_string(review_id) +
                    ": figures not stored: " + kept.error());
  // The order matters, since several of these can hold at once: a stopped run may also have exited
  // without success, and must not be shown as a failure. A stop is only logged, while a reached
  // budget and a failure are also emitted to the interface.
  if (run->stopped) {
    log("INFO", "Follow-up of review " + std::to_string(review_id) + " stopped");
  } else if (budget && report.budget_reached) {
    const std::string why = review_limit_message(*budget);
    log("WARN", "Follow-up of review " + std::to_string(review_id) + ": " + why);
    emit_review_error(*app, why);
  } else if (!run->status.success() || report.is_error) {
    const std::string reason = run_failure(report, run->status, run->last_stderr);
    log("ERROR", "Follow-up of review " + std::to_string(review_id) + " failed: " + reason);
    emit_review_error(*app, "Follow-up failed: " + reason);
  }
  // Comes after any error event, and is reached however the run ended.
  announce_followup_done(*app, *db, review_id);
  return Status{};
}

namespace {

constexpr const char* kReviewBusy = "A review of this pull request is already queued or running";

// Why a follow-up cannot take its pull request from its holder.
std::string busy_reason(const std::optional<PrHolder>& holder, int64_t review_id) {
  // The holder may have let go between the failed hold and this lookup; an empty one gets the
  // general message. If review 7's follow-up holds the pull request, another question on 7 is told
  // "this review", one on 8 "this pull request".
  if (holder && holder->kind == RunKind::Followup)
    return holder->review_id == review_id ? "A follow-up is already running for this review"
                                          : "A follow-up is already running for this pull request";
  return kReviewBusy;
}

}  // namespace

Status spawn_followup(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                      std::string session_id, std::string local_path, std::string question,
                      std::function<void()> on_end) {
  if (!hold_pr(pr_id, review_id, RunKind::Followup))
    return invalid_argument(busy_reason(pr_holder(pr_id), review_id));
  // Held from here on, so no review of the pull request starts; one already waiting keeps
  // its turn, and the question waits for its answer instead.
  Result<std::vector<Review>> active = db->active_reviews_for_pr(pr_id);
  // `reserve_run` is tested last, so when an earlier condition refuses there is no reservation to
  // undo, only the hold.
  if (!active || !active->empty() || !reserve_run(review_id, RunKind::Followup)) {
    release_pr(pr_id);
    if (!active) return active.take_error();
    return invalid_argument(kReviewBusy);
  }
  auto report = [](AppHandle& app, const std::string& error) {
    log("ERROR", "Followup failed: " + error);
    emit_review_error(app, "Follow-up failed: " + error);
  };
  // Captures by copy because the thread outlives this call; the shared pointers keep the app and
  // database alive meanwhile. `on_end` runs after the release, so it no longer finds the pull
  // request held by this follow-up.
  bool started = spawn_worker([=] {
    Status result = send_followup(app, db, review_id, pr_id, session_id, local_path, question);
    if (!result) report(*app, result.error());
    release_pr(pr_id);
    if (on_end) on_end();
  });
  // The body never ran, so the reservation and the hold are both given back here. This failure is
  // reported as an event, not through the returned status, and `on_end` isn't called.
  if (!started) {
    release_run(review_id);
    release_pr(pr_id);
    report(*app, "failed to spawn thread");
  }
  return Status{};
}

}  // namespace ovelo
