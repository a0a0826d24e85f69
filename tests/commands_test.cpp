// The command dispatcher, called in-process as the desktop bridge calls it: argument
// decoding, each command's main path and its own errors, with the fake gh and claude and
// real git clones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/workers.h"
#include "claude/runner.h"
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "support/declared_shapes.h"
#include "support/review_states.h"
#include "support/fake_claude.h"
#include "support/fake_gh.h"
#include "support/fixtures.h"

namespace ovelo::testing {
namespace {

// Fixture for calling commands the way the bridge does: a command name and a JSON object go in, a
// CommandOutcome comes out. The ReviewWorld base supplies the store, the app handle, the temp
// folder, one repository and one pull request. GoogleTest builds a new fixture for each test, so
// what one test stores or removes does not reach the next. Tests send commands through the helpers
// below, then look at db_, app_ or the fakes' call logs to see what a command really did.
class CommandsTest : public ReviewWorld {
 protected:
  // Hands the outcome back unjudged, for tests that check the error text and the error kind of one
  // and the same call. The other helpers each run the command anew, so error() followed by
  // error_kind() executes it twice.
  CommandOutcome call(const std::string& name, const Json& args = Json::object()) {
    return dispatcher_.call(name, args);
  }
  // The result of a call that must succeed, which has the command's declared shape.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    // Uses EXPECT, not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one. After a failure the caller gets a null Json and
    // goes on; a later comparison with nullptr would then match, but the failure is already
    // recorded here.
    auto outcome = call(name, args);
    EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error();
    if (!outcome) return Json();
    // nullopt means the answer fits the declared shape, so every successful call made through ok()
    // is a shape check as well as whatever its test is about.
    EXPECT_EQ(answer_mismatch(name, outcome.value()), std::nullopt);
    return outcome.value();
  }
  // The error text of a call that must fail.
  std::string error(const std::string& name, const Json& args = Json::object()) {
    // On an unexpected success the answer is printed and an empty string returned, so the caller's
    // comparison with an error text fails too.
    auto outcome = call(name, args);
    EXPECT_FALSE(outcome.ok()) << name << " returned " << outcome.value();
    return outcome ? std::string() : outcome.error();
  }
  // The kind of error of a call that must fail.
  ErrorKind error_kind(const std::string& name, const Json& args = Json::object()) {
    // ErrorKind::Internal is the stand-by result when the call succeeds against expectation. The
    // failure has been recorded by then, and the kinds the tests compare with, NotFound and
    // InvalidArgument, differ from it.
    auto outcome = call(name, args);
    EXPECT_FALSE(outcome.ok()) << name << " returned " << outcome.value();
    return outcome ? ErrorKind::Internal : outcome.error_kind();
  }
  // Initialised after the ReviewWorld base, whose app_ and db_ it is given. Tests write to the
  // same db_ directly to set a scene and read it to check a command's effect.
  Dispatcher dispatcher_{CommandContext{app_, db_}};
  // A real git clone whose origin is `url`.
  std::string git_clone(const std::string& name, const std::string& url) {
    // Nothing is fetched: the folder is made with git init and given an origin, so it has no
    // commits and the URL is never contacted. The path and the URL stand in single quotes on a
    // shell command line, so neither may contain a single quote. The returned path has no trailing
    // slash.
    std::string path = dir_.file("git/" + name);
    std::filesystem::create_directories(path);
    EXPECT_EQ(
        sh("git init -q '" + path + "' && git -C '" + path + "' remote add origin '" + url + "'"),
        0);
    return path;
  }
  // Matches a whole argument, not a part of one: "acme/widgets" is not found inside
  // "repos/acme/widgets".
  bool called_with(const std::vector<std::string>& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
  }
};

// Pins the names and their order, because command_names() is compared as a vector. A command added
// to the table has to be added here at the same position.
TEST_F(CommandsTest, TableHasItsCommands) {
  const std::vector<std::string> expected = {"list_repos",
                                             "add_repo",
                                             "remove_repo",
                                             "refresh_repo",
                                             "list_pull_requests",
                                             "list_ignored_prs",
                                             "set_pr_ignored",
                                             "list_reviews_for_pr",
                                             "get_review_messages",
                                             "get_review_messages_page",
                                             "trigger_review",
                                             "cancel_review",
                                             "send_followup",
                                             "get_resolved_findings",
                                             "set_finding_resolved",
                                             "set_titlebar_color",
                                             "get_settings",
                                             "set_setting",
                                             "get_spending",
                                             "get_reviewer_confinement",
                                             "get_spending_limit",
                                             "list_triage",
                                             "list_all_ignored_prs",
                                             "get_post_context",
                                             "post_review_comments",
                                             "list_posted_findings",
                                             "get_review_diff",
                                             "get_review_diff_file",
                                             "get_review_file_lines",
                                             "get_repo_policy",
                                             "set_repo_policy",
                                             "get_storage",
                                             "free_space_now",
                                             "backup_store",
                                             "export_review"};
  EXPECT_EQ(command_names(), expected);
  for (const auto& name : expected) EXPECT_TRUE(is_command(name)) << name;
  // An unlisted name gets an ordinary error outcome that quotes the name, with the kind NotFound,
  // so the caller can tell it from a command that ran and failed.
  EXPECT_EQ(error("drop_tables"), "unknown command `drop_tables`");
  EXPECT_EQ(error_kind("drop_tables"), ErrorKind::NotFound);
  EXPECT_FALSE(is_command("drop_tables"));
}

// Every command answers in the shape the interface's types are generated from: a real answer of
// each, with the store holding something of every kind, fits the command's declared answer. A
// new command needs a case here, or in the suite that builds what it reads.
TEST_F(CommandsTest, EveryCommandAnswersInItsDeclaredShape) {
  // The setup gives the commands that list things something to list: a review with figures and a
  // message, a resolved key and a posted key. Without these the answers would be empty arrays,
  // which fit a list's shape without showing any element.
  const int64_t review = *db_->create_review(pr_id_, "sonnet");
  RunFigures figures;
  figures.model_used = "claude-sonnet-4-5";
  figures.session_id = "s";
  figures.duration_ms = 1200;
  figures.num_turns = 3;
  figures.input_tokens = 1000;
  figures.output_tokens = 50;
  figures.session_cost_usd = 0.25;
  figures.refused_calls = {"Bash: rm -rf build"};
  ASSERT_TRUE(db_->record_run_figures(review, figures, false).ok());
  ASSERT_TRUE(db_->add_review_message(review, "text", "Nothing to add.").ok());
  // The review has to have ended before the cases run: list_triage leaves out a pull request whose
  // latest review is still queued or running, and its case below demands a row.
  ASSERT_TRUE(set_review_status(*db_, review, "completed"));
  ASSERT_TRUE(db_->set_finding_resolved(pr_id_, "resolved-key", true).ok());
  ASSERT_TRUE(db_->mark_findings_posted(pr_id_, {"posted-key"}, "https://github.com/p/1").ok());

  struct Case {
    const char* name;
    Json args;
    // Set for lists where an empty answer would pass the shape check without testing a single
    // element.
    bool filled = false;  // the answer is a list that must hold something
  };
  // The cases run in this order against one store, and the order matters. trigger_review creates a
  // newer review that has not ended, which would take the pull request out of list_triage, so it
  // comes after it. set_pr_ignored passes false to keep the pull request in the lists. remove_repo
  // gets an id that does not exist, which succeeds and leaves the repository in place for the
  // review just started.
  const std::vector<Case> cases = {
      {"list_repos", Json::object(), true},
      {"add_repo", {{"path", git_clone("widgets", "https://github.com/acme/widgets.git")}}},
      {"refresh_repo", {{"repoId", repo_.id}}},
      {"list_pull_requests", Json::object(), true},
      {"set_pr_ignored", {{"prId", pr_id_}, {"ignored", false}}},
      {"list_ignored_prs", {{"repoId", repo_.id}}},
      {"list_all_ignored_prs", Json::object()},
      {"list_reviews_for_pr", {{"prId", pr_id_}}, true},
      {"get_review_messages", {{"reviewId", review}}, true},
      {"get_review_messages_page", {{"reviewId", review}, {"before", nullptr}, {"limit", 10}}},
      {"set_finding_resolved", {{"prId", pr_id_}, {"findingKey", "other-key"}, {"resolved", true}}},
      {"get_resolved_findings", {{"prId", pr_id_}}, true},
      {"list_posted_findings", {{"prId", pr_id_}}, true},
      {"list_triage", Json::object(), true},
      {"set_titlebar_color", {{"r", 1}, {"g", 2}, {"b", 3}}},
      {"get_settings", Json::object()},
      {"set_setting", {{"key", "reviews_at_once"}, {"value", 3}}},
      {"get_spending", Json::object()},
      {"get_spending_limit", Json::object()},
      {"get_reviewer_confinement", Json::object()},
      {"get_repo_policy", {{"repoId", repo_.id}}},
      {"set_repo_policy", {{"repoId", repo_.id}, {"policy", {{"skip_bots", false}}}}},
      {"get_storage", Json::object()},
      {"free_space_now", Json::object()},
      {"backup_store", {{"path", dir_.file("backup.db")}, {"overwrite", false}}},
      {"export_review", {{"reviewId", review}}},
      {"cancel_review", {{"reviewId", review}}},
      {"trigger_review", {{"prId", pr_id_}, {"model", nullptr}}},
      {"remove_repo", {{"id", 9999}}},
  };
  // Commands whose answers the suites that build their world check (send_followup here, the
  // Changes view's in review_diff_test, posting in review_post_test).
  const std::set<std::string> elsewhere = {"send_followup",        "get_review_diff",
                                           "get_review_diff_file", "get_review_file_lines",
                                           "get_post_context",     "post_review_comments"};
  // Starts from the commands checked in other suites and gains one name per case, so at the end it
  // must equal the whole command table.
  std::set<std::string> covered = elsewhere;
  for (const Case& c : cases) {
    covered.insert(c.name);
    const Json answer = ok(c.name, c.args);  // checks the shape
    if (c.filled) EXPECT_FALSE(answer.empty()) << c.name;
  }
  const std::vector<std::string>& names = command_names();
  // Compared as sets, in both directions: a table command without a case fails here, and so does a
  // name in elsewhere that has left the table. A repeated case would not matter.
  EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
  // add_repo, refresh_repo and trigger_review answer before their background work is over. That
  // work uses the store, the fakes and the temp folder, so it has to finish before the fixture is
  // torn down.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
}

// Triage counts the findings listed under the answers of each pull request's latest review that
// has ended, each key once, leaving out those resolved in that pull request and those it reports
// fixed.
TEST_F(CommandsTest, TriageCountsTheOpenFindingsOfEachLatestEndedReview) {
  // Writes findings in the form a reviewer answers with: severity, title, location and text on
  // separate lines, with --- between two findings. The line number is the finding's position in
  // its block, counted from 1. A finding's key is title::file::line, so "Race" as the second
  // finding of its block has the key "Race::src/a.c::2".
  auto block = [](std::vector<std::pair<const char*, const char*>> findings) {
    std::string text = "### Findings\n\n```findings\n";
    for (size_t i = 0; i < findings.size(); ++i) {
      if (i > 0) text += "---\n";
      text += std::string(findings[i].first) + "\n" + findings[i].second + "\nsrc/a.c:" +
              std::to_string(i + 1) + "\nWhy.\n";
    }
    return text + "```";
  };
  // Stores each answer as a "text" message, then adds a tool_result holding a well-formed HIGH
  // finding to every review. If findings were read from tool output as well, every HIGH count
  // below would be one too large. The status is set last, and the review created last for a pull
  // request is its latest.
  auto review_with = [&](int64_t pr, const std::string& status,
                         const std::vector<std::string>& answers) {
    const int64_t id = db_->create_review(pr, std::nullopt).value();
    for (const std::string& answer : answers) (void)db_->add_review_message(id, "text", answer);
    (void)db_->add_review_message(id, "tool_result", block({{"HIGH", "Not an answer"}}));
    EXPECT_TRUE(set_review_status(*db_, id, status).ok());
    return id;
  };
  // Only the number differs between these pull requests, since triage does not depend on title or
  // URL. The store's id is returned, which is not the GitHub number.
  auto pr = [&](int64_t number) {
    return db_->upsert_pull_request(repo_.id, number, "PR", "u", std::nullopt)->id;
  };
  const int64_t a = pr_id_, b = pr(43), c = pr(44), d = pr(45), e = pr(46);
  // a: an older review's findings do not count; the latest's answer and its follow-up's
  // (repeating one finding) do, less the one resolved; "high" reads as HIGH, anything else as
  // MEDIUM.
  review_with(a, "completed", {block({{"HIGH", "Old"}, {"HIGH", "Older"}})});
  // A finding the review reports fixed since the last review is not open either.
  review_with(a, "completed",
              {block({{"high", "Overflow"}, {"MEDIUM", "Leak"}, {"LOW", "Name"}, {"odd", "Odd"}}),
               block({{"high", "Overflow"}, {"HIGH", "Race"}}),
               "```findings\nHIGH\nGone\nsrc/a.c:9\nstatus: fixed\nFixed now.\n```"});
  // "Race" is the second finding of the second answer's block, which makes its line number 2.
  ASSERT_TRUE(db_->set_finding_resolved(a, "Race::src/a.c::2", true).ok());
  // b: failed with findings; c: everything resolved; d: its latest review still runs; e: none.
  review_with(b, "failed", {block({{"LOW", "Typo"}})});
  // Here "cancelled" and, for b, "failed" count as ended just as "completed" does: both pull
  // requests get a row.
  review_with(c, "cancelled", {block({{"HIGH", "Done"}})});
  ASSERT_TRUE(db_->set_finding_resolved(c, "Done::src/a.c::1", true).ok());
  review_with(d, "completed", {block({{"HIGH", "Earlier"}})});
  // The newer review is still running, so d has no row at all. The completed review before it does
  // not take its place, although it has an open finding.
  review_with(d, "in_progress", {block({{"HIGH", "So far"}})});
  (void)e;
  // A key resolved in another pull request leaves this one's finding open.
  ASSERT_TRUE(db_->set_finding_resolved(b, "Overflow::src/a.c::1", true).ok());

  std::map<int64_t, Json> by_pr;
  for (const Json& row : ok("list_triage")) by_pr[row["pr_id"].get<int64_t>()] = row;
  // The rows are those of a, b and c. d is missing because its latest review has not ended and e
  // because it has no review, while c stays with three zeros: having every finding resolved does
  // not remove the row.
  EXPECT_EQ(by_pr.size(), 3u);
  EXPECT_EQ(by_pr[a], Json({{"pr_id", a}, {"high", 1}, {"medium", 2}, {"low", 1}}));
  EXPECT_EQ(by_pr[b], Json({{"pr_id", b}, {"high", 0}, {"medium", 0}, {"low", 1}}));
  EXPECT_EQ(by_pr[c], Json({{"pr_id", c}, {"high", 0}, {"medium", 0}, {"low", 0}}));

  // Ignored pull requests leave the triage and are listed, of every repository, for Settings.
  ok("set_pr_ignored", {{"prId", b}, {"ignored", true}});
  // e never had a review and so never had a triage row, but once ignored it is listed with the
  // others.
  ok("set_pr_ignored", {{"prId", e}, {"ignored", true}});
  for (const Json& row : ok("list_triage")) EXPECT_NE(row["pr_id"], b);
  std::vector<int64_t> ignored;
  for (const Json& row : ok("list_all_ignored_prs")) ignored.push_back(row["id"].get<int64_t>());
  // Sorted because this test is about which pull requests are listed, not about their order.
  std::sort(ignored.begin(), ignored.end());
  EXPECT_EQ(ignored, (std::vector<int64_t>{b, e}));
}

// The arguments are kept as JSON text and parsed for each case, so that the number forms under
// test (3.5, 1e300, one past the largest int64) reach the decoder exactly as a caller would send
// them.
TEST_F(CommandsTest, RejectedArgumentsNameTheArgumentAndCommandAndRunNoBody) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The table separates three refusals for integers: the wrong type or a fraction, a missing key,
  // and a whole number that does not fit. 9223372036854775808 is 2^63, one more than an int64
  // holds, and 1e300 is whole but far too large, so both get the range message and not "expected
  // an integer".
  const Case cases[] = {
      {"trigger_review", R"({"prId": 3.5})",
       "invalid args `prId` for command `trigger_review`: expected an integer"},
      {"trigger_review", R"({"prId": "3"})",
       "invalid args `prId` for command `trigger_review`: expected an integer"},
      {"trigger_review", R"({"prId": true})",
       "invalid args `prId` for command `trigger_review`: expected an integer"},
      {"trigger_review", R"({})",
       "invalid args `prId` for command `trigger_review`: missing required key"},
      {"trigger_review", R"({"prId": 9223372036854775808})",
       "invalid args `prId` for command `trigger_review`: expected an integer within the "
       "signed 64-bit range"},
      {"trigger_review", R"({"prId": 1e300})",
       "invalid args `prId` for command `trigger_review`: expected an integer within the "
       "signed 64-bit range"},
      {"trigger_review", R"({"prId": 1, "model": 5})",
       "invalid args `model` for command `trigger_review`: expected a string or null"},
      // Arguments are read in the table's order: the first bad one is reported.
      {"set_pr_ignored", R"({"ignored": "yes"})",
       "invalid args `prId` for command `set_pr_ignored`: missing required key"},
      {"set_pr_ignored", R"({"prId": 1, "ignored": 1})",
       "invalid args `ignored` for command `set_pr_ignored`: expected a boolean"},
      {"add_repo", R"({"path": null})",
       "invalid args `path` for command `add_repo`: expected a string"},
      {"set_titlebar_color", R"({"r": 1, "g": 2, "b": "3"})",
       "invalid args `b` for command `set_titlebar_color`: expected a number"},
      {"set_titlebar_color", R"({"r": 1, "g": null, "b": 3})",
       "invalid args `g` for command `set_titlebar_color`: expected a number"},
      {"list_repos", R"([])", "invalid args for command `list_repos`: expected a JSON object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, Json::parse(c.args)), c.error) << c.command << " " << c.args;
  }
  // None of the bodies ran: no review was created, no colour set, the PR is not ignored.
  EXPECT_EQ(ok("list_reviews_for_pr", {{"prId", pr_id_}}), Json::array());
  // The window calls recorded by the app handle would show a colour if one of the
  // set_titlebar_color cases had got past its arguments.
  EXPECT_TRUE(app_->window_calls().empty());
  // The fixture's pull request is still listed, so the refused set_pr_ignored calls changed
  // nothing.
  EXPECT_EQ(ok("list_pull_requests").size(), 1u);
}

// Tests decode_arg directly, without a command, so that the decoded number itself can be compared
// at both ends of the int64 range.
TEST_F(CommandsTest, IntegersAcceptWholeNumbersInRange) {
  struct Case {
    const char* json;
    std::optional<int64_t> value;
  };
  // A number written with a fraction part is accepted when its value is whole: 3.0 gives 3. The
  // limits are uneven for doubles: -2^63 is exactly INT64_MIN and accepted, while 2^63 is one past
  // INT64_MAX and has to be refused before any conversion, which would be undefined behaviour.
  // 18446744073709551616 is 2^64, too large for any 64-bit integer, so the JSON parser reads it as
  // a double.
  const Case cases[] = {
      {"7", 7},
      {"-7", -7},
      {"3.0", 3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775808.0", INT64_MIN},
      {"9223372036854775808.0", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0.5", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    auto decoded = decode_arg(ArgType::Integer, &value);
    // ASSERT, because value() is read below and is there only after a successful decode.
    ASSERT_EQ(decoded.ok(), c.value.has_value()) << c.json;
    if (c.value) {
      // The decoded argument is a variant, and std::get throws if it holds another alternative, so
      // this line also proves that 3.0 came out as an integer and not as a double.
      EXPECT_EQ(std::get<int64_t>(decoded.value()), *c.value) << c.json;
    }
  }
}

TEST_F(CommandsTest, AddRepoRegistersARealCloneAndPollsIt) {
  // The slash is added on purpose: the stored path must be the one the caller sent, not a
  // normalised form of it.
  const std::string path = git_clone("widgets", "https://github.com/acme/widgets.git") + "/";
  const Json repo = ok("add_repo", {{"path", path}});
  EXPECT_EQ(repo["local_path"], path);  // exactly as sent, trailing slash included
  EXPECT_EQ(repo["github_repo"], "acme/widgets");
  const Json repos = ok("list_repos");  // ordered by GitHub name: the fixture's acme/tools first
  ASSERT_EQ(repos.size(), 2u);
  EXPECT_EQ(repos[1], repo);

  // add_repo answers before its poll has run, so the fake gh's log can be read only once the
  // workers are idle.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  const auto gh_calls = read_fake_gh_calls(gh_dir());
  // Exactly one call: adding a repository polls that one, not every repository in the store.
  ASSERT_EQ(gh_calls.size(), 1u);
  EXPECT_TRUE(called_with(gh_calls[0], "acme/widgets"));

  // Removing hides it; adding it again brings back the same id.
  EXPECT_EQ(ok("remove_repo", {{"id", repo["id"]}}), nullptr);
  ASSERT_EQ(ok("list_repos").size(), 1u);
  EXPECT_EQ(ok("list_repos")[0]["github_repo"], "acme/tools");
  // A removed repository gets the same answer as an id that never existed, so nothing can be
  // polled through an old id.
  EXPECT_EQ(error("refresh_repo", {{"repoId", repo["id"]}}), "Repo not found");
  EXPECT_EQ(ok("add_repo", {{"path", path}})["id"], repo["id"]);
  // Removing an unknown id succeeds with null, like removing one that is already gone.
  EXPECT_EQ(ok("remove_repo", {{"id", 9999}}), nullptr);
}

TEST_F(CommandsTest, AddRepoReportsTheResolversErrorsAndStoresNothing) {
  const std::string not_a_clone = dir_.file("plain");
  std::filesystem::create_directories(not_a_clone);
  // A real Git repository whose origin is a local path, so the refusal comes from the check of the
  // origin and not from the check that the folder is a repository.
  const std::string elsewhere = git_clone("local", "/srv/git/widgets.git");

  EXPECT_EQ(error("add_repo", {{"path", not_a_clone}}), "This folder is not a Git repository");
  EXPECT_EQ(error("add_repo", {{"path", elsewhere}}),
            "This clone's origin remote is not on GitHub: /srv/git/widgets.git");
  {
    // With PATH naming a folder that does not exist, git cannot be found. The block ends the
    // override straight after the call. Both folders are made before it, because git_clone needs
    // git itself.
    ScopedEnv no_git("PATH", dir_.file("no-such-folder"));
    // rfind with position 0 tests for a prefix. What follows the colon is the reason for the
    // failed start and is left open here.
    EXPECT_EQ(error("add_repo", {{"path", elsewhere}}).rfind("Failed to run git: ", 0), 0u);
  }
  EXPECT_EQ(ok("list_repos").size(), 1u);  // only the fixture's repository
  // A refused path starts no poll either: the fake gh was never called.
  EXPECT_TRUE(read_fake_gh_calls(gh_dir()).empty());
}

TEST_F(CommandsTest, RefreshRepoPollsAnActiveRepository) {
  EXPECT_EQ(ok("refresh_repo", {{"repoId", repo_.id}}), nullptr);
  // The null answer says only that the refresh was accepted. The poll itself runs on a worker, and
  // its gh call is in the log only after this wait.
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  const auto gh_calls = read_fake_gh_calls(gh_dir());
  ASSERT_FALSE(gh_calls.empty());
  EXPECT_TRUE(called_with(gh_calls[0], "list") && called_with(gh_calls[0], "acme/tools"));
  EXPECT_EQ(error("refresh_repo", {{"repoId", 4242}}), "Repo not found");
}

TEST_F(CommandsTest, PullRequestListsAndIgnoring) {
  Json listed = ok("list_pull_requests");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], pr_id_);
  EXPECT_EQ(listed[0]["github_repo"], "acme/tools");
  // The status key is present with null before the first review, so a pull request that was never
  // reviewed is still a full row.
  EXPECT_EQ(listed[0]["latest_review_status"], nullptr);

  auto first = db_->create_review(pr_id_, std::nullopt);
  auto second = db_->create_review(pr_id_, std::nullopt);
  ASSERT_TRUE(first && second);
  // Only the older review is completed. The newest one decides what the list shows, so the status
  // must be "queued", the state of a review just created, and not "completed".
  ASSERT_TRUE(set_review_status(*db_, first.value(), "completed"));
  listed = ok("list_pull_requests");
  EXPECT_EQ(listed[0]["latest_review_id"], second.value());
  EXPECT_EQ(listed[0]["latest_review_status"], "queued");
  const Json reviews = ok("list_reviews_for_pr", {{"prId", pr_id_}});
  ASSERT_EQ(reviews.size(), 2u);
  EXPECT_EQ(reviews[0]["id"], first.value());  // oldest first

  EXPECT_EQ(ok("set_pr_ignored", {{"prId", pr_id_}, {"ignored", true}}), nullptr);
  // An ignored pull request leaves this list completely; it is not returned with a flag.
  EXPECT_EQ(ok("list_pull_requests"), Json::array());
  const Json ignored = ok("list_ignored_prs", {{"repoId", repo_.id}});
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0]["ignored"], true);
  // Null although this pull request has two reviews: the list of ignored pull requests does not
  // carry the latest review, so a caller must not read null here as "never reviewed".
  EXPECT_EQ(ignored[0]["latest_review_id"], nullptr);
  EXPECT_EQ(ok("set_pr_ignored", {{"prId", pr_id_}, {"ignored", false}}), nullptr);
  EXPECT_EQ(ok("list_pull_requests").size(), 1u);
  // An unknown pull request id is accepted silently, unlike in set_finding_resolved, which answers
  // "PR not found".
  EXPECT_EQ(ok("set_pr_ignored", {{"prId", 9999}, {"ignored", true}}), nullptr);
}

