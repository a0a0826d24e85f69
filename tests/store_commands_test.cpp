// The store's commands through the dispatcher: the figures, freeing space, a backup, and a
// review exported as Markdown with hostile text kept as text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "commands/dispatcher.h"
#include "commands/review_export.h"
#include "support/fake_claude.h"
#include "support/fixtures.h"
#include "support/review_states.h"

namespace ovelo::testing {
namespace {

// Runs commands by name, as a caller of the dispatcher would, against the app and store of
// ReviewWorld. Base members are built before dispatcher_, so its context can use them.
class StoreCommandsTest : public ReviewWorld {
 protected:
  CommandOutcome call(const std::string& name, const Json& args = Json::object()) {
    return dispatcher_.call(name, args);
  }
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto outcome = call(name, args);
    EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error();
    // A failed command has already been reported above; the null value lets the test go on without
    // touching the missing result.
    return outcome ? outcome.value() : Json();
  }
  Dispatcher dispatcher_{CommandContext{app_, db_}};
};

TEST_F(StoreCommandsTest, StorageFreeSpaceAndBackup) {
  const int64_t review = db_->create_review(pr_id_, "opus").value();
  ASSERT_TRUE(set_review_status(*db_, review, "completed").ok());
  // The number of messages comes back in the figures before and after the clean-up.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(db_->add_review_message(review, "text", "m").ok());

  Json storage = ok("get_storage");
  EXPECT_EQ(storage["reviews"], 1);
  EXPECT_EQ(storage["messages"], 20);
  EXPECT_EQ(storage["oldest_review"], db_->get_review(review).value()->created_at);
  EXPECT_GT(storage["size_bytes"].get<int64_t>(), 0);
  EXPECT_EQ(storage["store_path"], dir_.file("data.db"));

  // The pull request closed long ago: with the default of 180 days its conversation goes.
  ASSERT_TRUE(db_->set_pr_closed(pr_id_, true).ok());
  {
    // The date is set straight in the file, on a second connection, to make the pull request look
    // closed for years.
    sqlite3* raw = nullptr;
    sqlite3_open(dir_.file("data.db").c_str(), &raw);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE pull_requests SET inactive_since = '2001-01-01'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  // The first two figures say what was cleaned: one review and its 20 messages. The review itself
  // stays, so the storage still counts it, but with no conversation left oldest_review is null.
  Json freed = ok("free_space_now");
  EXPECT_EQ(freed["reviews"], 1);
  EXPECT_EQ(freed["messages"], 20);
  EXPECT_EQ(freed["storage"]["messages"], 0);
  EXPECT_EQ(freed["storage"]["reviews"], 1);
  EXPECT_EQ(freed["storage"]["oldest_review"], nullptr);

  const std::string file = dir_.file("copy.db");
  EXPECT_EQ(ok("backup_store", {{"path", file}, {"overwrite", false}}), file);
  EXPECT_TRUE(std::filesystem::exists(file));
  // The first case names the copy just made. The second is refused for its relative path although
  // overwriting is allowed.
  struct Case {
    Json args;
    ErrorKind kind;
    std::string error;
  } cases[] = {
      {{{"path", file}, {"overwrite", false}}, ErrorKind::InvalidArgument, file + " already exists"},
      {{{"path", "copy.db"}, {"overwrite", true}},
       ErrorKind::InvalidArgument,
       "The backup needs a full path, starting with /"},
  };
  for (const Case& c : cases) {
    auto outcome = call("backup_store", c.args);
    ASSERT_FALSE(outcome.ok()) << c.args;
    EXPECT_EQ(outcome.error_kind(), c.kind);
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_EQ(ok("backup_store", {{"path", file}, {"overwrite", true}}), file);
}

TEST_F(StoreCommandsTest, ExportWritesTheReviewAsMarkdownWithMarksAndFigures) {
  ASSERT_TRUE(db_->set_pr_head_sha(pr_id_, "0123abc").ok());
  const int64_t review = db_->create_review(pr_id_, "opus").value();
  ASSERT_TRUE(set_review_status(*db_, review, "completed").ok());
  // Chosen so that the formatting shows: 130000 ms becomes 2 min 10 s, and the token counts get
  // thousands separators.
  RunFigures figures;
  figures.model_used = "claude-opus-4";
  figures.duration_ms = 130000;
  figures.num_turns = 12;
  figures.input_tokens = 120000;
  figures.output_tokens = 4000;
  figures.session_cost_usd = 0.42;
  ASSERT_TRUE(db_->record_run_figures(review, figures, false).ok());
  // The findings block holds severity, title, place and text for each finding, with --- between
  // them. The export takes the block out of the answer and writes it as a checklist at the end.
  const std::string answer =
      "The change is fine.\n\n<script>alert('x')</script> and `<kbd>` stay as they are.\n\n"
      "```cpp\nif (a < b && c) {}\n```\n\n"
      "```findings\nHIGH\nUnchecked <b>size</b>\nsrc/a.cc:12\nThe size is read first.\n---\n"
      "LOW\nTypo\nREADME.md\nA typo.\n```\n";
  // Neither this message nor the tool call below may appear in the export; the exact comparison
  // would show them.
  ASSERT_TRUE(db_->add_review_message(review, "thinking", "secret reasoning").ok());
  ASSERT_TRUE(db_->add_review_message(review, "tool_use", "{\"name\":\"Read\"}").ok());
  ASSERT_TRUE(db_->add_review_message(review, "text", answer).ok());
  ASSERT_TRUE(db_->add_review_message(review, "user", "Why <img src=x onerror=y>?").ok());
  // The fence is left open on purpose. The export has to close it, or the Findings heading after
  // it would become part of the code.
  ASSERT_TRUE(db_->add_review_message(review, "text", "Because.\n```\nunclosed <b>").ok());
  // A finding is identified by title, path and line joined with ::, and the last part is empty
  // when it names no line, as for README.md.
  ASSERT_TRUE(db_->set_finding_resolved(pr_id_, "Typo::README.md::", true).ok());
  ASSERT_TRUE(db_->mark_findings_posted(pr_id_, {"Unchecked <b>size</b>::src/a.cc::12"},
                                        "https://github.com/acme/tools/pull/42#r-1")
                  .ok());

  Json exported = ok("export_review", {{"reviewId", review}});
  EXPECT_EQ(exported["file_name"], "acme-tools-pr-42-review-" + std::to_string(review) + ".md");
  // Outside code only < is replaced, which is enough to stop a tag; > stays as it is. Inside code
  // spans and fences nothing changes, since a reader would see &lt; there literally. A resolved
  // finding gets a ticked box, while a posted one stays open and carries its link.
  const std::string expected =
      "# Review of acme/tools #42: Fix build\n"
      "\n"
      "- Pull request: <https://github.com/acme/tools/pull/42>\n"
      "- Author: octocat\n"
      "- Reviewed commit: ` 0123abc `\n"
      "- Review " + std::to_string(review) + ", completed, started " +
      db_->get_review(review).value()->created_at + " UTC\n"
      "- Figures: claude-opus-4 · 2 min 10 s · 12 turns · 120,000 tokens in, 4,000 out · $0.42\n"
      "\n"
      "## Answer\n"
      "\n"
      "The change is fine.\n"
      "\n"
      "&lt;script>alert('x')&lt;/script> and `<kbd>` stay as they are.\n"
      "\n"
      "```cpp\n"
      "if (a < b && c) {}\n"
      "```\n"
      "\n"
      "## Follow-up question\n"
      "\n"
      "> Why &lt;img src=x onerror=y>?\n"
      "\n"
      "## Answer 2\n"
      "\n"
      "Because.\n"
      "```\n"
      "unclosed <b>\n"
      "```\n"
      "\n"
      "## Findings\n"
      "\n"
      "- [ ] **HIGH** Unchecked &lt;b>size&lt;/b> (` src/a.cc:12 `) — posted to GitHub: "
      "<https://github.com/acme/tools/pull/42#r-1>\n"
      "\n"
      "  The size is read first.\n"
      "\n"
      "- [x] **LOW** Typo (` README.md `) — resolved\n"
      "\n"
      "  A typo.\n"
      "\n";
  EXPECT_EQ(exported["markdown"].get<std::string>(), expected);

  auto missing = call("export_review", {{"reviewId", 9999}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error(), "Review not found");
}

// Text of the reviewer or of GitHub never becomes markup of the file.
TEST(MarkdownText, HostileTextStaysText) {
  // `in` is text as it was received and `out` is what goes into the file. The cases cover when a
  // backtick or fence really starts code: a lone backtick does not, so the tag after it is
  // escaped, and a fence of four backticks is not closed by three. An entity such as &amp; has its
  // ampersand escaped, so it shows as typed.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"<iframe src=x>", "&lt;iframe src=x>"},
      {"a &amp; b", "a &amp;amp; b"},
      {"``<b>`` and `x` <i>", "``<b>`` and `x` &lt;i>"},
      {"unmatched ` <b>", "unmatched ` &lt;b>"},
      {"~~~\n<b>\n~~~\n<b>", "~~~\n<b>\n~~~\n&lt;b>"},
      {"````\n```\n<b>\n````\n<b>", "````\n```\n<b>\n````\n&lt;b>"},
      {"```\n<b>", "```\n<b>\n```"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_text(c.in), c.out) << c.in;
  // The one-line form is for places such as headings and titles: the line break becomes a space,
  // and the characters that would start a heading, emphasis or a link get a backslash.
  EXPECT_EQ(markdown_line("# A *title*\n<b>[x](y)"), "\\# A \\*title\\* &lt;b>\\[x\\](y)");
}

}  // namespace
}  // namespace ovelo::testing
