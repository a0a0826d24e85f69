// The wire forms of the store's records: each member the interface receives, in the order it is
// sent, with the shape the interface's TypeScript is generated from.
#include "db/records.h"

namespace ovelo {

// Each function here builds its declaration in a function-local static, so it is made once, on the
// first call, and later calls return a reference to the same object. The choice shapes name the
// texts a string member may carry, and the record_of functions attach them to members whose C++
// type is a plain string. The strings must match what the store holds, letter for letter, since
// nothing here translates them.
const ShapePtr& review_status_shape() {
  static const ShapePtr shape = choice_shape(
      "ReviewStatus", {"queued", "in_progress", "completed", "failed", "cancelled"});
  return shape;
}

const ShapePtr& message_type_shape() {
  static const ShapePtr shape =
      choice_shape("MessageType", {"text", "thinking", "tool_use", "tool_result", "user"});
  return shape;
}

// These texts contain spaces and travel exactly as Review::confinement holds them. A missing level
// is not a choice of its own: the Review record wraps this shape in nullable.
const ShapePtr& confinement_level_shape() {
  static const ShapePtr shape =
      choice_shape("ConfinementLevel", {"confined", "partly confined", "not confined"},
                   "How far the system confines the reviewer (Landlock).");
  return shape;
}

namespace {

// Local to this file, as only the PullRequest record uses it. There it is nullable, because a head
// that was not skipped has no reason.
const ShapePtr& skip_reason_shape() {
  static const ShapePtr shape = choice_shape(
      "SkipReason", {"manual", "draft", "bot", "title"},
      "\"manual\": the repository is reviewed on request; \"title\": the title asks for no "
      "review.");
  return shape;
}

// The refused calls are stored as a JSON list and travel as one; a stored value that is not a
// list travels as an empty one.
Json refused_calls_json(const Review& review) {
  // A review without a stored list goes straight to the empty array below. refused_list stores
  // null when a run was refused nothing, so that review sends refused_tool_calls 0 and
  // refused_calls []. Before any figures are recorded the list is [] as well, and only the number,
  // still null, tells the two apart.
  if (review.refused_calls) {
    // The false turns parse exceptions off: broken text gives a discarded value, which is not an
    // array, instead of throwing while a review is being sent.
    Json parsed = Json::parse(*review.refused_calls, nullptr, false);
    // Only the outer kind is checked. A stored {"a":1} parses but falls through to [], while the
    // elements of a real list pass unchecked; they are texts because refused_list writes them from
    // strings.
    if (parsed.is_array()) return parsed;
  }
  return Json::array();
}

}  // namespace

// The pointer is unnamed and never read: its type alone selects the overload, so a null pointer
// will do. The same holds for the other record_of functions.
const Record<Repo>& record_of(const Repo*) {
  static const Record<Repo> record("StoredRepo", "A watched repository as the store keeps it.",
                                   field("id", &Repo::id),
                                   field("local_path", &Repo::local_path),
                                   field("github_repo", &Repo::github_repo));
  return record;
}

// Members that are optional in the struct can be null on the wire. The two with a choice shape
// need an explicit nullable, since the shape passed to field lists only the texts.
const Record<PullRequest>& record_of(const PullRequest*) {
  static const Record<PullRequest> record(
      "PullRequest", "", field("id", &PullRequest::id), field("repo_id", &PullRequest::repo_id),
      field("pr_number", &PullRequest::pr_number), field("pr_title", &PullRequest::pr_title),
      field("pr_url", &PullRequest::pr_url),
      field("author_handle", &PullRequest::author_handle),
      field("session_id", &PullRequest::session_id), field("head_sha", &PullRequest::head_sha),
      field("ignored", &PullRequest::ignored), field("closed", &PullRequest::closed),
      field("skipped", &PullRequest::skipped, nullable(skip_reason_shape()))
          .doc("Why the poller left the current head to the user; null when it reviewed it."),
      field("github_repo", &PullRequest::github_repo),
      field("latest_review_status", &PullRequest::latest_review_status,
            nullable(review_status_shape()))
          .doc("Status of the pull request's latest review; null when it has none (or the "
               "query does not compute it)."),
      field("latest_review_id", &PullRequest::latest_review_id));
  return record;
}

// Review::requested has no entry here, so it stays inside the core. refused_calls is computed
// rather than a plain field because the struct holds it as JSON text, which would otherwise travel
// as a string instead of a list.
const Record<Review>& record_of(const Review*) {
  static const Record<Review> record(
      "Review", "", field("id", &Review::id), field("pr_id", &Review::pr_id),
      field("model", &Review::model), field("status", &Review::status, review_status_shape()),
      field("created_at", &Review::created_at), field("completed_at", &Review::completed_at),
      field("checkout", &Review::checkout,
            nullable(choice_shape("", {"worktree", "clone"})))
          .doc("Where the reviewer ran: an isolated checkout of the pull request, or the user's "
               "clone."),
      field("head_sha", &Review::head_sha).doc("The pull request's head the review was made for."),
      field("model_used", &Review::model_used)
          .doc("What the reviewer's runs reported; null before the first run ended and for "
               "reviews of older builds. The model that ran (its full name), the review run's "
               "length and turns."),
      field("duration_ms", &Review::duration_ms), field("num_turns", &Review::num_turns),
      field("input_tokens", &Review::input_tokens)
          .doc("Tokens and cost of the review and its follow-ups together."),
      field("output_tokens", &Review::output_tokens), field("cost_usd", &Review::cost_usd),
      field("refused_tool_calls", &Review::refused_tool_calls)
          .doc("Tool calls the reviewer was refused: their number, and what each asked for."),
      computed<Review>("refused_calls", list_of(text_shape()), refused_calls_json),
      field("error", &Review::error).doc("Why a failed review stopped, as the user reads it."),
      field("session_id", &Review::session_id)
          .doc("The reviewer's conversation the review ran in; its follow-ups resume it."),
      field("confinement", &Review::confinement, nullable(confinement_level_shape()))
          .doc("How far the system confined its reviewer."),
      field("since_sha", &Review::since_sha)
          .doc("The commit an incremental review read the change from; null for a whole "
               "review."));
  return record;
}

const Record<ReviewMessage>& record_of(const ReviewMessage*) {
  static const Record<ReviewMessage> record(
      "ReviewMessage", "", field("id", &ReviewMessage::id),
      field("review_id", &ReviewMessage::review_id),
      field("msg_type", &ReviewMessage::msg_type, message_type_shape()),
      field("content", &ReviewMessage::content), field("created_at", &ReviewMessage::created_at));
  return record;
}

const Record<MessagePage>& record_of(const MessagePage*) {
  static const Record<MessagePage> record(
      "MessagePage", "Messages of a review, oldest first, and whether the review has older ones.",
      field("messages", &MessagePage::messages), field("has_older", &MessagePage::has_older));
  return record;
}

// These are the two columns list_posted_findings reads. The posting time is not sent; it shows
// only in the order of the list.
const Record<PostedFinding>& record_of(const PostedFinding*) {
  static const Record<PostedFinding> record(
      "PostedFinding", "A finding the user posted to GitHub, and the review it went out in.",
      field("finding_key", &PostedFinding::finding_key),
      field("html_url", &PostedFinding::html_url));
  return record;
}

// None of these can be null: read_figures turns a NULL sum into 0, so a span whose costs are
// unknown looks the same as one that cost nothing.
const Record<SpendingFigures>& record_of(const SpendingFigures*) {
  static const Record<SpendingFigures> record(
      "SpendingFigures", "Cost and tokens over a span of time, or of one repository.",
      field("cost_usd", &SpendingFigures::cost_usd),
      field("input_tokens", &SpendingFigures::input_tokens),
      field("output_tokens", &SpendingFigures::output_tokens),
      field("reviews", &SpendingFigures::reviews));
  return record;
}

// The averages stay optional, unlike the sums, because SQL's AVG over no values is NULL and 0
// would read as a free review. AVG also skips reviews without a cost: 0.20, NULL and 0.40 average
// 0.30.
const Record<RepoSpending>& record_of(const RepoSpending*) {
  static const Record<RepoSpending> record(
      "RepoSpending", "One repository's figures over the last 30 days.",
      fields_of(&RepoSpending::figures), field("github_repo", &RepoSpending::github_repo),
      field("whole_average_usd", &RepoSpending::whole_average_usd)
          .doc("The average cost of its completed whole reviews; null when there were none."),
      field("incremental_average_usd", &RepoSpending::incremental_average_usd)
          .doc("The average cost of its completed incremental reviews; null when there were "
               "none."));
  return record;
}

// spending() adds each repository's figures into last_30_days, so the total and the list agree:
// repositories at 3.00 and 1.50 give 4.50. It places a review by created_at, whereas spent_today
// goes by the completion time when there is one, so today's cost here can differ from that sum.
const Record<Spending>& record_of(const Spending*) {
  static const Record<Spending> record(
      "Spending", "", field("today", &Spending::today),
      field("last_7_days", &Spending::last_7_days),
      field("last_30_days", &Spending::last_30_days),
      field("repos", &Spending::repos).doc("The last 30 days, per repository, the costliest first."));
  return record;
}

}  // namespace ovelo
