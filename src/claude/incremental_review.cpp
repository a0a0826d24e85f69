/*
 * Decides whether a review reads the whole pull request or only the change since the last
 * completed one, and moves resolved ticks along once it has finished. review_basis runs before the
 * review and collects the commits, the earlier review's id and, when allowed, the incremental
 * basis; after_completed_review takes that same basis afterwards. The order matters: the basis has
 * to hold the old commit before the new one is marked as reviewed. Failures are logged and lead to
 * a whole review or to ticks that stay behind, not to an error for the caller.
 */
#include "claude/incremental_review.h"

#include <set>

#include "claude/resolved_findings.h"
#include "logger/logger.h"
#include "repos/worktree.h"

namespace ovelo {

namespace {

void warn(int64_t review_id, const std::string& what) {
  log("WARN", " Review " + std::to_string(review_id) + ": " + what);
}

// The pull request's newest completed review other than `review_id`.
std::optional<Review> last_completed_review(Database& db, int64_t pr_id, int64_t review_id) {
  Result<std::vector<Review>> reviews = db.list_reviews_for_pr(pr_id);  // oldest first
  if (!reviews) {
    warn(review_id, "the earlier reviews could not be read: " + reviews.error());
    return std::nullopt;
  }
  // Walks from the newest review back. Reviews that are not completed are passed over, so their
  // findings don't become the basis.
  for (auto it = reviews->rbegin(); it != reviews->rend(); ++it)
    if (it->id != review_id && it->status == "completed") return *it;
  return std::nullopt;
}

// The earlier review's findings with their states; those it reported fixed are done with.
Result<std::vector<EarlierFinding>> earlier_findings(Database& db, int64_t pr_id,
                                                     int64_t earlier_review) {
  OVELO_TRY(std::vector<Finding> findings, findings_of_review(db, earlier_review));
  OVELO_TRY(std::vector<std::string> resolved_keys, db.get_resolved_findings(pr_id));
  OVELO_TRY(std::vector<PostedFinding> posted_list, db.list_posted_findings(pr_id));
  const std::set<std::string> resolved(resolved_keys.begin(), resolved_keys.end());
  std::set<std::string> posted;
  for (const PostedFinding& p : posted_list) posted.insert(p.finding_key);
  std::vector<EarlierFinding> earlier;
  for (Finding& finding : findings) {
    if (finding.status == "fixed") continue;
    // The key has to be computed before the next line moves the finding's contents away.
    const std::string key = finding_key(finding);
    EarlierFinding item{std::move(finding), {}};
    if (resolved.count(key)) item.states.push_back("resolved by the user");
    if (posted.count(key)) item.states.push_back("posted to GitHub");
    earlier.push_back(std::move(item));
  }
  return earlier;
}

}  // namespace

ReviewBasis review_basis(Database& db, const Review& review, const RepoPolicy& policy,
                         const std::string& clone, const std::optional<std::string>& worktree,
                         int64_t pr_number) {
  ReviewBasis basis;
  // Without a worktree `head` stays empty, which also makes after_completed_review return without
  // marking a commit or carrying a tick.
  if (!worktree) return basis;
  Result<std::string> head = worktree_commit(*worktree);
  if (!head) {
    warn(review.id, "the checkout's commit is unknown: " + head.error());
    return basis;
  }
  basis.head = *head;
  // The previous commit and review id are stored before the choice between a whole and an
  // incremental review, because after_completed_review needs them to carry ticks after a whole
  // review too.
  basis.previous = last_reviewed_commit(clone, pr_number);
  std::optional<Review> previous_review = last_completed_review(db, review.pr_id, review.id);
  if (!basis.previous || !previous_review) return basis;
  basis.previous_review_id = previous_review->id;

  // The user's reviews read everything, as does every review when the policy says so, and a
  // review of the very commit last reviewed.
  if (review.requested || policy.on_new_head != "since-last-review" ||
      *basis.previous == *basis.head)
    return basis;
  // A diff from the old commit describes only new work when that commit is still in the head's
  // history. If git can't tell, the review reads everything, but without the force-push note,
  // since nothing shows that one happened.
  Result<bool> ancestor = is_ancestor(clone, *basis.previous, *basis.head);
  if (!ancestor) {
    warn(review.id, "reviews everything: " + ancestor.error());
    return basis;
  }
  if (!*ancestor) {
    basis.note = force_push_note(*basis.previous);
    return basis;
  }
  Result<std::vector<EarlierFinding>> earlier =
      earlier_findings(db, review.pr_id, previous_review->id);
  if (!earlier) {
    warn(review.id, "reviews everything: the earlier findings could not be read: " +
                        earlier.error());
    return basis;
  }
  basis.incremental = IncrementalBasis{*basis.previous, *basis.head, std::move(*earlier)};
  return basis;
}

std::vector<std::string> carried_keys(const std::vector<Finding>& resolved,
                                      const std::vector<Finding>& now, const LineMap& map) {
  std::set<std::string> already;
  for (const Finding& finding : resolved) already.insert(finding_key(finding));
  std::vector<std::string> keys;
  for (const Finding& finding : now) {
    const std::string key = finding_key(finding);
    if (already.count(key)) continue;
    for (const Finding& earlier : resolved) {
      if (earlier.title != finding.title || earlier.file != finding.file) continue;
      // Without lines the keys would be equal; lines beyond any file's length map nowhere.
      if (!earlier.line || !finding.line || *earlier.line < 1 || *earlier.line > 1e12) continue;
      std::optional<int64_t> moved = map.map(earlier.file, static_cast<int64_t>(*earlier.line));
      if (moved && static_cast<double>(*moved) == *finding.line) {
        keys.push_back(key);
        // Two current findings with the same key yield it once.
        already.insert(key);
        break;
      }
    }
  }
  return keys;
}

void after_completed_review(Database& db, const ReviewBasis& basis, int64_t review_id,
                            int64_t pr_id, const std::string& clone, int64_t pr_number) {
  if (!basis.head) return;
  // A commit that can't be recorded doesn't stop the ticks from being carried, since those depend
  // on the basis and the store alone.
  if (Status marked = mark_reviewed_commit(clone, pr_number, *basis.head); !marked)
    warn(review_id, "the reviewed commit was not recorded: " + marked.error());
  if (!basis.previous || !basis.previous_review_id) return;

  Result<std::vector<Finding>> earlier = findings_of_review(db, *basis.previous_review_id);
  Result<std::vector<std::string>> resolved_keys = db.get_resolved_findings(pr_id);
  Result<std::vector<Finding>> now = findings_of_review(db, review_id);
  if (!earlier || !resolved_keys || !now) {
    warn(review_id, "resolved marks not carried over: the store could not be read");
    return;
  }
  const std::set<std::string> resolved_set(resolved_keys->begin(), resolved_keys->end());
  std::vector<Finding> resolved;
  for (const Finding& finding : *earlier)
    if (resolved_set.count(finding_key(finding))) resolved.push_back(finding);
  // With nothing resolved or nothing reported there is no tick to carry, so git is not asked for a
  // diff.
  if (resolved.empty() || now->empty()) return;
  Result<LineMap> map = line_map_between(clone, *basis.previous, *basis.head);
  if (!map) {
    warn(review_id, "resolved marks not carried over: " + map.error());
    return;
  }
  // Each key is stored on its own: a failure is logged and the remaining keys are still tried. The
  // ticks under the old keys are left as they are.
  for (const std::string& key : carried_keys(resolved, *now, *map))
    if (Status set = db.set_finding_resolved(pr_id, key, true); !set)
      warn(review_id, "a resolved mark was not carried over: " + set.error());
}

}  // namespace ovelo
