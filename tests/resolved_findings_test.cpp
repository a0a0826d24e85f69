// A re-review is told which findings of the pull request's earlier answers the user resolved:
// which ones are found, how the prompt names them, and which runs get them.
#include "claude/resolved_findings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "platform/workers.h"
#include "claude/runner.h"
#include "poller/poller.h"
#include "settings/repo_policy.h"
#include "support/review_states.h"
#include "support/fake_claude.h"

namespace ovelo::testing {
namespace {

const char* const kParagraph =
    "The user marked these findings from your earlier review as resolved. Do not report them "
    "again unless the new changes bring them back:";

std::string block(const std::string& body) { return "```findings\n" + body + "\n```"; }

Finding finding(std::string title, std::string file, std::optional<double> line) {
  return {"HIGH", std::move(title), std::move(file), line, "D", std::nullopt};
}

std::vector<std::string> titles(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.title);
  return out;
}

class ResolvedFindingsTest : public ReviewWorld {
 protected:
  int64_t finished_review(int64_t pr_id) {
    int64_t id = db_->create_review(pr_id, std::nullopt).value();
    EXPECT_TRUE(set_review_status(*db_, id, "completed").ok());
    return id;
  }
  void say(int64_t review_id, const std::string& kind, const std::string& content) {
    ASSERT_TRUE(db_->add_review_message(review_id, kind, content).ok());
  }
  void resolve(const std::vector<std::string>& keys, bool resolved = true,
               std::optional<int64_t> pr = std::nullopt) {
    for (const std::string& key : keys)
      ASSERT_TRUE(db_->set_finding_resolved(pr.value_or(pr_id_), key, resolved).ok());
  }
  // Runs one review to its end and returns the prompt the reviewer was given.
  std::string prompt_of_run(const std::function<void()>& start) {
    const size_t calls = claude_calls().size();
    const size_t done = app_->events_named("review-done").size();
    start();
    EXPECT_TRUE(app_->wait_for("review-done", done + 1, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_for_workers(std::chrono::seconds(30)));
    const std::vector<FakeClaudeCall> all = claude_calls();
    if (all.size() != calls + 1) {
      ADD_FAILURE() << "reviewer calls: " << all.size() << ", expected " << calls + 1;
      return "";
    }
    return all.back().args.back();  // the prompt comes last, after "--"
  }
};

TEST_F(ResolvedFindingsTest, ListsTheResolvedFindingsOfThePullRequestsAnswersOnceInOrder) {
  const int64_t first = finished_review(pr_id_);
  say(first, "thinking", block("HIGH\nIn thought\nt.c:1\nD"));
  say(first, "text",
      "### Findings\n\n" + block("HIGH\nLeak\nx.c:5\nD\n---\nLOW\nStyle\ny.c:2\nD\n---\n"
                                 "MEDIUM\nNo line\nz.c\nD"));
  say(first, "tool_result", block("HIGH\nIn a tool result\nr.c:1\nD"));
  const int64_t second = finished_review(pr_id_);
  say(second, "user", block("HIGH\nAsked about\nu.c:1\nD"));
  say(second, "text",
      block("MEDIUM\nNo line\nz.c\nAgain\n---\nLOW\nLeak\nx.c:5\nReworded\n---\n"
            "LOW\nLine zero\nw.c:0\nD"));
  // An answer cut off inside its block: the interface lists what was written, so does this.
  say(second, "text", "Partial\n```findings\nLOW\nCut off\no.c:1\nD\n---\nHIGH\nUnfinished");
  const int64_t other_pr =
      db_->upsert_pull_request(repo_.id, 43, "Other", "u", std::nullopt).value().id;
  say(finished_review(other_pr), "text", block("HIGH\nElsewhere\ne.c:1\nD"));

  EXPECT_TRUE(resolved_findings_of_pr(*db_, pr_id_).value().empty());  // nothing resolved yet

  resolve({"Leak::x.c::5", "No line::z.c::", "Line zero::w.c::0", "Cut off::o.c::1",
           "In thought::t.c::1", "In a tool result::r.c::1", "Asked about::u.c::1",
           "Elsewhere::e.c::1", "Never reported::n.c::1"});
  Result<std::vector<Finding>> found = resolved_findings_of_pr(*db_, pr_id_);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(titles(*found), (std::vector<std::string>{"Leak", "No line", "Line zero", "Cut off"}));
  // Each as it was first written.
  EXPECT_EQ(found->at(0), (Finding{"HIGH", "Leak", "x.c", 5, "D", std::nullopt}));
  EXPECT_EQ(found->at(1), (Finding{"MEDIUM", "No line", "z.c", std::nullopt, "D", std::nullopt}));
  // A tick belongs to its pull request: the same key resolved in this one ticks nothing there.
  EXPECT_TRUE(resolved_findings_of_pr(*db_, other_pr).value().empty());
  resolve({"Elsewhere::e.c::1"}, true, other_pr);
  EXPECT_EQ(titles(resolved_findings_of_pr(*db_, other_pr).value()),
            std::vector<std::string>{"Elsewhere"});

  // Only a re-review (a run with a session) is given them.
  EXPECT_EQ(resolved_findings_for_run(*db_, first, pr_id_, std::string("s")), *found);
  EXPECT_TRUE(resolved_findings_for_run(*db_, first, pr_id_, std::nullopt).empty());
}

TEST_F(ResolvedFindingsTest, TheReReviewPromptNamesThemInAParagraphBeforeTheAnswerFormat) {
  const std::string re_review = re_review_prompt(42, "acme/tools");
  const std::string first = first_review_prompt(42, "acme/tools");
  const std::string format = kAnswerFormat;
  struct Case {
    const char* name;
    std::optional<std::string> session;
    std::vector<Finding> resolved;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"re-review with resolved findings",
       "sess",
       {finding("Leak", "src/x.c", 5), finding("No line", "z.c", std::nullopt),
        finding("Line zero", "w.c", 0), finding("Nowhere", "", std::nullopt),
        finding("Far", "f.c", 12345678901234567890.0)},
       re_review + "\n\n" + kParagraph +
           "\n- Leak (src/x.c:5)\n- No line (z.c)\n- Line zero (w.c)\n- Nowhere\n"
           "- Far (f.c:12345678901234567168)\n\n" +
           format},
      {"re-review with nothing resolved", "sess", {}, re_review + "\n\n" + format},
      {"first review", std::nullopt, {finding("Leak", "src/x.c", 5)}, first + "\n\n" + format},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_review_prompt(42, "acme/tools", c.session, {}, c.resolved), c.prompt);
  }
}

