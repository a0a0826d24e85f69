// Randomized schedules of what a user and GitHub do to reviews: requests, Stop, new heads,
// ignoring, follow-ups, removing and adding the repository, restarts, with fake reviewers of
// random length. After each schedule the invariants of a review's life hold. Seeded: a failure
// prints its seed; OVELO_SCHEDULE_SEED=<seed> replays one schedule, OVELO_SCHEDULES=<n> runs n
// (100 by default; thousands for a long run).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/workers.h"
#include "claude/pr_runs.h"
#include "claude/review_life.h"
#include "claude/reviewer_process.h"
#include "commands/dispatcher.h"
#include "poller/poller.h"
#include "startup/startup.h"
#include "support/fake_claude.h"
#include "support/github_double.h"

namespace ovelo::testing {
namespace {

// Decodes two hex digits per byte, so "2f" becomes "/"; an odd last digit is dropped. The fake
// reviewer's log holds its folder in hex, which lets a path with spaces be read as a single word.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// An unset or empty variable gives the fallback; text that does not start with a number reads as
// 0.
int64_t env_number(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}

// Watches the running table while a schedule runs: a review's reviewer that is still entered
// more than 6 s after its review reached a terminal state is a fault.
class Outliving {
 public:
  // The thread starts inside the constructor, so everything `watch` uses must be initialised
  // before it; `thread_` is therefore declared last. The database must outlive this object.
  explicit Outliving(Database& db) : db_(db), thread_([this] { watch(); }) {}
  // Joins before the members go, as the thread uses them until it sees the flag, at the latest
  // after its current pass and sleep.
  ~Outliving() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy made under the lock, because the watching thread may still be adding to the
  // set.
  std::vector<int64_t> faults() {
    std::lock_guard lock(mutex_);
    return {faults_.begin(), faults_.end()};
  }

