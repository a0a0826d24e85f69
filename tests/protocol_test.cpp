// The protocol's declaration: what a shape accepts, and that every event the core emits sends
// the payload it declares to the interface.
#include <gtest/gtest.h>

#include <set>

#include "base/events.h"
#include "base/shape.h"
#include "commands/event_payloads.h"
#include "db/records.h"
#include "support/declared_shapes.h"
#include "support/recording_app.h"

namespace ovelo::testing {
namespace {

TEST(ShapeTest, AValueFitsOnlyItsDeclaredShape) {
  const ShapePtr record = record_shape(
      "Thing", {{"id", integer_shape(), false, ""},
                {"state", choice_shape("State", {"on", "off"}), false, ""},
                {"note", nullable(text_shape()), false, ""},
                {"ranges", map_of(list_of(tuple_of({integer_shape(), integer_shape()}))), false, ""},
                {"extra", number_shape(), true, ""}});
  const Json fits = R"({"id": 1, "state": "on", "note": null, "ranges": {"a.c": [[1, 3]]}})"_json;
  struct Case {
    const char* change;  // merged into the value that fits
    std::optional<std::string> mismatch;
  };
  const std::vector<Case> cases = {
      {"{}", std::nullopt},
      {R"({"extra": 2.5})", std::nullopt},
      {R"({"note": "text"})", std::nullopt},
      {R"({"id": 1.5})", "id: expected a whole number, got 1.5"},
      {R"({"id": "1"})", "id: expected a whole number, got \"1\""},
      {R"({"state": "maybe"})", "state: expected one of \"on\" \"off\", got \"maybe\""},
      {R"({"note": 3})", "note: expected a text or null, got 3"},
      {R"({"ranges": {"a.c": [[1]]}})", "ranges[\"a.c\"][0]: expected a list of 2, got [1]"},
      {R"({"ranges": {"a.c": [[1, "3"]]}})",
       "ranges[\"a.c\"][0][1]: expected a whole number, got \"3\""},
      {R"({"surprise": true})", "unexpected member `surprise` in Thing"},
  };
  for (const Case& c : cases) {
    Json value = fits;
    value.merge_patch(Json::parse(c.change));
    EXPECT_EQ(shape_mismatch(*record, value), c.mismatch) << c.change;
  }
  Json without_id = fits;
  without_id.erase("id");
  EXPECT_EQ(shape_mismatch(*record, without_id), "Thing lacks `id`");
  EXPECT_EQ(shape_mismatch(*list_of(record), Json::array({fits, 5})),
            "[1]: expected an object Thing, got 5");
}

// A record's JSON is made from its declaration: what the store keeps in one form (the refused
// calls, as JSON text) travels in the declared one, and nothing the declaration leaves out goes.
TEST(ShapeTest, ARecordIsSentAsDeclared) {
  Review review;
  review.id = 7;
  review.status = "failed";
  review.requested = true;
  review.refused_calls = R"(["Bash: rm -rf /"])";
  review.error = "Stopped";
  const Json sent = to_json(review);
  EXPECT_EQ(shape_mismatch(*shape_of<Review>(), sent), std::nullopt);
  EXPECT_EQ(sent["refused_calls"], Json::array({"Bash: rm -rf /"}));
  EXPECT_FALSE(sent.contains("requested"));
  review.refused_calls = "not a list";
  EXPECT_EQ(to_json(review)["refused_calls"], Json::array());
}

// Every event the core emits carries the payload it declares, and every declared event is one
// the core emits.
TEST(EventPayloadsTest, EachEmitterSendsItsDeclaredPayload) {
  RecordingApp app;
  Review review;
  review.id = 3;
  review.status = "completed";
  emit_review_stream(app, 3, "text", "Hello", 11);
  emit_review_stream(app, 3, "thinking", "Hmm");  // not stored: no id
  emit_review_done(app, 3, to_json(review));
  emit_review_done(app, 3, nullptr, /*followup=*/true);
  emit_review_error(app, "Review failed");
  emit_navigate_to_pr(app, 4);
  emit_pr_not_listed(app, "https://github.com/a/b/pull/1", "Not watched");
  emit_pull_requests_changed(app);
  emit_repos_changed(app);
  emit_repo_poll_failed(app, 1, "a/b", "gh: not logged in");
  emit_review_retry(app, 3, RetryNotice{1, 10, 500, 529, "Overloaded"});
  emit_review_retry(app, 3, RetryNotice{2, 10, 1000, std::nullopt, "Connection reset"});
  emit_review_ended(app, ReviewEnded{3, 4, 42, "completed", 1, 0, 2, "Review done", "acme#42",
                                     true});

  std::set<std::string> emitted;
  for (const RecordedEvent& event : app.events()) {
    emitted.insert(event.name);
    EXPECT_EQ(payload_mismatch(event.name, event.payload), std::nullopt);
  }
  std::set<std::string> declared;
  for (const EventDeclaration& event : event_declarations()) declared.insert(event.name);
  EXPECT_EQ(emitted, declared);
}

}  // namespace
}  // namespace ovelo::testing
