// The changes a review read, for the Changes view: the files and hunks of the reviewed commit,
// one file's hunks that were too large to come with them, and the unchanged lines between
// hunks. All are read from the review's worktree with git, on a worker thread; nothing asks
// the network.
#include "platform/workers.h"
#include "commands/bodies.h"
#include "repos/review_diff.h"
#include "repos/worktree.h"

namespace ovelo::commands {

namespace {

// Where the review's changes are: its pull request's worktree, at the commit it reviewed.
Result<DiffSource> diff_source(Database& db, int64_t review_id) {
  OVELO_TRY(auto review, db.get_review(review_id));
  if (!review) return not_found("Review not found");
  OVELO_TRY(auto pr, db.get_pull_request(review->pr_id));
  if (!pr || !pr->github_repo) return not_found("PR not found");
  // A review of an older build does not know its commit: only a new review can show one.
  if (!review->head_sha || review->head_sha->empty()) return not_found(kCheckoutGone);
  return DiffSource{pr_worktree_path(*pr->github_repo, pr->pr_number), pr->pr_number,
                    *review->head_sha};
}

// Runs `read` on a worker thread (git can take a while) and answers from there.
template <typename Read>
void answer_later(const CommandContext& context, int64_t review_id, Reply reply, Read read) {
  Result<DiffSource> source = diff_source(*context.db, review_id);
  if (!source) {
    reply(source.take_error());
    return;
  }
  const bool started = spawn_worker(
      [source = *source, reply, read] {
        // Worker thread.
        reply(read(source));
      },
      "review-diff");
  if (!started) reply(make_error("failed to spawn thread"));
}

}  // namespace

void get_review_diff(const CommandContext& context, int64_t review_id, Reply reply) {
  answer_later(context, review_id, std::move(reply), [](const DiffSource& source) -> Result<Json> {
    OVELO_TRY(auto diff, review_diff(source));
    return to_json(std::move(diff));
  });
}

void get_review_diff_file(const CommandContext& context, int64_t review_id,
                          const std::string& path, Reply reply) {
  answer_later(context, review_id, std::move(reply),
               [path](const DiffSource& source) -> Result<Json> {
                 OVELO_TRY(auto file, review_diff_file(source, path));
                 return to_json(std::move(file));
               });
}

void get_review_file_lines(const CommandContext& context, int64_t review_id,
                           const std::string& path, int64_t first, int64_t last, Reply reply) {
  if (first < 1 || last < first || last - first >= 100'000) {
    reply(invalid_argument("Lines must run from 1 on, at most 100,000 at a time"));
    return;
  }
  answer_later(context, review_id, std::move(reply),
               [path, first, last](const DiffSource& source) -> Result<Json> {
                 OVELO_TRY(auto lines, review_file_lines(source, path, first, last));
                 return Json{{"first", first}, {"lines", lines}};
               });
}

}  // namespace ovelo::commands