TEST_F(CommandsTest, ResolvedFindingsAreASetPerPullRequest) {
  const std::string key = "Null check::src/a.c::12";
  const int64_t other = db_->upsert_pull_request(repo_.id, 7, "Other", "u", std::nullopt)->id;
  // Goes through the command, not the store, so each step also checks that resolving and
  // unresolving answer null.
  auto resolve = [&](int64_t pr, const std::string& k, bool resolved) {
    return ok("set_finding_resolved", {{"prId", pr}, {"findingKey", k}, {"resolved", resolved}});
  };
  EXPECT_EQ(resolve(pr_id_, key, true), nullptr);
  // Resolving the same key a second time succeeds and adds nothing: the list below still holds it
  // once.
  EXPECT_EQ(resolve(pr_id_, key, true), nullptr);
  EXPECT_EQ(ok("get_resolved_findings", {{"prId", pr_id_}}), Json::array({key}));
  // The same finding in another pull request is not ticked by this one.
  EXPECT_EQ(ok("get_resolved_findings", {{"prId", other}}), Json::array());
  EXPECT_EQ(resolve(pr_id_, key, false), nullptr);
  // Taking back a key that was never resolved is no error, so a caller need not know the present
  // state.
  EXPECT_EQ(resolve(pr_id_, "never", false), nullptr);
  EXPECT_EQ(ok("get_resolved_findings", {{"prId", pr_id_}}), Json::array());
  const Json unknown_pr = {{"prId", 9999}, {"findingKey", key}, {"resolved", true}};
  EXPECT_EQ(error("set_finding_resolved", unknown_pr), "PR not found");
  EXPECT_EQ(error_kind("set_finding_resolved", unknown_pr), ErrorKind::NotFound);
}