 private:
  void watch() {
    // When each review was first seen terminal with its reviewer still entered. This is the time
    // of a sample, not of the status change, so the measured delay can be a little short but never
    // too long.
    std::map<int64_t, std::chrono::steady_clock::time_point> terminal_since;
    while (!stop_) {
      std::vector<int64_t> reviews;
      {
        // The table's lock is held only to copy the ids; the database is read after its release,
        // so sampling hardly delays the runs being tested.
        std::lock_guard lock(RUNNING_PROCESSES().mutex);
        // Follow-ups are left out because they rightly run on a review that has already ended.
        for (const auto& [id, entry] : RUNNING_PROCESSES().table)
          if (entry.kind == RunKind::Review && entry.group > 0) reviews.push_back(id);
      }
      const auto now = std::chrono::steady_clock::now();
      std::set<int64_t> seen;
      for (int64_t id : reviews) {
        auto review = db_.get_review(id);
        // A review that cannot be read has no status to judge, and it is not put in `seen`, so its
        // clock is dropped below.
        if (!review || !*review) continue;
        const std::string& status = (*review)->status;
        if (status == "queued" || status == "in_progress") continue;
        seen.insert(id);
        // `emplace` keeps the first time on later passes. A review first seen at 100.00 s is no
        // fault at 106.00 s, but is one at 106.02 s.
        auto [it, fresh] = terminal_since.emplace(id, now);
        if (!fresh && now - it->second > std::chrono::seconds(6)) {
          std::lock_guard lock(mutex_);
          faults_.insert(id);
        }
      }
      // Forgets reviews that left the table or are not terminal, so a later sighting starts a new
      // six seconds.
      std::erase_if(terminal_since, [&](const auto& kv) { return !seen.contains(kv.first); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the sampling period
    }
  }

  Database& db_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<int64_t> faults_;
  std::thread thread_;
};

class ReviewScheduleTest : public ReviewWorld {
 protected:
  ReviewScheduleTest() : github_(dir_.file("gh-double"), "acme/tools") {
    clone_path_ = dir_.file("clones/tools");
    github_.clone_to(clone_path_);
    EXPECT_TRUE(db_->remove_repo(repo_.id).ok());
    repo_.local_path = clone_path_;
    // The repository is added again at the new clone's path and must get its old id back, since
    // `repo_` and `pr_id_` from the base fixture are used on.
    EXPECT_EQ(db_->add_repo(clone_path_, "acme/tools").value(), repo_.id);
    pr_ids_ = {pr_id_, db_->upsert_pull_request(repo_.id, 43, "Second", "u", std::nullopt)->id};
    for (int64_t number : {42, 43}) heads_[number] = github_.push_pr_head(number, "f.c", "0");
    publish_heads();
    // The silence limit of 120 s is far above the 0.1 s that the slowest fake reviewer sleeps, so
    // the watchdog does not end a reviewer that is merely slow.
    set_watchdog_timings(WatchdogTimings{std::chrono::milliseconds(10'000), 120,
                                         std::chrono::milliseconds(1'000)});
  }
  // The timings are global to the process, so the defaults are put back for the tests that follow.
  void TearDown() override {
    set_watchdog_timings(WatchdogTimings{});
    ReviewWorld::TearDown();
  }

  // Writes the fake GitHub's list of open pull requests from `heads_`. Both are always listed, and
  // a new head becomes visible to a poll only through this file.
  void publish_heads() {
    Json listing = Json::array();
    for (const auto& [number, head] : heads_)
      listing.push_back({{"number", number},
                         {"title", "PR " + std::to_string(number)},
                         {"url", "https://github.com/acme/tools/pull/" + std::to_string(number)},
                         {"author", {{"login", "octocat"}, {"is_bot", false}}},
                         {"isDraft", false},
                         {"headRefOid", head}});
    // Replaced whole, as GitHub answers: a poll under way reads the old listing or the new one.
    write_file(gh_dir() + "/list/acme__tools.json.tmp", listing.dump());
    std::filesystem::rename(gh_dir() + "/list/acme__tools.json.tmp",
                            gh_dir() + "/list/acme__tools.json");
  }

  // The next reviewers take `seconds` to answer (the file is replaced whole).
  void reviewer_length(double seconds) {
    // The script says one line, sleeps, then gives an answer with an empty findings block and a
    // successful result. Reviews and follow-ups both read this file, and one may be starting while
    // it changes, hence the rename.
    std::ostringstream script;
    script << "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":"
              "\"Reading.\"}]}}\n@sleep "
           << seconds
           << "\n{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":"
              "\"Fine.\\n\\n```findings\\n```\"}]}}\n{\"type\":\"result\",\"subtype\":"
              "\"success\",\"is_error\":false,\"result\":\"Fine.\"}\n";
    write_file(dir_.file("script.tmp"), script.str());
    std::filesystem::rename(dir_.file("script.tmp"), dir_.file("script.jsonl"));
  }

  std::optional<Review> latest_review(int64_t pr_id) {
    auto reviews = db_->list_reviews_for_pr(pr_id);
    if (!reviews || reviews->empty()) return std::nullopt;
    return reviews->back();
  }

  // Quits and starts again within one process. The old workers must be gone before stuck reviews
  // are recovered, or both could write the same review, and the queue has to be reopened because
  // nothing queued starts after `stop_core`.
  void restart() {
    stop_core(*app_, *db_);
    ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));
    recover_stuck_reviews(*db_);
    reopen_review_queue();
    process_queued_reviews(app_, db_);
  }

  // One random schedule; returns a description of the steps for the failure message.
  std::string run_schedule(uint64_t seed) {
    // The generator's sequence is fixed by the C++ standard and `pick` uses a plain remainder,
    // whereas the standard distributions may differ between libraries. A seed thus gives the same
    // choices everywhere, though thread timing still varies.
    std::mt19937_64 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    std::ostringstream steps;
    // Every schedule starts with the repository watched and both pull requests listed.
    (void)dispatcher_.call("add_repo", {{"path", clone_path_}});
    for (int64_t pr : pr_ids_) (void)dispatcher_.call("set_pr_ignored", {{"prId", pr}, {"ignored", false}});
    // Between 6 and 11 steps.
    const int length = 6 + pick(6);
    for (int step = 0; step < length; ++step) {
      const int64_t pr = pr_ids_[pick(2)];
      const int64_t number = pr == pr_id_ ? 42 : 43;
      // Sets 0 to 0.1 s for reviewers started from now on, whatever this step does.
      reviewer_length(0.02 * pick(6));
      // Ten equal chances, of which a trigger has two. The commands' results are ignored on
      // purpose: asking for something that is refused, such as stopping a review that has ended,
      // is a normal part of a schedule.
      switch (pick(10)) {
        case 0:
        case 1:
          steps << "trigger #" << number << "; ";
          (void)dispatcher_.call("trigger_review", {{"prId", pr}});
          break;
        case 2:
          if (auto review = latest_review(pr)) {
            steps << "stop " << review->id << "; ";
            (void)dispatcher_.call("cancel_review", {{"reviewId", review->id}});
          }
          break;
        case 3:
          steps << "new head #" << number << "; ";
          // The content holds seed and step, for example "7-3", so that each push really changes
          // the file. The commit is pushed before the listing names it, and the listing is written
          // before the poll reads it.
          heads_[number] = github_.push_pr_head(number, "f.c", std::to_string(seed) + "-" +
                                                                   std::to_string(step));
          publish_heads();
          poll_repo(app_, db_, repo_);
          break;
        case 4: {
          const bool ignore = pick(2) == 0;
          steps << (ignore ? "ignore #" : "unignore #") << number << "; ";
          (void)dispatcher_.call("set_pr_ignored", {{"prId", pr}, {"ignored", ignore}});
          break;
        }
        case 5:
          if (auto review = latest_review(pr)) {
            // The message carries the review's id, which `check_invariants` later compares with
            // the session that was resumed.
            steps << "follow-up " << review->id << "; ";
            (void)dispatcher_.call("send_followup",
                                   {{"reviewId", review->id},
                                    {"message", "follow-up " + std::to_string(review->id)}});
          }
          break;
        case 6:
          if (pick(2) == 0) {
            steps << "remove repo; ";
            (void)dispatcher_.call("remove_repo", {{"id", repo_.id}});
          } else {
            steps << "add repo; ";
            (void)dispatcher_.call("add_repo", {{"path", clone_path_}});
          }
          break;
        case 7:
          steps << "restart; ";
          restart();
          break;
        case 8:
          steps << "poll; ";
          poll_repo(app_, db_, repo_);
          break;
        default: {
          const int pause = pick(80);
          steps << "pause " << pause << " ms; ";
          std::this_thread::sleep_for(std::chrono::milliseconds(pause));  // part of the schedule
        }
      }
    }
    return steps.str();
  }

  // The invariants once everything asked for has had time to end.
  void check_invariants(const std::string& steps) {
    SCOPED_TRACE(steps);
    // No review queued or running without a live reviewer: all of them end.
    ASSERT_TRUE(eventually(
        [&] {
          // The workers are waited for as well, since a review's row can be terminal while its
          // worker is still finishing.
          auto active = db_->active_reviews();
          return active && active->empty() && wait_for_workers(std::chrono::seconds(1));
        },
        std::chrono::seconds(120)));
    for (int64_t pr : pr_ids_) ASSERT_TRUE(wait_pr_released(pr, std::chrono::seconds(30)));
    {
      std::lock_guard lock(RUNNING_PROCESSES().mutex);
      EXPECT_TRUE(RUNNING_PROCESSES().table.empty());
    }
    // Every review reached one terminal state, told exactly once.
    std::map<int64_t, int> told;
    // Follow-ups send the same event and are filtered out by their flag. Events and reviews pile
    // up over the schedules, so reviews from earlier ones are checked again each time.
    for (const auto& e : app_->events_named("review-done"))
      if (e.payload["followup"] == false) ++told[e.payload["review_id"].get<int64_t>()];
    std::map<std::string, int64_t> review_of_session;
    for (int64_t pr : pr_ids_) {
      const std::vector<Review> reviews = db_->list_reviews_for_pr(pr).value();
      for (const Review& review : reviews) {
        EXPECT_TRUE(review.status == "completed" || review.status == "failed" ||
                    review.status == "cancelled")
            << review.id << " " << review.status;
        // `told` yields 0 for a review without an event, so both a missing and a repeated one fail
        // here.
        EXPECT_EQ(told[review.id], 1) << "review " << review.id << " " << review.status;
        if (review.status == "failed") {
          EXPECT_TRUE(review.error.has_value()) << review.id;
        }
        if (review.session_id) review_of_session[*review.session_id] = review.id;
      }
    }
    // Never two reviewers at once in one checkout of a pull request. (A follow-up whose review's
    // checkout is gone runs read-only in the user's clone, beside any other such follow-up.)
    const std::string clone = std::filesystem::canonical(clone_path_).string();
    // An end line is matched to its folder by process id. A reused id does no harm, because its
    // next start line overwrites the entry.
    std::map<std::string, std::string> folder_of;
    std::map<std::string, std::set<std::string>> alive_in;
    std::istringstream spans(read_file(claude_dir() + "/spans.log"));
    for (std::string line; std::getline(spans, line);) {
      std::istringstream words(line);
      std::string word, pid, folder;
      words >> word >> pid >> folder;
      if (word == "start") {
        folder_of[pid] = unhex(folder);
        // The end line of such a run later erases from an empty set, which changes nothing.
        if (folder_of[pid] == clone) continue;
        auto& alive = alive_in[folder_of[pid]];
        EXPECT_TRUE(alive.empty()) << "two reviewers at once in " << folder_of[pid];
        alive.insert(pid);
      } else {
        alive_in[folder_of[pid]].erase(pid);
      }
    }
    // Every follow-up resumed its own review's conversation.
    for (const FakeClaudeCall& call : claude_calls()) {
      const auto resume = std::find(call.args.begin(), call.args.end(), "--resume");
      // Skips calls that resume nothing, and a flag with no session id after it.
      if (resume == call.args.end() || resume + 1 == call.args.end()) continue;
      const std::string& question = call.args.back();
      if (question.rfind("follow-up ", 0) != 0) continue;
      // 10 is the length of "follow-up ", so "follow-up 12" gives 12. A session that no review
      // recorded maps to 0 on the next line and shows up as a mismatch.
      const int64_t asked_of = std::stoll(question.substr(10));
      EXPECT_EQ(review_of_session[*(resume + 1)], asked_of) << question;
    }
  }

  GithubDouble github_;
  std::string clone_path_;
  std::vector<int64_t> pr_ids_;
  std::map<int64_t, std::string> heads_;
  ScopedEnv script_{"FAKE_CLAUDE_SCRIPT", dir_.file("script.jsonl")};
  ScopedEnv followup_{"FAKE_CLAUDE_FOLLOWUP_SCRIPT", dir_.file("script.jsonl")};
  Dispatcher dispatcher_{CommandContext{app_, db_}};
};

TEST_F(ReviewScheduleTest, RandomSchedulesKeepEveryReviewsLifeWhole) {
  const int64_t count = env_number("OVELO_SCHEDULES", 100);
  const int64_t first_seed = env_number("OVELO_SCHEDULE_SEED", 1);
  // One watcher spans all schedules; it is local to the test, so its thread is joined before the
  // fixture's database goes.
  Outliving outliving(*db_);
  for (int64_t i = 0; i < count; ++i) {
    // Seeds run upwards from the first: with the defaults, 1 to 100.
    const uint64_t seed = static_cast<uint64_t>(first_seed + i);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with OVELO_SCHEDULE_SEED=" +
                 std::to_string(seed) + " OVELO_SCHEDULES=1)");
    const std::string steps = run_schedule(seed);
    check_invariants(steps);
    // The next schedule would run on the state this one left behind, so going on after a failure
    // would only blur which seed caused it.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_TRUE(outliving.faults().empty()) << "a reviewer outlived its review by more than 6 s";
}

}  // namespace
}  // namespace ovelo::testing
