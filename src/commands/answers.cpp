/*
 * Describes the JSON of command answers in two ways: records tied to struct members where a struct
 * exists, and shapes listed member by member where a body builds the JSON itself. Each function
 * builds its description on the first call, in a local static, and returns a reference to that one
 * instance afterwards. Descriptions from lower layers are reused through fields_of and shape_of,
 * so their fields are not listed again here.
 */
#include "commands/answers.h"

#include "db/upkeep_records.h"

namespace ovelo {

namespace {

FieldShape member(std::string name, ShapePtr shape, std::string doc = "") {
  return {std::move(name), std::move(shape), false, std::move(doc)};
}

}  // namespace

// The record is called "Repo" on the wire, not WatchedRepo. The repository goes in through
// fields_of without a key of its own, unlike the two fields after it. The unnamed pointer only
// selects the overload and is not read.
const Record<WatchedRepo>& record_of(const WatchedRepo*) {
  static const Record<WatchedRepo> record(
      "Repo", "A watched repository and how its polls fare.", fields_of(&WatchedRepo::repo),
      field("poll_error", &WatchedRepo::poll_error)
          .doc("Why the repository's last poll failed (gh's words); null after a poll that "
               "succeeded."),
      field("polls_resume_at", &WatchedRepo::polls_resume_at)
          .doc("While GitHub's rate limit holds: when the repository is polled again (Unix "
               "seconds)."));
  return record;
}

const Record<ReviewExport>& record_of(const ReviewExport*) {
  static const Record<ReviewExport> record("ReviewExport", "A review as a Markdown file.",
                                           field("file_name", &ReviewExport::file_name),
                                           field("markdown", &ReviewExport::markdown));
  return record;
}

// Only the two limits and the message may be null; the other members need a value in every answer.
const ShapePtr& spending_limit_shape() {
  static const ShapePtr shape = record_shape(
      "SpendingLimit",
      {member("daily_limit_usd", nullable(number_shape()), "Null: no limit."),
       member("review_limit_usd", nullable(number_shape())),
       member("spent_today_usd", number_shape()),
       member("reached", boolean_shape(),
              "Today's spending has reached the daily limit: automatic reviews wait."),
       member("waiting", integer_shape(), "Automatic reviews waiting for the limit."),
       member("message", nullable(text_shape()),
              "\"Daily limit reached — $5.00 of $5.00; reviews resume tomorrow or when you "
              "raise it\".")},
      "The spending limits and where today stands against the daily one.");
  return shape;
}

const ShapePtr& reviewer_confinement_shape() {
  static const ShapePtr shape = record_shape(
      "ReviewerConfinement",
      {member("level", confinement_level_shape()), member("abi", integer_shape()),
       member("missing", list_of(text_shape()),
              "The rules this kernel cannot enforce: \"file rules\", \"network rules\", …"),
       member("text", text_shape(), "What Settings shows, as the core words it.")},
      "How far the system confines the reviewer on this machine (Landlock).");
  return shape;
}

const ShapePtr& file_lines_shape() {
  static const ShapePtr shape = record_shape(
      "FileLines", {member("first", integer_shape()), member("lines", list_of(text_shape()))});
  return shape;
}

const ShapePtr& free_space_shape() {
  static const ShapePtr shape = [] {
    // A copy, so that the two members added below do not end up in PruneOutcome's own shape. Its
    // fields sit at the top level of the answer, while the store's figures are nested under
    // "storage".
    std::vector<FieldShape> fields = shape_of<PruneOutcome>()->fields;
    fields.push_back(member("freed_bytes", integer_shape()));
    fields.push_back(member("storage", shape_of<StoreFigures>()));
    return record_shape("FreeSpaceResult", std::move(fields),
                        "What \"Free space now\" removed, and the store after it.");
  }();
  return shape;
}

const ShapePtr& post_context_shape() {
  static const ShapePtr shape = record_shape(
      "PostContext",
      {member("commit_id", text_shape(),
              "The commit the review was made for: the comments' lines are in it."),
       member("head_moved", boolean_shape(),
              "The pull request's head has moved on since the review."),
       member("commentable", map_of(list_of(tuple_of({integer_shape(), integer_shape()}))),
              "Per changed file, the new side's lines a comment can be made on (inclusive "
              "ranges)."),
       member("posted", shape_of<std::vector<PostedFinding>>())},
      "What a post of a review's findings would go against.");
  return shape;
}

// The text given for `inline` covers `in_body` too: three comments on lines and two findings in
// the review's text give inline 3 and in_body 2.
const ShapePtr& post_result_shape() {
  static const ShapePtr shape = record_shape(
      "PostResult",
      {member("html_url", text_shape()),
       member("inline", integer_shape(),
              "Comments made on their lines, and findings put into the review's text."),
       member("in_body", integer_shape()),
       member("noted", boolean_shape(),
              "Whether the store kept which findings went out (the post itself succeeded).")});
  return shape;
}

// Describes an argument the interface sends, not an answer.
const ShapePtr& post_comments_shape() {
  static const ShapePtr shape = list_of(record_shape(
      "PostComment",
      {member("findingKey", text_shape()), member("path", text_shape()),
       member("line", nullable(integer_shape())), member("body", text_shape())},
      "One finding as the user wants it posted; without a line it goes into the review's text."));
  return shape;
}

}  // namespace ovelo