TEST_F(CommandsTest, TriggerReviewTreatsMissingNullAndEmptyModelAsTheDefault) {
  struct Case {
    Json args;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {{{"prId", pr_id_}}, std::nullopt},
      {{{"prId", pr_id_}, {"model", nullptr}}, std::nullopt},
      {{{"prId", pr_id_}, {"model", ""}}, std::nullopt},
      {{{"prId", pr_id_}, {"model", "sonnet"}}, "sonnet"},
  };
  // Counts the finished runs. Both the "review-done" events and the fake's call log keep growing
  // over the test, so each round waits for and expects one more than the round before.
  size_t done = 0;
  for (const auto& c : cases) {
    const Json id = ok("trigger_review", c.args);
    ASSERT_TRUE(id.is_number_integer()) << id;  // a bare integer
    // Waits for this run to end before the next case starts: the status is read as "completed"
    // just below, and the last logged call has to be this one.
    ASSERT_TRUE(app_->wait_for("review-done", ++done, std::chrono::seconds(30)));
    auto review = db_->get_review(id.get<int64_t>());
    // Two checks in one: the store could be read, and the review with this id exists.
    ASSERT_TRUE(review && review->has_value());
    EXPECT_EQ((*review)->model, c.model) << c.args;
    EXPECT_EQ((*review)->status, "completed");
    const auto calls = claude_calls();
    ASSERT_EQ(calls.size(), done);
    const auto& args = calls.back().args;
    // The model is a flag followed by its value. For the default the flag must be missing
    // altogether, not present with an empty value, which leaves the choice to the CLI.
    auto flag = std::find(args.begin(), args.end(), "--model");
    if (c.model) {
      ASSERT_NE(flag, args.end()) << c.args;
      EXPECT_EQ(*(flag + 1), *c.model);
    } else {
      EXPECT_EQ(flag, args.end()) << c.args;
    }
  }
}

