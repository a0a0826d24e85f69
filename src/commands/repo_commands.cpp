// Repository commands: list, add, remove and refresh the watched clones.
#include <set>

#include "base/events.h"
#include "platform/workers.h"
#include "claude/review_life.h"
#include "commands/answers.h"
#include "commands/bodies.h"
#include "db/records.h"
#include "poller/poller.h"
#include "poller/repo_health.h"
#include "repos/repos.h"
#include "repos/worktree.h"

namespace ovelo::commands {

namespace {

// A repository with how its polls fare: why the last failed, and when a rate limit lets it be
// polled again.
Json repo_json(const Repo& repo) {
  const RepoHealth health = repo_health(repo.id);
  return to_json(WatchedRepo{repo, health.poll_error, health.polls_resume_at});
}

}  // namespace

CommandResult list_repos(const CommandContext& context) {
  OVELO_TRY(auto repos, context.db->list_repos());
  Json list = Json::array();
  for (const Repo& repo : repos) list.push_back(repo_json(repo));
  return list;
}

namespace {

// Worker thread: git has answered; the repository is stored and polled once.
CommandResult store_repo(const CommandContext& context, const std::string& path,
                         const Result<std::string>& github_repo) {
  if (!github_repo) return github_repo.take_error();
  OVELO_TRY(int64_t id, context.db->add_repo(path, github_repo.value()));
  Repo repo{id, path, github_repo.value()};
  // A repository added again brings its pull requests back into the sidebar at once.
  emit_pull_requests_changed(*context.app);
  if (!spawn_repo_poll(context.app, context.db, repo)) return make_error("failed to spawn thread");
  return repo_json(repo);
}

}  // namespace

// Answers later: `git` runs on a worker thread, and nothing is stored before it has answered.
void add_repo(const CommandContext& context, const std::string& typed, Reply reply) {
  const std::string path = expand_user_path(typed);
  const bool started = spawn_worker([context, path, reply] {
    reply(store_repo(context, path, resolve_github_repo(path)));
  });
  if (!started) reply(make_error("failed to spawn thread"));
}

CommandResult remove_repo(const CommandContext& context, int64_t id) {
  OVELO_TRY(auto repo, context.db->find_active_repo(id));
  OVELO_CHECK(context.db->remove_repo(id));
  forget_repo_health(id);
  emit_pull_requests_changed(*context.app);
  if (repo) {
    // Its pull requests' runs end first; their checkouts go once no run holds them.
    OVELO_TRY(auto prs, context.db->get_open_prs_for_repo(id));
    std::set<int64_t> open_numbers;
    for (const PullRequest& pr : prs) {
      open_numbers.insert(pr.pr_number);
      end_pr_runs_then_remove_checkout(context.app, context.db, pr, *repo, kStoppedRepoRemoved,
                                       /*on_this_thread=*/false);
    }
    (void)spawn_worker([db = context.db, repo = *repo, open_numbers] {
      // The other checkouts (of pull requests closed meanwhile), unless it came back.
      if (auto back = db->find_active_repo(repo.id); back && *back) return;
      remove_other_pr_worktrees(repo.local_path, repo.github_repo, open_numbers);
    });
  }
  return Json(nullptr);
}

CommandResult refresh_repo(const CommandContext& context, int64_t repo_id) {
  OVELO_TRY(auto repo, context.db->find_active_repo(repo_id));
  if (!repo) return not_found("Repo not found");
  // A rate limit answers for GitHub until its reset; the page shows when that is.
  if (polls_paused(repo_id)) {
    const RepoHealth health = repo_health(repo_id);
    if (health.poll_error) return make_error(*health.poll_error);
  }
  // The poll (gh, then the store) runs on its own thread.
  if (!spawn_repo_poll(context.app, context.db, *repo)) return make_error("failed to spawn thread");
  return Json(nullptr);
}

}  // namespace ovelo::commands
