#include "claude/runner.h"

#include "base/events.h"
#include "base/uuid.h"
#include "platform/workers.h"
#include "claude/allowed_tools.h"
#include "claude/discussion_note.h"
#include "claude/incremental_review.h"
#include "claude/resolved_findings.h"
#include "claude/review_end.h"
#include "claude/review_life.h"
#include "claude/run_budget.h"
#include "claude/run_report.h"
#include "claude/stream_parser.h"
#include "logger/logger.h"
#include "github/pr_discussion.h"
#include "repos/guidance.h"
#include "repos/worktree.h"
#include "settings/settings.h"
#include "settings/spending_limit.h"

namespace ovelo {

Status run_review(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                  const std::string& local_path, const std::string& github_repo, int64_t pr_number,
                  const std::optional<std::string>& model,
                  const std::optional<std::string>& session_id) {
  if (!reserve_run(review_id, RunKind::Review)) {
    // Its pull request is held for this run, so nothing else runs for the review; should
    // something all the same, the review is not left running without a reviewer.
    const std::string why = "another run of this review was in progress";
    (void)finish_review(*app, *db, review_id, "The reviewer stopped: " + why);
    return make_error(why);
  }
  review_life_point(LifePoint::Starting, review_id);
  // Entered in the running table before this look: a cancel from here on reaches the entry
  // (the reviewer is then stopped as it starts); one that came before is seen here, and
  // nothing starts.
  if (auto review = db->get_review(review_id);
      !review || !*review || (*review)->status != "in_progress") {
    release_run(review_id);
    return Status{};
  }

  // The repository's policy (its defaults when it cannot be read) and its guidance.
  RepoPolicy policy;
  if (auto repo = db->find_active_repo(github_repo); repo && *repo)
    policy = repo_policy_or_defaults(*db, (*repo)->id);
  const ReviewerAccess access = effective_reviewer_access(*db, policy);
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

  // Whether it reads the whole pull request or the change since the last review.
  std::optional<Review> review;
  if (auto read = db->get_review(review_id); read && *read) review = **read;
  ReviewBasis basis;
  if (review)
    basis = review_basis(*db, *review, policy, local_path,
                         checkout == "worktree" ? std::optional<std::string>(folder)
                                                : std::nullopt,
                         pr_number);
  if (basis.incremental) (void)db->set_review_since(review_id, basis.incremental->since);

  // The prompt: the policy's paragraphs, what the pull request says, and for a re-review what
  // the user resolved as it stands when the run starts.
  std::vector<std::string> notes = policy_notes(policy);
  for (std::string& note : access_notes(access, policy.test_commands)) notes.push_back(note);
  if (basis.note) notes.push_back(*basis.note);
  if (Result<PrDiscussion> discussion = fetch_pr_discussion(github_repo, pr_number); discussion) {
    if (std::optional<std::string> note = discussion_note(*discussion)) notes.push_back(*note);
  } else {
    log("WARN", " Review " + std::to_string(review_id) +
                    " does not give what the pull request says: " + discussion.error());
  }
  const std::string prompt = build_review_prompt(
      pr_number, github_repo, session_id, notes,
      resolved_findings_for_run(*db, review_id, pr_id, session_id), basis.incremental);
  log("INFO", " Starting review " + std::to_string(review_id) + " in " + folder + " for " +
                  github_repo + "#" + std::to_string(pr_number) +
                  (basis.incremental ? " since " + basis.incremental->since.substr(0, 7) : ""));

  // The run's own conversation, named before it starts: its follow-ups resume it.
  const std::string new_session = random_uuid();
  if (Status named = db->set_review_session(review_id, new_session); !named)
    log("WARN", " Review " + std::to_string(review_id) + ": session not stored: " + named.error());
  if (session_id) (void)db->start_session_cost_from(new_session, *session_id);

  RunReport report;
  const std::optional<double> budget = review_limit_usd(*db);  // the limit when it starts
  Result<RunOutcome> run = run_reviewer(
      review_id,
      with_budget(build_review_args(prompt, model, session_id,
                                    allowed_tools(access, policy.test_commands), system_prompt,
                                    new_session),
                  budget),
      folder,
      [&](int fd, const std::function<void()>& on_output, int stop_fd) {
        stream_reviewer_output(fd, *app, *db, review_id, pr_id, on_output, stop_fd, &report);
      },
      std::chrono::minutes(policy.longest_review_minutes),
      // Edits go to the pull request's checkout only, never to the user's clone.
      access != ReviewerAccess::ReadOnly && checkout == "worktree");
  if (!run) {
    // Nothing will ever run this review: it must not stay "in_progress".
    (void)finish_review(*app, *db, review_id, "The reviewer stopped: " + run.error());
    return run.take_error();
  }
  if (Status kept = db->set_review_confinement(review_id, run->confinement); !kept)
    log("WARN", " Review " + std::to_string(review_id) + ": confinement not stored: " + kept.error());
  // What the run cost is kept however it ended; a failure to keep it loses only the figures.
  if (Status kept = db->record_run_figures(review_id, report.figures, /*followup=*/false); !kept)
    log("WARN", " Review " + std::to_string(review_id) + ": figures not stored: " + kept.error());

  log("INFO", " Review " + std::to_string(review_id) +
                  " finished with status: " + run->status.describe());
  // How the run ended. A run stopped by Stop, a new head, ignoring or quitting belongs to a
  // review already cancelled by whoever stopped it, and the change below loses; one stopped at
  // its time limit or for its silence failed; any other failed run says why.
  std::optional<std::string> why;
  if (run->timed_out) {
    why = "Review stopped after " + std::to_string(policy.longest_review_minutes) + " min";
  } else if (run->stopped) {
    why = "The reviewer was stopped";
  } else if (budget && report.budget_reached) {
    why = review_limit_message(*budget);
  } else if (!run->status.success() || report.is_error) {
    why = "The reviewer stopped: " +
          (run->silenced ? "it was silent for " +
                               std::to_string(watchdog_timings().silence_limit_seconds) + " s"
                         : run_failure(report, run->status, run->last_stderr));
  }
  // Unless the review was cancelled meanwhile: a failure is reported, and the user hears of the
  // end of a review of a pull request they still watch, before "review-done".
  (void)finish_review(*app, *db, review_id, why, [&] {
    // A completed review's commit is the one the next review builds on.
    if (!why) after_completed_review(*db, basis, review_id, pr_id, local_path, pr_number);
    if (why) {
      log("WARN", " Review " + std::to_string(review_id) + ": " + *why);
      emit_review_error(*app, *why);
    }
    if (auto pr = db->get_pull_request(pr_id); pr && *pr && !(*pr)->ignored)
      announce_review_end(*app, *db, review_id);
  });
  return Status{};
}

}  // namespace ovelo
