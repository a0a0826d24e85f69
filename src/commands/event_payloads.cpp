/*
 * Pairs the name of each event with the shape of its JSON payload, in one list built on first use.
 * Small helpers make the fields and the empty payload, and the shapes are composed from those in
 * base/shape.h. Nothing here sends an event, so a change to what an emitter sends has to be
 * repeated in its entry.
 */
#include "commands/event_payloads.h"

#include "base/events.h"
#include "db/records.h"

namespace ovelo {

namespace {

// Makes a field that is not marked as one that may be absent. Such a field is written out in full
// with true instead, as `id` of StreamEvent is. A field that is sent but may hold null is a
// different case and wraps its shape in nullable, as `error_status` does.
FieldShape member(std::string name, ShapePtr shape, std::string doc = "") {
  return {std::move(name), std::move(shape), false, std::move(doc)};
}

// A payload with nothing in it: the event itself is the news.
ShapePtr nothing() { return record_shape("", {}); }

}  // namespace

// The reference stays valid for the rest of the run, since the list is a local static that is
// filled on the first call and const from then on.
const std::vector<EventDeclaration>& event_declarations() {
  // Names come from the constants in base/events.h rather than from text typed here, so a renamed
  // event needs no change in its entry, except where the description quotes the name.
  static const std::vector<EventDeclaration> events = {
      {kReviewStream,
       record_shape("StreamEvent",
                    {member("review_id", integer_shape()),
                     {"id", integer_shape(), true, "The stored message's id; absent when storing it failed."},
                     member("msg_type", message_type_shape()), member("content", text_shape())},
                    "Payload of \"review-stream\": one message of a running review or "
                    "follow-up.")},
      {kReviewDone,
       record_shape("ReviewDone",
                    {member("review_id", integer_shape()),
                     member("review", nullable(shape_of<Review>()),
                            "The record as it ended (as it stands, after a follow-up); null "
                            "when it could not be read."),
                     member("followup", boolean_shape())},
                    "Payload of \"review-done\": a review reached its end, or a follow-up to "
                    "it did.")},
      {kReviewError, record_shape("", {member("message", text_shape())})},
      {kNavigateToPr, record_shape("", {member("pr_id", integer_shape())})},
      {kPrNotListed,
       record_shape("", {member("url", text_shape()), member("message", text_shape())})},
      {kPullRequestsChanged, nothing()},
      {kReposChanged, nothing()},
      {kRepoPollFailed,
       record_shape("RepoPollFailed",
                    {member("repo_id", integer_shape()), member("github_repo", text_shape()),
                     member("message", text_shape())},
                    "Payload of \"repo-poll-failed\": a repository's first failed poll after a "
                    "success (or start).")},
      {kReviewRetry,
       record_shape("RetryEvent",
                    {member("review_id", integer_shape()), member("attempt", integer_shape()),
                     member("max_retries", integer_shape()),
                     member("retry_delay_ms", integer_shape()),
                     member("error_status", nullable(integer_shape())),
                     member("error", text_shape())},
                    "Payload of \"review-retry\": the API refused a request and the reviewer "
                    "waits to try again.")},
      {kReviewEnded,
       record_shape(
           "ReviewEnded",
           {member("review_id", integer_shape()), member("pr_id", integer_shape()),
            member("pr_number", integer_shape()),
            member("status", choice_shape("", {"completed", "failed"})),
            member("high", integer_shape()), member("medium", integer_shape()),
            member("low", integer_shape()),
            member("title", text_shape(), "The notification's text, made by the core."),
            member("body", text_shape()),
            member("notify", boolean_shape(), "Whether the user wants a notification.")},
           "Payload of \"review-ended\": a review's own run completed or failed.")},
  };
  return events;
}

}  // namespace ovelo