TEST_F(CommandsTest, TriggerReviewChecksThePullRequestAndItsRepositoryFirst) {
  EXPECT_EQ(error("trigger_review", {{"prId", 9999}}), "PR not found");
  // A pull request of a removed repository: no review is created that nothing would run.
  ASSERT_TRUE(db_->remove_repo(repo_.id));
  EXPECT_EQ(error("trigger_review", {{"prId", pr_id_}}), "Repo not found");
  // Shows that the refusal comes before the review is created. The reviews of a pull request can
  // still be listed after its repository is removed.
  EXPECT_EQ(ok("list_reviews_for_pr", {{"prId", pr_id_}}), Json::array());
  EXPECT_TRUE(claude_calls().empty());
}

TEST_F(CommandsTest, CancelReviewStopsARunningReviewer) {
  // The fake prints one line that gives the session and then sleeps for 60 s. That is longer than
  // the 30 s wait for "review-done" below, so the wait can succeed only if the cancel ended the
  // reviewer early.
  ScopedEnv slow("FAKE_CLAUDE_SCRIPT",
                 script(dir_.path(), "{\"type\":\"system\",\"session_id\":\"s-1\"}\n@sleep 60\n"));
  const int64_t id = ok("trigger_review", {{"prId", pr_id_}}).get<int64_t>();
  // Waits (generously) until the runner has registered its reviewer.
  for (int i = 0; i < 3000; ++i) {
    {
      // The inner block releases the mutex before the sleep. Held during it, the lock would keep
      // the runner from entering its process in the table for most of the time. The loop gives up
      // after 3000 rounds of 10 ms, about 30 s, and the cancel is then sent regardless.
      std::lock_guard lock(RUNNING_PROCESSES().mutex);
      if (RUNNING_PROCESSES().table.count(id)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ok("cancel_review", {{"reviewId", id}}), nullptr);
  // The cancel answers before the reviewer is gone, so the final status is read only after this
  // event.
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  EXPECT_EQ(status_of(id), "cancelled");

  // Cancelling a review that is not running changes nothing.
  EXPECT_EQ(ok("cancel_review", {{"reviewId", id}}), nullptr);
  EXPECT_EQ(ok("cancel_review", {{"reviewId", 9999}}), nullptr);
  // The status is overwritten by hand so that a cancel with a lasting effect would be visible:
  // "completed" must not turn back into "cancelled".
  ASSERT_TRUE(set_review_status(*db_, id, "completed"));
  EXPECT_EQ(ok("cancel_review", {{"reviewId", id}}), nullptr);
  EXPECT_EQ(status_of(id), "completed");
}

TEST_F(CommandsTest, SendFollowupContinuesTheReviewersSession) {
  // The review is created here and stays queued until it is set to completed further down, so the
  // refusals can be met one after the other: no session, no repository, a review still open. Each
  // step removes the reason for the refusal before it, which also shows the order in which the
  // command checks.
  auto review = db_->create_review(pr_id_, std::nullopt);
  ASSERT_TRUE(review);
  EXPECT_EQ(error("send_followup", {{"reviewId", 9999}, {"message", "Why?"}}), "Review not found");
  EXPECT_EQ(error("send_followup", {{"reviewId", review.value()}, {"message", "Why?"}}),
            "No session ID for this PR");
  EXPECT_TRUE(messages_of(review.value()).empty());      // nothing stored by a failing call
  auto orphan = db_->create_review(9999, std::nullopt);  // a review of a pull request gone
  ASSERT_TRUE(orphan);
  EXPECT_EQ(error("send_followup", {{"reviewId", orphan.value()}, {"message", "Why?"}}),
            "PR not found");

  ASSERT_TRUE(db_->set_pr_session_id(pr_id_, "sess-7"));
  ASSERT_TRUE(db_->remove_repo(repo_.id));
  EXPECT_EQ(error("send_followup", {{"reviewId", review.value()}, {"message", "Why?"}}),
            "Repo not found");
  // Adding the same clone again revives the removed repository, so the pull request finds its
  // repository and the next check is reached.
  ASSERT_TRUE(db_->add_repo(repo_.local_path, repo_.github_repo));

  // While a review of the pull request waits or runs, a follow-up would run beside it.
  EXPECT_EQ(error("send_followup", {{"reviewId", review.value()}, {"message", "Why?"}}),
            "A review of this pull request is already queued or running");
  // The review has waited as "queued" since the start of the test. Only once it has ended may a
  // follow-up continue the session.
  ASSERT_TRUE(set_review_status(*db_, review.value(), "completed"));
  EXPECT_EQ(ok("send_followup", {{"reviewId", review.value()}, {"message", "Why?"}}), nullptr);
  ASSERT_TRUE(app_->wait_for("review-done", 1, std::chrono::seconds(30)));
  const auto messages = messages_of(review.value());
  // ASSERT, because both entries are read by index below: first the question as a "user" message,
  // then the reviewer's answer as "text".
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0].msg_type, "user");
  EXPECT_EQ(messages[0].content, "Why?");
  EXPECT_EQ(messages[1].msg_type, "text");
  const auto calls = claude_calls();
  // One call for the whole test: none of the refused follow-ups started a reviewer.
  ASSERT_EQ(calls.size(), 1u);
  // The reviewer must run in the clone's folder, since the CLI finds a session again from the
  // folder it was started in.
  EXPECT_EQ(calls[0].cwd, repo_.local_path);
  EXPECT_TRUE(called_with(calls[0].args, "sess-7"));
}

