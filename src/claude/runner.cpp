#include "claude/runner.h"

#include "base/events.h"
#include "base/workers.h"
#include "claude/allowed_tools.h"
#include "claude/resolved_findings.h"
#include "claude/review_end.h"
#include "claude/run_report.h"
#include "claude/stream_parser.h"
#include "logger/logger.h"
#include "repos/guidance.h"
#include "repos/worktree.h"
#include "settings/settings.h"

namespace ovelo {

void fail_unrunnable_review(AppHandle& app, Database& db, int64_t review_id,
                            const std::string& why) {
  (void)db.update_review_status(review_id, "failed", "The reviewer stopped: " + why);
  emit_review_done(app, review_id);
}

Status run_review(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                  const std::string& local_path, const std::string& github_repo, int64_t pr_number,
                  const std::optional<std::string>& model,
                  const std::optional<std::string>& session_id) {
  if (!reserve_run(review_id, RunKind::Review)) {
    // The review is already running (the queue and a request took it at once): one run only.
    return Status{};
  }
  // A review cancelled before its run was entered (a new head came) is not started; one
  // cancelled from here on is stopped through its entry.
  if (auto review = db->get_review(review_id); review && *review && (*review)->status == "cancelled") {
    release_run(review_id);
    emit_review_done(*app, review_id);
    return Status{};
  }
  if (Status marked = db->update_review_status(review_id, "in_progress"); !marked) {
    release_run(review_id);
    return marked;
  }

  // The repository's policy (its defaults when it cannot be read) and its guidance. A
  // re-review is told what the user resolved as it stands when the run starts.
  RepoPolicy policy;
  if (auto repo = db->find_active_repo(github_repo); repo && *repo)
    policy = repo_policy_or_defaults(*db, (*repo)->id);
  const std::string prompt =
      build_review_prompt(pr_number, github_repo, session_id, policy_notes(policy),
                          resolved_findings_for_run(*db, review_id, pr_id, session_id));
  const std::optional<std::string> system_prompt = review_guidance_prompt(local_path, github_repo);

  // The reviewer runs in an isolated checkout of the pull request's head; when git cannot
  // make one, in the clone as it is, and the review says so.
  std::string folder = local_path;
  std::string checkout = "clone";
  if (auto worktree = prepare_pr_worktree(local_path, github_repo, pr_number); worktree) {
    folder = worktree.value();
    checkout = "worktree";
  } else {
    log("WARN", "Review " + std::to_string(review_id) + " runs in the clone: no checkout of " +
                    github_repo + "#" + std::to_string(pr_number) + ": " + worktree.error());
  }
  (void)db->set_review_checkout(review_id, checkout);
  log("INFO", " Starting review " + std::to_string(review_id) + " in " + folder + " for " +
                  github_repo + "#" + std::to_string(pr_number));

  RunReport report;
  Result<RunOutcome> run = run_reviewer(
      review_id,
      build_review_args(prompt, model, session_id, allowed_tools(reviewer_access(*db)),
                        system_prompt),
      folder,
      [&](int fd, const std::function<void()>& on_output, int stop_fd) {
        stream_reviewer_output(fd, *app, *db, review_id, pr_id, on_output, stop_fd, &report);
      },
      std::chrono::minutes(policy.longest_review_minutes));
  if (!run) {
    // Nothing will ever run this review: it must not stay "in_progress".
    fail_unrunnable_review(*app, *db, review_id, run.error());
    return run.take_error();
  }
  // What the run cost is kept however it ended; a failure to keep it loses only the figures.
  if (Status kept = db->record_run_figures(review_id, report.figures, /*followup=*/false); !kept)
    log("WARN", " Review " + std::to_string(review_id) + ": figures not stored: " + kept.error());

  log("INFO", " Review " + std::to_string(review_id) +
                  " finished with status: " + run->status.describe());
  // How the run ended. A stopped review's status is set by whoever stopped it ("cancelled");
  // one stopped at its time limit did not end as asked; any other failed run says why.
  std::optional<std::string> why;
  if (run->timed_out) {
    why = "Review stopped after " + std::to_string(policy.longest_review_minutes) + " min";
  } else if (!run->stopped && (!run->status.success() || report.is_error)) {
    why = "The reviewer stopped: " +
          (run->silenced ? "it was silent for " +
                               std::to_string(watchdog_timings().silence_limit_seconds) + " s"
                         : run_failure(report, run->status, run->last_stderr));
  }
  if (run->timed_out || !run->stopped)
    OVELO_CHECK(db->update_review_status(review_id, why ? "failed" : "completed", why));
  if (why) {
    log("WARN", " Review " + std::to_string(review_id) + ": " + *why);
    emit_review_error(*app, *why);
  }
  // The user hears of the end of a review they did not stop.
  if (!run->stopped) announce_review_end(*app, *db, review_id);
  emit_review_done(*app, review_id);
  return Status{};
}

bool cancel_review(int64_t review_id) { return stop_run(review_id) == RunKind::Review; }

void spawn_requested_review(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                            std::string local_path, std::string github_repo, int64_t pr_number,
                            std::optional<std::string> model,
                            std::optional<std::string> session_id) {
  auto report = [](AppHandle& app, const std::string& error) {
    log("ERROR", "Review failed: " + error);
    emit_review_error(app, "Review failed: " + error);
  };
  bool started = spawn_worker([=] {
    Status result = run_review(app, db, review_id, pr_id, local_path, github_repo, pr_number, model,
                               session_id);
    if (!result) report(*app, result.error());
  });
  if (!started) {
    log("ERROR", "failed to spawn thread");
    fail_unrunnable_review(*app, *db, review_id, "failed to spawn thread");
    report(*app, "failed to spawn thread");
  }
}

}  // namespace ovelo
