// The store as the user looks after it: its figures, freeing space, a backup while Ovelo
// runs, and a review exported as Markdown.
#include <set>
#include <string>

#include "platform/workers.h"
#include "commands/answers.h"
#include "commands/bodies.h"
#include "commands/review_export.h"
#include "settings/store_upkeep.h"

namespace ovelo::commands {

namespace {

// Shared by the plain query and by the answer after a clean-up, so that both give the figures in
// the same shape.
Result<Json> figures_json(Database& db) {
  OVELO_TRY(auto figures, db.storage_figures());
  return to_json(figures);
}

// Runs `work` on a worker thread and answers from there.
void answer_later(Reply reply, std::function<CommandOutcome()> work) {
  // Worker thread: the answer goes from here.
  const bool started = spawn_worker([reply, work = std::move(work)] { reply(work()); });
  // The lambda holds a copy of `reply`, so this one is still usable. No work has run in this case,
  // and the error goes out on the calling thread.
  if (!started) reply(make_error("failed to spawn thread"));
}

}  // namespace

void get_storage(const CommandContext& context, Reply reply) {
  // The job captures `db` and not `context`, which is only a reference and may be gone when the
  // worker runs.
  answer_later(std::move(reply), [db = context.db] { return figures_json(*db); });
}

void free_space_now(const CommandContext& context, Reply reply) {
  answer_later(std::move(reply), [db = context.db]() -> CommandOutcome {
    // The upkeep comes first, so that the figures added under "storage" describe the store after
    // it.
    OVELO_TRY(auto outcome, run_store_upkeep(*db));
    Json out = to_json(outcome.pruned);
    out["freed_bytes"] = outcome.freed_bytes;
    OVELO_TRY(out["storage"], figures_json(*db));
    return out;
  });
}

void backup_store(const CommandContext& context, const std::string& path, bool overwrite,
                  Reply reply) {
  // A relative path would depend on the process's working directory. The check answers at once,
  // before a thread is started.
  if (path.empty() || path.front() != '/') {
    reply(invalid_argument("The backup needs a full path, starting with /"));
    return;
  }
  answer_later(std::move(reply), [db = context.db, path, overwrite]() -> CommandOutcome {
    OVELO_CHECK(db->backup_to(path, overwrite));
    return Json(path);
  });
}

// Resolved and posted marks are read by pull request, not by review, so marks set during another
// review of the same pull request are handed to the export too.
CommandResult export_review(const CommandContext& context, int64_t review_id) {
  Database& db = *context.db;
  OVELO_TRY(auto review, db.get_review(review_id));
  if (!review) return not_found("Review not found");
  OVELO_TRY(auto pr, db.get_pull_request(review->pr_id));
  if (!pr) return not_found("Pull request not found");
  OVELO_TRY(auto messages, db.get_review_messages(review_id));
  OVELO_TRY(auto keys, db.get_resolved_findings(pr->id));
  OVELO_TRY(auto posted, db.list_posted_findings(pr->id));
  OVELO_TRY(bool pruned, db.conversation_pruned(review_id));
  const std::set<std::string> resolved(keys.begin(), keys.end());
  ReviewExport exported = export_review_markdown(*pr, *review, messages, resolved, posted, pruned);
  return to_json(exported);
}

}  // namespace ovelo::commands