TEST_F(CommandsTest, SetTitlebarColorTakesNumbersAsTheyAre) {
  EXPECT_EQ(ok("set_titlebar_color", Json::parse(R"({"r": 249, "g": 249, "b": 249})")), nullptr);
  EXPECT_EQ(ok("set_titlebar_color", Json::parse(R"({"r": 249.0, "g": 249.0, "b": 249.0})")),
            nullptr);
  // No rounding and no clamping: a fraction, a negative number and one above 255 all reach the
  // window call unchanged.
  EXPECT_EQ(ok("set_titlebar_color", Json::parse(R"({"r": 249.5, "g": -3, "b": 300})")), nullptr);
  // 249 and 249.0 give the same text, so it makes no difference to the window whether the JSON
  // held an integer or a double.
  const std::vector<std::string> expected = {"color 249 249 249", "color 249 249 249",
                                             "color 249.5 -3 300"};
  EXPECT_EQ(app_->window_calls(), expected);
}

TEST_F(CommandsTest, AReviewsMessagesComeInPagesFromTheNewestBack) {
  const int64_t review = *db_->create_review(pr_id_, std::nullopt);
  const int64_t other = *db_->create_review(pr_id_, std::nullopt);
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    // ids[i] is the id of the message "m<i>", which the page requests below use as their bounds.
    ids.push_back(*db_->add_review_message(review, "text", "m" + std::to_string(i)));
    (void)db_->add_review_message(other, "text", "other");  // interleaved, never in the pages
  }
  auto contents = [](const Json& page) {
    std::vector<std::string> out;
    for (const Json& message : page["messages"]) out.push_back(message["content"]);
    return out;
  };
  // With no bound the page ends at the newest message. Within a page the order is still oldest
  // first: m3, then m4.
  Json newest = ok("get_review_messages_page", {{"reviewId", review}, {"before", nullptr}, {"limit", 2}});
  EXPECT_EQ(contents(newest), (std::vector<std::string>{"m3", "m4"}));
  EXPECT_EQ(newest["has_older"], true);
  // The bound itself is left out: before the id of m3 come m1 and m2. A caller pages back by
  // passing the id of the oldest message it holds, so no message is shown twice.
  Json older = ok("get_review_messages_page", {{"reviewId", review}, {"before", ids[3]}, {"limit", 2}});
  EXPECT_EQ(contents(older), (std::vector<std::string>{"m1", "m2"}));
  // One message is left before m1, so the page is shorter than its limit and has_older is false,
  // which tells the caller to stop.
  Json oldest = ok("get_review_messages_page", {{"reviewId", review}, {"before", ids[1]}, {"limit", 2}});
  EXPECT_EQ(contents(oldest), (std::vector<std::string>{"m0"}));
  EXPECT_EQ(oldest["has_older"], false);
  // This argument may be null, so its message says "an integer or null", unlike the plain integer
  // arguments above.
  EXPECT_EQ(error("get_review_messages_page", {{"reviewId", review}, {"before", "x"}, {"limit", 2}}),
            "invalid args `before` for command `get_review_messages_page`: expected an integer "
            "or null");
  // A limit of 0 is refused and not answered with an empty page, which would bring a caller no
  // further back.
  EXPECT_EQ(error("get_review_messages_page", {{"reviewId", review}, {"before", nullptr}, {"limit", 0}}),
            "invalid args `limit` for command `get_review_messages_page`: expected a whole number "
            "from 1 to 1000");
}

