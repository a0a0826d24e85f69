// Repository commands: list, add, remove and refresh the watched clones.
#include <optional>

#include "commands/bodies.h"
#include "db/records.h"
#include "poller/poller.h"
#include "repos/repos.h"

namespace ovelo::commands {

namespace {

std::optional<Repo> find_active_repo(const std::vector<Repo>& repos, int64_t id) {
  for (const auto& repo : repos)
    if (repo.id == id) return repo;
  return std::nullopt;
}

}  // namespace

CommandResult list_repos(const CommandContext& context) {
  auto repos = context.db->list_repos();
  if (!repos) return repos.take_error();
  return to_json_list(repos.value());
}

CommandResult add_repo(const CommandContext& context, const std::string& path) {
  // Runs `git` on this thread before anything is stored.
  auto github_repo = resolve_github_repo(path);
  if (!github_repo) return github_repo.take_error();
  auto id = context.db->add_repo(path, github_repo.value());
  if (!id) return id.take_error();
  Repo repo{id.value(), path, github_repo.value()};
  if (!spawn_repo_poll(context.app, context.db, repo)) return make_error("failed to spawn thread");
  return to_json(repo);
}

CommandResult remove_repo(const CommandContext& context, int64_t id) {
  auto removed = context.db->remove_repo(id);
  if (!removed) return removed.take_error();
  return Json(nullptr);
}

CommandResult refresh_repo(const CommandContext& context, int64_t repo_id) {
  auto repos = context.db->list_repos();
  if (!repos) return repos.take_error();
  auto repo = find_active_repo(repos.value(), repo_id);
  if (!repo) return make_error("Repo not found");
  if (!spawn_repo_poll(context.app, context.db, *repo)) return make_error("failed to spawn thread");
  return Json(nullptr);
}

}  // namespace ovelo::commands