TEST_F(ResolvedFindingsTest, OnlyTheUsersReReviewOfAPullRequestWithASessionIsToldWhatIsResolved) {
  // A policy that adds nothing to the prompt, so that each prompt below is written out whole.
  ASSERT_TRUE(write_repo_policy(*db_, repo_.id, {{"ignore_paths", Json::array()}}).ok());
  const int64_t earlier = finished_review(pr_id_);
  say(earlier, "text",
      "### Summary\n\nThree problems.\n\n### Findings\n\n" +
          block("HIGH\nUnchecked size\nsrc/parser.c:3\nD\n---\nLOW\nVague name\nsrc/main.c\nD\n"
                "---\nMEDIUM\nStill open\nsrc/main.c:41\nD"));
  // The second is reported by the fake reviewer, in the answer of the first run below.
  const std::vector<std::string> keys = {"Unchecked size::src/parser.c::3",
                                         "Out-of-bounds read in parse_header::src/parser.c::12",
                                         "Vague name::src/main.c::"};
  resolve(keys);
  const std::string told = re_review_prompt(42, "acme/tools") + "\n\n" + kParagraph +
                           "\n- Unchecked size (src/parser.c:3)\n- Vague name (src/main.c)"
                           "\n- Out-of-bounds read in parse_header (src/parser.c:12)\n\n" +
                           kAnswerFormat;
  const std::string fresh = first_review_prompt(42, "acme/tools") + "\n\n" + kAnswerFormat;
  auto requested = [&] { ASSERT_TRUE(request_review(app_, db_, pr_id_, std::nullopt).ok()); };
  auto automatic = [&] { start_review_for_pr(app_, db_, pr_id_); };

  // No session yet: the user's review starts the conversation (the fake reviewer's answer
  // reports an out-of-bounds read in src/parser.c:12).
  EXPECT_EQ(prompt_of_run(requested), fresh);

  ASSERT_TRUE(db_->set_pr_session_id(pr_id_, "sess-1").ok());
  EXPECT_EQ(prompt_of_run(requested), told);
  // An automatic review starts a fresh conversation, which has no earlier review.
  EXPECT_EQ(prompt_of_run(automatic), fresh);

  // The marks are read when the re-review starts: once none is left, no paragraph.
  ASSERT_TRUE(db_->set_pr_session_id(pr_id_, "sess-1").ok());
  resolve(keys, false);
  EXPECT_EQ(prompt_of_run(requested), re_review_prompt(42, "acme/tools") + "\n\n" + kAnswerFormat);
}

TEST_F(ResolvedFindingsTest, KeysOfOlderBuildsMoveToEveryPullRequestThatHoldsTheirFinding) {
  const int64_t other_pr =
      db_->upsert_pull_request(repo_.id, 43, "Other", "u", std::nullopt).value().id;
  const int64_t third_pr =
      db_->upsert_pull_request(repo_.id, 44, "Third", "u", std::nullopt).value().id;
  say(finished_review(pr_id_), "text", block("HIGH\nLeak\nx.c:5\nD\n---\nLOW\nStyle\ny.c:2\nD"));
  say(finished_review(other_pr), "text", block("HIGH\nLeak\nx.c:5\nAgain"));
  say(finished_review(third_pr), "thinking", block("LOW\nStyle\ny.c:2\nOnly thought"));
  // An older build's store: one global list of keys.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("data.db").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "INSERT INTO resolved_findings (finding_key) VALUES ('Leak::x.c::5'), "
                         "('Style::y.c::2'), ('Nowhere::n.c::1')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  ASSERT_EQ(move_legacy_resolved_findings(*db_).value(), 3u);
  auto keys_of = [&](int64_t pr) {
    std::vector<std::string> keys = db_->get_resolved_findings(pr).value();
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  EXPECT_EQ(keys_of(pr_id_), (std::vector<std::string>{"Leak::x.c::5", "Style::y.c::2"}));
  EXPECT_EQ(keys_of(other_pr), std::vector<std::string>{"Leak::x.c::5"});
  EXPECT_TRUE(keys_of(third_pr).empty());  // a finding only thought of is not listed
  EXPECT_TRUE(db_->legacy_resolved_findings().value().empty());
  EXPECT_EQ(move_legacy_resolved_findings(*db_).value(), 0u);  // done once
}

}  // namespace
}  // namespace ovelo::testing