TEST_F(CommandsTest, SpendingAnswersTheStoresFiguresPerSpanAndRepository) {
  const Json nothing = R"({"cost_usd":0.0,"input_tokens":0,"output_tokens":0,"reviews":0})"_json;
  // Before any figures are recorded the three spans are present with zeros, while the list of
  // repositories is empty: the fixture's repository has no row yet.
  EXPECT_EQ(ok("get_spending"), Json({{"today", nothing},
                                      {"last_7_days", nothing},
                                      {"last_30_days", nothing},
                                      {"repos", Json::array()}}));
  RunFigures figures;
  figures.session_id = "s";
  // 0.25 has an exact binary form, so the costs can be compared for equality and as text without a
  // tolerance.
  figures.session_cost_usd = 0.25;
  figures.input_tokens = 1000;
  figures.output_tokens = 50;
  const int64_t review = *db_->create_review(pr_id_, std::nullopt);
  ASSERT_TRUE(db_->record_run_figures(review, figures, false).ok());
  const Json spent = ok("get_spending");
  EXPECT_EQ(spent["last_30_days"],
            Json::parse(R"({"cost_usd":0.25,"input_tokens":1000,"output_tokens":50,"reviews":1})"));
  // Compared as text, so the order of the keys and the way the numbers are written count too. The
  // two averages are null here even though the review has a cost, and null is not the same as an
  // average of 0.
  EXPECT_EQ(spent["repos"].dump(),
            R"([{"cost_usd":0.25,"input_tokens":1000,"output_tokens":50,"reviews":1,)"
            R"("github_repo":"acme/tools","whole_average_usd":null,"incremental_average_usd":null}])");
}

TEST_F(CommandsTest, SettingsHaveDefaultsAndKeepAcceptedValues) {
  EXPECT_EQ(
      ok("get_settings"),
      Json::parse(
          R"({"reviewer_access": "read-only", "reviews_at_once": 2, "start_at_login": false, "notifications": true,)"
          R"( "keep_reviews_days": 180, "daily_limit_usd": null, "review_limit_usd": null})"));
  EXPECT_EQ(ok("set_setting", {{"key", "reviewer_access"}, {"value", "full"}}), nullptr);
  EXPECT_EQ(
      ok("get_settings"),
      Json::parse(R"({"reviewer_access": "full", "reviews_at_once": 2, "start_at_login": false, "notifications": true,)"
          R"( "keep_reviews_days": 180, "daily_limit_usd": null, "review_limit_usd": null})"));

  // Each refusal is the caller's mistake, and leaves the stored value as it was.
  struct Case {
    const char* args;
    const char* error;
  };
  // The cases hold plain pointers into these strings, so the strings must be declared before the
  // table and live as long as it.
  const std::string expected_access =
      "Invalid value for `reviewer_access`: expected \"read-only\", \"build-and-test\" or \"full\"";
  const std::string expected_cap =
      "Invalid value for `reviews_at_once`: expected a whole number from 1 to 8";
  // Values are taken literally: another letter case, a leading space, a number or a one-element
  // array is refused, not converted. For reviews_at_once, 0 and 9 lie just outside the range 1 to
  // 8, and "2" as a string is refused although the number 2 is allowed. The last three cases fail
  // earlier, while the arguments are decoded, and so name the command.
  const Case cases[] = {
      {R"({"key": "foo", "value": "full"})", "Unknown setting `foo`"},
      {R"({"key": "", "value": "read-only"})", "Unknown setting ``"},
      {R"({"key": "Reviewer_Access", "value": "read-only"})", "Unknown setting `Reviewer_Access`"},
      {R"({"key": "reviewer_access", "value": "everything"})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": "Read-only"})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": " full"})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": ""})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": null})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": true})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": 1})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": ["read-only"]})", expected_access.c_str()},
      {R"({"key": "reviewer_access", "value": {"value": "read-only"}})", expected_access.c_str()},
      {R"({"key": "reviews_at_once", "value": 0})", expected_cap.c_str()},
      {R"({"key": "reviews_at_once", "value": 9})", expected_cap.c_str()},
      {R"({"key": "reviews_at_once", "value": 2.5})", expected_cap.c_str()},
      {R"({"key": "reviews_at_once", "value": "2"})", expected_cap.c_str()},
      {R"({"key": "reviewer_access"})",
       "invalid args `value` for command `set_setting`: missing required key"},
      {R"({"value": "read-only"})",
       "invalid args `key` for command `set_setting`: missing required key"},
      {R"({"key": null, "value": "read-only"})",
       "invalid args `key` for command `set_setting`: expected a string"},
  };
  for (const auto& c : cases) {
    // Uses call() so that the text and the kind come from one attempt.
    const auto outcome = call("set_setting", Json::parse(c.args));
    ASSERT_FALSE(outcome.ok()) << c.args;
    EXPECT_EQ(outcome.error(), c.error) << c.args;
    EXPECT_EQ(outcome.error_kind(), ErrorKind::InvalidArgument) << c.args;
  }
  EXPECT_EQ(
      ok("get_settings"),
      Json::parse(R"({"reviewer_access": "full", "reviews_at_once": 2, "start_at_login": false, "notifications": true,)"
          R"( "keep_reviews_days": 180, "daily_limit_usd": null, "review_limit_usd": null})"));

  // The value is in the file: a store opened afresh reads it.
  auto reopened = Database::open(dir_.file("data.db"));
  // The first store is still open on the same file, so the value has to be written when it is set,
  // not when the store is closed.
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  // A second dispatcher over the second store, so the answer cannot come from anything the first
  // dispatcher or db_ keeps in memory.
  Dispatcher fresh{CommandContext{app_, reopened.value()}};
  auto read_back = fresh.call("get_settings", Json::object());
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  EXPECT_EQ(
      read_back.value(),
      Json::parse(R"({"reviewer_access": "full", "reviews_at_once": 2, "start_at_login": false, "notifications": true,)"
          R"( "keep_reviews_days": 180, "daily_limit_usd": null, "review_limit_usd": null})"));

  EXPECT_EQ(ok("set_setting", {{"key", "reviewer_access"}, {"value", "read-only"}}), nullptr);
  EXPECT_EQ(
      ok("get_settings"),
      Json::parse(
          R"({"reviewer_access": "read-only", "reviews_at_once": 2, "start_at_login": false, "notifications": true,)"
          R"( "keep_reviews_days": 180, "daily_limit_usd": null, "review_limit_usd": null})"));
}

TEST_F(CommandsTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  struct Case {
    const char* name;
    // nullopt means the variable is unset while the case runs. The entry is then expected in
    // .config under the temp folder, which works because the fixture makes that folder HOME.
    std::optional<std::string> xdg_config_home;  // relative to the temp folder
    std::string entry;                           // where the entry must appear
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", "xdg", "xdg/autostart/dev.ovelo.Ovelo.desktop"},
      {"unset: HOME/.config", std::nullopt, ".config/autostart/dev.ovelo.Ovelo.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config_home
                                            ? std::optional(dir_.file(*c.xdg_config_home))
                                            : std::nullopt);
    const std::string entry = dir_.file(c.entry);
    EXPECT_EQ(ok("set_setting", {{"key", "start_at_login"}, {"value", true}}), nullptr);
    EXPECT_EQ(ok("get_settings")["start_at_login"], true);
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string text = read_file(entry);
    // The entry starts this very program, hidden in the tray.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    // The line breaks in the searched text make sure the whole Exec line matches, with nothing
    // after --hidden. The path comes from /proc/self/exe, so here it is the test program's own.
    EXPECT_NE(text.find("\nExec=" + program + " --hidden\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=dev.ovelo.Ovelo\n"), std::string::npos) << text;
    // The validator is an optional check: where it is not installed, the test goes on without it.
    if (sh("command -v desktop-file-validate >/dev/null") == 0) {
      EXPECT_EQ(sh("desktop-file-validate " + shell_word(entry)), 0) << text;
    }

    // Setting it again rewrites the same entry; turning it off removes it, twice over.
    EXPECT_EQ(ok("set_setting", {{"key", "start_at_login"}, {"value", true}}), nullptr);
    // Writing the entry again gives the same bytes, so switching on repeatedly does not append to
    // the file.
    EXPECT_EQ(read_file(entry), text);
    // The second round removes an entry that is already gone, which must succeed as the first did.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ok("set_setting", {{"key", "start_at_login"}, {"value", false}}), nullptr);
      EXPECT_FALSE(std::filesystem::exists(entry));
      EXPECT_EQ(ok("get_settings")["start_at_login"], false);
    }
  }
  // A relative XDG_CONFIG_HOME is not a base folder: HOME/.config is used.
  {
    // The XDG base directory rules call for an absolute path and have a relative one ignored, so
    // the entry must appear in the fallback folder.
    ScopedEnv config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(ok("set_setting", {{"key", "start_at_login"}, {"value", true}}), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir_.file(".config/autostart/dev.ovelo.Ovelo.desktop")));
    EXPECT_EQ(ok("set_setting", {{"key", "start_at_login"}, {"value", false}}), nullptr);
  }
  // A value that is not true or false writes nothing.
  ScopedEnv config("XDG_CONFIG_HOME", dir_.file("xdg"));
  // The setting was switched off before this call and no entry is left in this folder, so the
  // check below shows that the refused value did not create one.
  EXPECT_EQ(error("set_setting", {{"key", "start_at_login"}, {"value", "yes"}}),
            "Invalid value for `start_at_login`: expected true or false");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("xdg/autostart/dev.ovelo.Ovelo.desktop")));
}

TEST_F(CommandsTest, StartAtLoginThatCannotBeWrittenIsAnErrorAndStaysOff) {
  // A file where the autostart folder should be.
  ScopedEnv config("XDG_CONFIG_HOME", dir_.file("xdg"));
  // A plain file takes the name of the folder the entry belongs in, so the folder cannot be
  // created. This fails for every user, root included, which taking away write permission would
  // not.
  write_file(dir_.file("xdg/autostart"), "not a folder");
  const std::string message = error("set_setting", {{"key", "start_at_login"}, {"value", true}});
  // Only the beginning is compared; what follows the path is the cause of the failure, whose
  // wording is left open.
  EXPECT_EQ(message.rfind("Cannot write the autostart entry " +
                              dir_.file("xdg/autostart/dev.ovelo.Ovelo.desktop") + ": ",
                          0),
            0u)
      << message;
  // The setting must agree with what is on disk: a failed write may not leave it switched on.
  EXPECT_EQ(ok("get_settings")["start_at_login"], false);
}

TEST_F(CommandsTest, RepoPoliciesAreReadAndChangedByRepository) {
  const Json policy = ok("get_repo_policy", {{"repoId", repo_.id}});
  EXPECT_EQ(policy["review_automatically"], true);
  EXPECT_EQ(policy["longest_review_minutes"], 30);

  // A policy change may name just some of the fields. Here only review_automatically is sent,
  // skip_drafts keeps its default of true, and the answer is the whole policy as it stands after
  // the change.
  const Json changed =
      ok("set_repo_policy", {{"repoId", repo_.id}, {"policy", {{"review_automatically", false}}}});
  EXPECT_EQ(changed["review_automatically"], false);
  EXPECT_EQ(changed["skip_drafts"], true);
  EXPECT_EQ(ok("get_repo_policy", {{"repoId", repo_.id}}), changed);

  struct Case {
    const char* name;
    Json args;
    const char* error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"get_repo_policy", {{"repoId", 9999}}, "Repo not found", ErrorKind::NotFound},
      {"set_repo_policy",
       {{"repoId", 9999}, {"policy", Json::object()}},
       "Repo not found",
       ErrorKind::NotFound},
      {"set_repo_policy",
       {{"repoId", repo_.id}, {"policy", {{"skip_bots", 1}}}},
       "Invalid value for `skip_bots`: expected true or false",
       ErrorKind::InvalidArgument},
      {"set_repo_policy",
       {{"repoId", repo_.id}},
       "invalid args `policy` for command `set_repo_policy`: missing required key",
       ErrorKind::InvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto outcome = call(c.name, c.args);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(outcome.error_kind(), c.kind);
  }
  // Still equal to the policy from before the table, so the refused skip_bots value changed no
  // field.
  EXPECT_EQ(ok("get_repo_policy", {{"repoId", repo_.id}}), changed);
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));  // the poll the change started
}

// Reviews, re-reviews and follow-ups read the access when they start: a change applies to the
// next run, whichever kind it is.
TEST_F(CommandsTest, ReviewerToolsFollowTheAccessSetBeforeEachRun) {
  auto tools_of = [](const FakeClaudeCall& call) {
    auto flag = std::find(call.args.begin(), call.args.end(), "--allowedTools");
    return flag == call.args.end() || flag + 1 == call.args.end() ? std::string("<none>")
                                                                  : *(flag + 1);
  };
  // The steps build on each other: an access or a policy set in one step stays in force for the
  // later ones until it is changed, so they cannot be reordered or run singly.
  struct Step {
    const char* access;  // set before the run; null leaves it as it is
    const char* command;
    std::string tools;
    const char* policy = nullptr;  // the repository's policy changes set before the run
  };
  // Build-and-test access is the read-only list, then editing and writing in the working folder,
  // then one Bash entry per test command in the policy's order.
  const std::string build_and_test = std::string(kReadOnlyTools) +
                                     ",Edit(./**),Write(./**),Bash(make test:*),Bash(npm test:*)";
  // The last steps show the precedence. With the repository on build-and-test, the Settings'
  // "full" has no effect. With the repository on read-only, neither has the Settings'
  // "build-and-test". When the repository goes back to "default", that same "build-and-test" from
  // the step before applies at last, and since test_commands is now empty, no Bash entry follows
  // the edit and write tools.
  const Step steps[] = {
      {nullptr, "trigger_review", kReadOnlyTools},  // never set: the default
      {"full", "trigger_review", kFullTools},       // a re-review (the first stored a session)
      {nullptr, "send_followup", kFullTools},
      {"read-only", "send_followup", kReadOnlyTools},
      {"full", "send_followup", kFullTools},
      {"read-only", "trigger_review", kReadOnlyTools},
      // The repository's own access goes before the Settings', for reviews and follow-ups.
      {nullptr, "send_followup", build_and_test,
       R"({"reviewer_access": "build-and-test", "test_commands": ["make test", "npm test"]})"},
      {"full", "trigger_review", build_and_test},
      {"build-and-test", "trigger_review", kReadOnlyTools, R"({"reviewer_access": "read-only"})"},
      {nullptr, "send_followup", std::string(kReadOnlyTools) + ",Edit(./**),Write(./**)",
       R"({"reviewer_access": "default", "test_commands": []})"},
  };
  // Follow-ups go to this first review throughout, even after newer reviews of the pull request
  // exist.
  std::optional<int64_t> first_review;
  size_t runs = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(runs) + " " + step.command);
    if (step.access) {
      EXPECT_EQ(ok("set_setting", {{"key", "reviewer_access"}, {"value", step.access}}), nullptr);
    }
    if (step.policy)
      ok("set_repo_policy", {{"repoId", repo_.id}, {"policy", Json::parse(step.policy)}});
    if (std::string(step.command) == "trigger_review") {
      const Json id = ok("trigger_review", {{"prId", pr_id_}});
      ASSERT_TRUE(id.is_number_integer()) << id;
      if (!first_review) first_review = id.get<int64_t>();
    } else {
      ASSERT_TRUE(first_review);
      EXPECT_EQ(ok("send_followup", {{"reviewId", *first_review}, {"message", "And then?"}}),
                nullptr);
    }
    // The counter goes up here, before the event is awaited, so from this line on it includes the
    // present run. The wait matters to the next step too: a follow-up is refused while a review of
    // the pull request is queued or running.
    ASSERT_TRUE(app_->wait_for("review-done", ++runs, std::chrono::seconds(30)));
    // A policy change also starts a poll, and letting all workers finish keeps it from overlapping
    // the next step.
    ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
    const auto calls = claude_calls();
    ASSERT_EQ(calls.size(), runs);
    EXPECT_EQ(tools_of(calls.back()), step.tools);
    // Every run after the first continues the session.
    EXPECT_EQ(called_with(calls.back().args, "--resume"), runs > 1);
  }
}

}  // namespace
}  // namespace ovelo::testing
