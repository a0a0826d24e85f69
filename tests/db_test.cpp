/*
 * Exercises the SQLite-backed store through its own calls, on a database file in a temporary
 * directory, and checks what comes back, what stays on disk and which errors the caller sees. The
 * fixture opens the store, and its helpers add the parent repositories and pull requests that
 * reviews, messages and findings hang from. A second raw connection arranges states the store's
 * calls cannot produce and reads the tables directly. Tests of persistence release the open store
 * before they open the file again. The JSON test needs no database: it compares encoded records
 * with exact text.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "support/review_states.h"
#include "support/fixtures.h"

namespace ovelo {
namespace {

using ovelo::testing::TempDir;

// A second, raw connection to the same file: sets up rows and timestamps that the store's
// own operations never write (explicit creation times, NULLs, duplicates).
class Raw {
 public:
  // sqlite3_open creates the file when it is absent, and the tests of older stores rely on this to
  // build a database before the store has opened it.
  explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  // Closing follows the object's scope: a temporary such as Raw(path()).exec(...) holds its
  // connection for one statement only, while a named Raw keeps it to the end of its block.
  ~Raw() { sqlite3_close(db_); }
  // Returns the engine's message, or "" on success.
  std::string exec(const std::string& sql) {
    // sqlite3_exec runs every statement in a semicolon-separated string and stops at the first
    // failure. It allocates the error text itself, so the text is copied into a std::string before
    // sqlite3_free releases it.
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string message = err ? err : "error";
    sqlite3_free(err);
    return message;
  }
  // Gives the first column of the first row as text, whatever its type, so a count of three
  // compares as "3". The two markers keep an empty result apart from a NULL value. An SQL error
  // also ends as "<no row>", because the result then holds no row to read.
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out = "<no row>";
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      auto* value = sqlite3_column_text(stmt, 0);
      // The text belongs to the statement and dies with it, so it must be copied before
      // sqlite3_finalize.
      out = value ? reinterpret_cast<const char*>(value) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// GoogleTest builds a new fixture object for each test, so the tests share neither directory nor
// rows and may assume that their tables start empty.
class DbTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use db without
  // checking it.
  void SetUp() override {
    auto opened = Database::open(path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = opened.value();
  }
  std::string path() const { return dir.file("data.db"); }
  // Derives both unique columns from one name: "a" becomes path "/src/a" and GitHub name "octo/a",
  // so different names do not collide. ASSERT cannot be used in a function that returns a value,
  // hence the EXPECT and the -1 on failure.
  int64_t repo(const std::string& name) {
    auto id = db->add_repo("/src/" + name, "octo/" + name);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }
  // Adds a pull request by alice and returns its row id, which is not its number. The upsert takes
  // no creation time, so a requested one is written afterwards over a raw connection. With an
  // empty created_at the row keeps the time it was stored with.
  int64_t pr(int64_t repo_id, int64_t number, const std::string& created_at = "") {
    auto up = db->upsert_pull_request(repo_id, number, "PR " + std::to_string(number),
                                      "https://github.com/x/y/pull/" + std::to_string(number),
                                      std::string("alice"));
    EXPECT_TRUE(up.ok()) << up.error();
    if (!created_at.empty()) {
      Raw(path()).exec("UPDATE pull_requests SET created_at = '" + created_at +
                       "' WHERE id = " + std::to_string(up->id));
    }
    return up->id;
  }
  // Keeps the order of the list, so comparing the result with an expected vector checks the
  // sorting as well as the membership.
  static std::vector<int64_t> ids(const std::vector<PullRequest>& prs) {
    std::vector<int64_t> out;
    for (const auto& p : prs) out.push_back(p.id);
    return out;
  }

  // Members are destroyed in reverse order of declaration, so db, declared below, lets go of the
  // store before the directory object is destroyed.
  TempDir dir;
  DatabasePtr db;
};

// Writes one row of each kind, closes the store and reads everything back through a new one. The
// review also shows that create_review starts it as "queued" without being told to.
TEST_F(DbTest, ReopeningKeepsEveryRow) {
  int64_t r = repo("a");
  int64_t p = pr(r, 1);
  auto review = db->create_review(p, std::string("opus"));
  ASSERT_TRUE(review.ok());
  ASSERT_TRUE(db->add_review_message(*review, "text", "hello").ok());
  ASSERT_TRUE(db->set_finding_resolved(p, "T::f.cc::3", true).ok());
  // Releases the fixture's store, so the rows below have to come from the file and not from the
  // state of the store that wrote them.
  db.reset();

  auto again = Database::open(path());
  ASSERT_TRUE(again.ok()) << again.error();
  auto repos = again.value()->list_repos();
  ASSERT_TRUE(repos.ok());
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ((*repos)[0].github_repo, "octo/a");
  auto msgs = again.value()->get_review_messages(*review);
  ASSERT_TRUE(msgs.ok());
  ASSERT_EQ(msgs->size(), 1u);
  EXPECT_EQ((*msgs)[0].content, "hello");
  auto reviews = again.value()->list_reviews_for_pr(p);
  ASSERT_TRUE(reviews.ok());
  ASSERT_EQ(reviews->size(), 1u);
  EXPECT_EQ((*reviews)[0].model, std::optional<std::string>("opus"));
  EXPECT_EQ((*reviews)[0].status, "queued");
  auto keys = again.value()->get_resolved_findings(p);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, std::vector<std::string>{"T::f.cc::3"});
}

// Messages are committed to a write-ahead log. A store written by an older build in the
// rollback journal opens with its rows, and another connection reads what the store commits
// while the store is still open.
TEST_F(DbTest, AStoreFromTheRollbackJournalOpensAndOthersReadItsCommits) {
  const std::string old_path = dir.file("old.db");
  {
    // The old store holds a single table. The inner block closes this connection before the store
    // opens the file, since SQLite can leave the rollback journal only when no other connection is
    // using the database.
    Raw old(old_path);
    ASSERT_EQ(old.exec("CREATE TABLE repos (id INTEGER PRIMARY KEY, local_path TEXT NOT NULL "
                       "UNIQUE, github_repo TEXT NOT NULL UNIQUE, active INTEGER NOT NULL "
                       "DEFAULT 1, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
                       "INSERT INTO repos (local_path, github_repo) VALUES ('/src/x', 'octo/x');"),
              "");
    // Fixes the starting point: "delete" is SQLite's default rollback mode, so the "wal" read
    // further down proves that the store's open made the change.
    EXPECT_EQ(old.text("PRAGMA journal_mode"), "delete");
  }
  auto opened = Database::open(old_path);
  ASSERT_TRUE(opened.ok()) << opened.error();
  DatabasePtr store = opened.value();
  auto repos = store->list_repos();
  ASSERT_TRUE(repos.ok()) << repos.error();
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ((*repos)[0].github_repo, "octo/x");

  // The old file had no tables for pull requests, reviews or messages. These calls succeed only
  // because opening the store also creates the tables that are absent.
  auto up = store->upsert_pull_request((*repos)[0].id, 4, "PR 4", "https://github.com/octo/x/pull/4",
                                       std::nullopt);
  ASSERT_TRUE(up.ok()) << up.error();
  auto review = store->create_review(up->id, std::nullopt);
  ASSERT_TRUE(review.ok()) << review.error();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->add_review_message(*review, "text", "m").ok());
  // The settings table is new to this store: it is created at the open.
  EXPECT_EQ(store->list_settings().value(), std::vector<StoredSetting>{});
  ASSERT_TRUE(store->set_setting("reviewer_access", "\"full\"").ok());
  // Opened while store is still alive, so its answers come from committed data that a separate
  // connection can see. The write-ahead mode is recorded in the database file, which is why this
  // connection reports it without setting it.
  Raw other(old_path);
  EXPECT_EQ(other.text("SELECT value FROM settings WHERE key = 'reviewer_access'"), "\"full\"");
  EXPECT_EQ(other.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(other.text("SELECT COUNT(*) FROM review_messages WHERE review_id = " +
                       std::to_string(*review)),
            "3");
}

// Open hands back SQLite's own message and no store. One path fails because SQLite creates files
// but not folders, the other because the file's content is not a database.
TEST_F(DbTest, OpenReportsTheEnginesError) {
  // The file must not be empty: SQLite accepts an empty file as a new database. 4096 bytes of 'x'
  // more than fill the place of the file header, so the header check is what fails.
  testing::write_file(dir.file("garbage.db"), std::string(4096, 'x'));
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.file("missing/folder/data.db"), "unable to open database file"},
      {dir.file("garbage.db"), "file is not a database"},
  };
  for (const auto& c : cases) {
    auto opened = Database::open(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error(), c.message) << c.path;
  }
}

// The schema itself has to refuse duplicates, whatever path the write takes. For pull requests the
// unique pair is repository and number.
TEST_F(DbTest, UniqueConstraintsRejectDuplicates) {
  int64_t r = repo("a");
  pr(r, 7);
  Raw raw(path());
  // Inserted by hand because upsert_pull_request would turn the same pair into an update and never
  // meet the constraint.
  EXPECT_NE(raw.exec("INSERT INTO pull_requests (repo_id, pr_number, pr_title, pr_url) "
                     "VALUES (" + std::to_string(r) + ", 7, 't', 'u')"),
            "");

  // Same path under another GitHub name: the engine's message reaches the caller unchanged.
  auto clash = db->add_repo("/src/a", "octo/other");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error(), "UNIQUE constraint failed: repos.local_path");
  // The opposite clash, a known GitHub name at a new path. It goes through raw SQL because
  // add_repo can accept a known name with a new path, as the test of a removed repository shows.
  EXPECT_NE(raw.exec("INSERT INTO repos (local_path, github_repo) VALUES ('/elsewhere', "
                     "'octo/a')"),
            "");
}

// The second upsert is matched by repository and number, so it finds the first row and reports
// inserted as false with the same id. Everything set in between has to survive it.
TEST_F(DbTest, UpsertUpdatesTitleAndAuthorButKeepsTheRest) {
  int64_t r = repo("a");
  auto first = db->upsert_pull_request(r, 42, "Old", "https://one", std::string("alice"));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->inserted);
  ASSERT_TRUE(db->set_pr_head_sha(first->id, "abc123").ok());
  ASSERT_TRUE(db->set_pr_session_id(first->id, "sess-1").ok());
  ASSERT_TRUE(db->set_pr_ignored(first->id, true).ok());
  ASSERT_TRUE(db->set_pr_closed(first->id, true).ok());

  auto second = db->upsert_pull_request(r, 42, "New", "https://two", std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->inserted);
  EXPECT_EQ(second->id, first->id);

  auto got = db->get_pull_request(first->id);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  // Two layers are unwrapped: the outer one tells whether the query worked, the inner one whether
  // a row was found.
  const PullRequest& p = **got;
  EXPECT_EQ(p.pr_title, "New");
  EXPECT_EQ(p.pr_url, "https://one");
  // An absent author is written too: the upsert replaces "alice" with NULL and does not keep the
  // old value. The URL, in contrast, stays as first stored.
  EXPECT_EQ(p.author_handle, std::nullopt);
  EXPECT_EQ(p.head_sha, std::optional<std::string>("abc123"));
  EXPECT_EQ(p.session_id, std::optional<std::string>("sess-1"));
  EXPECT_TRUE(p.ignored);
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(p.github_repo, std::optional<std::string>("octo/a"));
  EXPECT_EQ(p.latest_review_id, std::nullopt);

  auto other = db->upsert_pull_request(r, 43, "Other", "https://three", std::nullopt);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->inserted);
  EXPECT_NE(other->id, first->id);

  // An unknown id is no error: the call succeeds and holds an empty optional, so callers must
  // check both.
  auto missing = db->get_pull_request(9999);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

// Eight threads make 20 calls each on one shared store, 160 upserts of the same pull request.
// Exactly one may report an insert, and all must agree on the row id, which requires finding and
// inserting the row to act as one step.
TEST_F(DbTest, ConcurrentUpsertsOfOnePullRequestInsertOneRow) {
  int64_t r = repo("a");
  constexpr int kThreads = 8;
  std::atomic<int> inserted{0};
  std::vector<int64_t> seen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // slot of seen, so the vector needs no lock, while the shared counter is atomic.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        auto up = db->upsert_pull_request(r, 5, "T", "U", std::nullopt);
        // A thread whose first call fails leaves -1 in its slot, and the comparison of ids after
        // the join then exposes it.
        if (!up.ok()) return;
        if (up->inserted) ++inserted;
        seen[t] = up->id;
      }
    });
  }
  // The joins come before any read of seen: they make the threads' plain writes visible here.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(inserted.load(), 1);
  for (int64_t id : seen) EXPECT_EQ(id, seen[0]);
  EXPECT_EQ(Raw(path()).text("SELECT COUNT(*) FROM pull_requests"), "1");
}

// A claim answers whether this caller got the review. Losing it, finding it in another state and
// naming an unknown id all give a successful false, and an error is kept for a query that fails.
TEST_F(DbTest, ClaimSucceedsOnlyForAQueuedReview) {
  int64_t p = pr(repo("a"), 1);
  auto review = db->create_review(p, std::nullopt);
  ASSERT_TRUE(review.ok());
  auto queued = db->get_queued_reviews();
  ASSERT_TRUE(queued.ok());
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].model, std::nullopt);

  // Both claims name the same queued review. The first moves it out of "queued", so the second no
  // longer matches and the queue is empty afterwards. This is what keeps two workers from running
  // one review.
  auto first = testing::claim(*db, *review);
  auto second = testing::claim(*db, *review);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(db->get_queued_reviews()->empty());

  auto cancelled = db->create_review(p, std::nullopt);
  ASSERT_TRUE(testing::set_review_status(*db, *cancelled, "cancelled").ok());
  EXPECT_FALSE(*testing::claim(*db, *cancelled));
  auto unknown = testing::claim(*db, 12345);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
}

// Each case starts with a completion time, stored or absent, sets one status and checks the
// column. "completed" and "failed" write the current time, and "failed" is shown to do so over an
// older value. The other statuses leave the column as it was, even when it holds a time.
TEST_F(DbTest, CompletionTimeIsWrittenOnlyForCompletedAndFailed) {
  int64_t p = pr(repo("a"), 1);
  const std::string old_stamp = "2001-01-01 00:00:00";
  struct Case {
    std::optional<std::string> stored_completed_at;
    std::string status;
    bool expect_fresh_stamp;  // otherwise the stored value stays
  } cases[] = {
      {std::nullopt, "completed", true},   {std::nullopt, "failed", true},
      {old_stamp, "failed", true},         {old_stamp, "cancelled", false},
      {std::nullopt, "cancelled", false},  {std::nullopt, "in_progress", false},
      {old_stamp, "in_progress", false},
  };
  Raw raw(path());
  for (const auto& c : cases) {
    auto id = db->create_review(p, std::nullopt);
    ASSERT_TRUE(id.ok());
    if (c.stored_completed_at) {
      // The old time is planted directly, while the review is still queued, because the store sets
      // a completion time only as a side effect of a status change.
      raw.exec("UPDATE reviews SET completed_at = '" + *c.stored_completed_at +
               "' WHERE id = " + std::to_string(*id));
    }
    ASSERT_TRUE(testing::set_review_status(*db, *id, c.status).ok());
    auto review = db->get_review(*id);
    ASSERT_TRUE(review.ok() && review->has_value());
    EXPECT_EQ((*review)->status, c.status);
    SCOPED_TRACE(c.status);
    if (c.expect_fresh_stamp) {
      ASSERT_TRUE((*review)->completed_at.has_value());
      EXPECT_NE(*(*review)->completed_at, old_stamp);
      // The current time cannot be predicted, so the test checks that the value differs from the
      // old one and has the same 19 characters, as in "2001-01-01 00:00:00".
      EXPECT_EQ((*review)->completed_at->size(), old_stamp.size());
    } else {
      EXPECT_EQ((*review)->completed_at, c.stored_completed_at);
    }
  }
  // Setting a status on an id that does not exist succeeds without touching anything, and the read
  // below shows that no row was created.
  EXPECT_TRUE(testing::set_review_status(*db, 777, "failed").ok());
  auto none = db->get_review(777);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// The rows are added out of date order, so sorting by id cannot pass for sorting by creation time.
// The ignored and the closed pull request carry the two latest dates and would head the list if
// either filter were lost.
TEST_F(DbTest, SidebarListsActiveOpenUnignoredNewestFirstWithLatestReview) {
  int64_t a = repo("a");
  int64_t b = repo("b");
  int64_t oldest = pr(a, 1, "2024-01-01 10:00:00");
  int64_t newest = pr(b, 2, "2024-01-03 10:00:00");
  int64_t middle = pr(a, 3, "2024-01-02 10:00:00");
  int64_t ignored = pr(a, 4, "2024-01-04 10:00:00");
  int64_t closed = pr(a, 5, "2024-01-05 10:00:00");
  ASSERT_TRUE(db->set_pr_ignored(ignored, true).ok());
  ASSERT_TRUE(db->set_pr_closed(closed, true).ok());

  // The latest review is the one with the highest id, whatever its status.
  auto r1 = db->create_review(middle, std::nullopt);
  auto r2 = db->create_review(middle, std::nullopt);
  // The older reviews get finished statuses while r3 stays queued, so picking the last finished
  // review instead of the highest id would return r2 and fail the check below.
  ASSERT_TRUE(testing::set_review_status(*db, *r1, "completed").ok());
  ASSERT_TRUE(testing::set_review_status(*db, *r2, "failed").ok());
  auto r3 = db->create_review(middle, std::nullopt);
  ASSERT_TRUE(r3.ok());

  auto list = db->list_pull_requests();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(ids(*list), (std::vector<int64_t>{newest, middle, oldest}));
  const PullRequest& with_reviews = (*list)[1];
  EXPECT_EQ(with_reviews.latest_review_id, std::optional<int64_t>(*r3));
  EXPECT_EQ(with_reviews.latest_review_status, std::optional<std::string>("queued"));
  EXPECT_EQ((*list)[0].latest_review_id, std::nullopt);
  EXPECT_EQ((*list)[0].latest_review_status, std::nullopt);
  EXPECT_EQ((*list)[0].github_repo, std::optional<std::string>("octo/b"));

  // The engine's own list keeps ignored pull requests and leaves closed ones out.
  auto open = db->get_open_prs_for_repo(a);
  ASSERT_TRUE(open.ok());
  // The test promises no order for this list, so the ids are sorted before the comparison. The
  // expected vector is in ascending order because the three rows were inserted in that sequence.
  auto open_ids = ids(*open);
  std::sort(open_ids.begin(), open_ids.end());
  EXPECT_EQ(open_ids, (std::vector<int64_t>{oldest, middle, ignored}));
  // This query does not fill in the latest review, even for the middle pull request, which has
  // three. Code that needs the review must not take the empty field to mean there is none.
  for (const auto& p : *open) EXPECT_EQ(p.latest_review_id, std::nullopt);

  // A removed repository's pull requests leave the list but keep their rows.
  ASSERT_TRUE(db->remove_repo(b).ok());
  EXPECT_EQ(ids(*db->list_pull_requests()), (std::vector<int64_t>{middle, oldest}));
  auto kept = db->get_pull_request(newest);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->has_value());
}

// Seven pull requests are dated 1 to 7 February. With a limit of 5 the list runs from the seventh
// down to the third, made[6] to made[2], and the two oldest drop out.
TEST_F(DbTest, TrayListHoldsTheNewestUpToTheLimit) {
  int64_t r = repo("a");
  std::vector<int64_t> made;
  for (int i = 1; i <= 7; ++i) made.push_back(pr(r, i, "2024-02-0" + std::to_string(i) + " 09:00:00"));
  auto recent = db->list_recent_pull_requests(5);
  ASSERT_TRUE(recent.ok()) << recent.error();
  EXPECT_EQ(ids(*recent), (std::vector<int64_t>{made[6], made[5], made[4], made[3], made[2]}));
  // The limit is an upper bound: asking for 50 returns the 7 that exist and is no error.
  auto all = db->list_recent_pull_requests(50);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 7u);
}

// The list is bound to one repository and depends on the ignored flag alone. The closed flag and
// the repository's removal do not hide a row, so a user can still find it and undo the choice.
TEST_F(DbTest, IgnoredListIncludesClosedAndInactiveRepositories) {
  int64_t r = repo("a");
  int64_t other = repo("b");
  pr(r, 1, "2024-01-01 00:00:00");  // not ignored: never listed
  int64_t older = pr(r, 2, "2024-01-02 00:00:00");
  int64_t newer = pr(r, 3, "2024-01-03 00:00:00");
  int64_t elsewhere = pr(other, 4, "2024-01-04 00:00:00");
  for (int64_t id : {older, newer, elsewhere}) ASSERT_TRUE(db->set_pr_ignored(id, true).ok());
  ASSERT_TRUE(db->set_pr_closed(newer, true).ok());
  ASSERT_TRUE(db->create_review(newer, std::nullopt).ok());
  ASSERT_TRUE(db->remove_repo(r).ok());

  auto ignored = db->list_ignored_prs(r);
  ASSERT_TRUE(ignored.ok()) << ignored.error();
  EXPECT_EQ(ids(*ignored), (std::vector<int64_t>{newer, older}));
  // The newer pull request does have a review, but this list leaves the field empty.
  EXPECT_EQ((*ignored)[0].latest_review_id, std::nullopt);
  EXPECT_TRUE((*ignored)[0].closed);

  // Clearing the flag takes the pull request off the list at once, although its repository is
  // still removed.
  ASSERT_TRUE(db->set_pr_ignored(older, false).ok());
  EXPECT_EQ(ids(*db->list_ignored_prs(r)), (std::vector<int64_t>{newer}));
}

// Removal hides a repository and keeps its row. Adding the same GitHub name again finds that row,
// makes it active and stores the new path. The id stays the same, so the pull requests that point
// to it are attached again without any change.
TEST_F(DbTest, AddRepoReactivatesARemovedRepositoryAtItsNewPath) {
  int64_t zeta = *db->add_repo("/src/zeta", "octo/zeta");
  int64_t alpha = *db->add_repo("/src/alpha", "octo/alpha");
  auto listed = db->list_repos();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, alpha);  // ordered by GitHub name

  int64_t p = pr(zeta, 9);
  ASSERT_TRUE(db->remove_repo(zeta).ok());
  ASSERT_EQ(db->list_repos()->size(), 1u);

  auto back = db->add_repo("/moved/zeta", "octo/zeta");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, zeta);
  auto repos = db->list_repos();
  ASSERT_EQ(repos->size(), 2u);
  // Index 1 is zeta, since "octo/alpha" sorts before it.
  EXPECT_EQ((*repos)[1].local_path, "/moved/zeta");
  auto kept = db->get_pull_request(p);
  ASSERT_TRUE(kept.ok() && kept->has_value());
  EXPECT_EQ((*kept)->repo_id, zeta);
}

// Findings are kept by pull request and key. Resolving one twice must leave one row with its first
// time, and clearing a key that was never stored counts as success.
TEST_F(DbTest, ResolvingIsIdempotentAndUnresolvingUnknownKeysSucceeds) {
  const std::string key = "Null deref::src/a.cc::12";
  const int64_t p = pr(repo("a"), 1);
  ASSERT_TRUE(db->set_finding_resolved(p, key, true).ok());
  Raw raw(path());
  // Moves the stored time far into the past. Without this, a second resolve that rewrote the time
  // could fall within the same second and go unnoticed.
  raw.exec("UPDATE pr_resolved_findings SET resolved_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(db->set_finding_resolved(p, key, true).ok());
  // Reads the row count and the earliest time as one string, so a duplicate row and a changed time
  // would both show in the same comparison.
  EXPECT_EQ(raw.text("SELECT COUNT(*) || ' ' || MIN(resolved_at) FROM pr_resolved_findings"),
            "1 2000-01-01 00:00:00");

  EXPECT_TRUE(db->set_finding_resolved(p, "never::stored::1", false).ok());
  ASSERT_TRUE(db->set_finding_resolved(p, key, false).ok());
  auto keys = db->get_resolved_findings(p);
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
}

// Settings are text under a key: setting one again replaces its value. Keys and values are
// bound, so quotes and SQL in them are stored as they are.
TEST_F(DbTest, SettingsAreKeptByKeyAndReplaced) {
  EXPECT_EQ(db->list_settings().value(), std::vector<StoredSetting>{});
  const std::string hostile = "'); DROP TABLE settings; --";
  ASSERT_TRUE(db->set_setting("reviewer_access", "\"full\"").ok());
  ASSERT_TRUE(db->set_setting("b", hostile).ok());
  ASSERT_TRUE(db->set_setting(hostile, "2").ok());
  ASSERT_TRUE(db->set_setting("reviewer_access", "\"read-only\"").ok());
  // The list is ordered by key and not by insertion: the apostrophe that starts the hostile key
  // sorts before "b", and "b" before "reviewer_access". The first value of reviewer_access is
  // gone, and no second row stands beside it.
  const std::vector<StoredSetting> expected = {
      {hostile, "2"}, {"b", hostile}, {"reviewer_access", "\"read-only\""}};
  EXPECT_EQ(db->list_settings().value(), expected);
  db.reset();
  auto again = Database::open(path());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value()->list_settings().value(), expected);

  // The table disappears while the store is open, so both the write and the read have to fail.
  // Each passes SQLite's message on, and the read does not pretend that there are no settings.
  Raw(path()).exec("DROP TABLE settings");
  auto failed = again.value()->set_setting("a", "1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table: settings");
  EXPECT_EQ(again.value()->list_settings().error(), "no such table: settings");
}

// Messages of two reviews are written in turn, so the read must both filter by review and keep the
// order. The ids are checked to rise, not to be consecutive, because the other review's messages
// take ids in between.
TEST_F(DbTest, MessagesComeBackInInsertionOrder) {
  int64_t review = *db->create_review(pr(repo("a"), 1), std::nullopt);
  int64_t other = *db->create_review(pr(repo("b"), 1), std::nullopt);
  std::vector<std::string> kinds = {"text", "thinking", "tool_use", "tool_result", "user"};
  for (const auto& kind : kinds) {
    ASSERT_TRUE(db->add_review_message(review, kind, kind + " body\nline two").ok());
    ASSERT_TRUE(db->add_review_message(other, kind, "other").ok());
  }
  auto messages = db->get_review_messages(review);
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ((*messages)[i].msg_type, kinds[i]);
    EXPECT_EQ((*messages)[i].content, kinds[i] + " body\nline two");
    EXPECT_EQ((*messages)[i].review_id, review);
    if (i > 0) {
      EXPECT_GT((*messages)[i].id, (*messages)[i - 1].id);
    }
  }
}

// A failed insert must neither break the open store nor be retried later. Renaming the table away
// and back provokes one real failure between two good inserts on the same store.
TEST_F(DbTest, MessageInsertReportsTheEnginesErrorAndRecoversWhenTheTableIsBack) {
  int64_t p = pr(repo("a"), 1);
  auto review = db->create_review(p, std::nullopt);
  ASSERT_TRUE(review.ok());
  ASSERT_TRUE(db->add_review_message(*review, "text", "first").ok());

  Raw raw(path());
  ASSERT_EQ(raw.exec("ALTER TABLE review_messages RENAME TO kept"), "");
  auto failed = db->add_review_message(*review, "text", "lost");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such table: review_messages");

  ASSERT_EQ(raw.exec("ALTER TABLE kept RENAME TO review_messages"), "");
  // The explicit length 3 keeps the zero byte inside the string, since building it from the
  // literal alone would stop after "a". Reading back all three bytes shows that content is stored
  // and read by length, not up to a terminator.
  auto second = db->add_review_message(*review, "thinking", std::string("a\0b", 3));
  ASSERT_TRUE(second.ok()) << second.error();
  auto msgs = db->get_review_messages(*review);
  ASSERT_TRUE(msgs.ok());
  // Two messages and not three: "lost" was reported as failed and is not written once the table
  // returns.
  ASSERT_EQ(msgs->size(), 2u);
  EXPECT_EQ((*msgs)[0].content, "first");
  EXPECT_EQ((*msgs)[1].msg_type, "thinking");
  EXPECT_EQ((*msgs)[1].id, *second);
  EXPECT_EQ((*msgs)[1].content, std::string("a\0b", 3));
}

// One unreadable row fails the whole list, and the error names the column. Skipping the row would
// give a shorter list that looks complete. A read of the good review alone still works, so the
// damage stays with queries that touch the bad row.
TEST_F(DbTest, ANullInARequiredColumnFailsTheWholeRead) {
  int64_t p = pr(repo("a"), 1);
  int64_t good = *db->create_review(p, std::nullopt);
  Raw raw(path());
  // NULL is given explicitly, because leaving the column out would let a default apply. The row
  // takes the next id, which is how good + 1 finds it below.
  ASSERT_EQ(raw.exec("INSERT INTO reviews (pr_id, status) VALUES (" + std::to_string(p) +
                     ", NULL)"),
            "");
  ASSERT_EQ(raw.exec("INSERT INTO pull_requests (repo_id, pr_number, pr_title, pr_url) "
                     "VALUES (NULL, 2, 't', 'u')"),
            "");

  auto list = db->list_reviews_for_pr(p);
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error().find("status"), std::string::npos) << list.error();
  EXPECT_TRUE(db->get_review(good).ok());
  EXPECT_FALSE(db->get_review(good + 1).ok());
  // The orphan pull request has no repository, so the join leaves it out entirely.
  EXPECT_TRUE(db->list_pull_requests().ok());
}

// Reviews in three states stand side by side, with the running ones not adjacent. Only those two
// are failed, with the given text as their error and a completion time, and their ids are returned
// in ascending order.
TEST_F(DbTest, FailInProgressReviewsFailsOnlyRunningOnes) {
  int64_t p = pr(repo("a"), 1);
  int64_t queued = *db->create_review(p, std::nullopt);
  int64_t running1 = *db->create_review(p, std::nullopt);
  int64_t done = *db->create_review(p, std::nullopt);
  int64_t running2 = *db->create_review(p, std::nullopt);
  ASSERT_TRUE(*testing::claim(*db, running1));
  ASSERT_TRUE(*testing::claim(*db, running2));
  ASSERT_TRUE(testing::set_review_status(*db, done, "completed").ok());
  // Noted before the call, so the check further down can tell that the completed review kept its
  // own time.
  std::string done_at = *(*db->get_review(done))->completed_at;

  auto changed = db->fail_in_progress_reviews("Gone");
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(*changed, (std::vector<int64_t>{running1, running2}));
  for (int64_t id : {running1, running2}) {
    auto r = *db->get_review(id);
    EXPECT_EQ(r->status, "failed");
    EXPECT_EQ(r->error, std::optional<std::string>("Gone"));
    EXPECT_TRUE(r->completed_at.has_value());
  }
  EXPECT_EQ((*db->get_review(queued))->status, "queued");
  EXPECT_EQ((*db->get_review(queued))->completed_at, std::nullopt);
  EXPECT_EQ((*db->get_review(done))->completed_at, std::optional<std::string>(done_at));
  // Nothing is running any more, so a second call succeeds with an empty list.
  EXPECT_TRUE(db->fail_in_progress_reviews("Gone")->empty());
}

// Encoded records are compared as text, so the order of members counts as well as their values.
// The bare and full versions of a record show each optional field both ways: an unset one is
// written as null and not left out.
TEST(RecordsJson, MembersInFieldOrderWithNullsAndBooleans) {
  PullRequest bare;
  bare.id = 3;
  bare.repo_id = 1;
  bare.pr_number = 17;
  bare.pr_title = "Fix \"quotes\"";
  bare.pr_url = "https://github.com/o/r/pull/17";
  PullRequest full = bare;
  full.author_handle = "bob";
  full.session_id = "s-1";
  full.head_sha = "deadbeef";
  full.ignored = true;
  full.github_repo = "o/r";
  full.latest_review_status = "in_progress";
  full.latest_review_id = 9;
  Review review;
  review.id = 5;
  review.pr_id = 3;
  review.status = "cancelled";
  review.created_at = "2024-05-01 12:00:00";
  review.checkout = "worktree";
  review.head_sha = "abc";
  Review measured = review;
  measured.model_used = "claude-sonnet-4-5";
  measured.duration_ms = 130000;
  measured.num_turns = 7;
  measured.input_tokens = 41000;
  measured.output_tokens = 200;
  // 0.5 has an exact binary form, so it prints as 0.5 without stray digits.
  measured.cost_usd = 0.5;
  measured.refused_tool_calls = 1;
  // The record holds the refused calls as JSON text, and the encoder emits them as an array, not
  // as a quoted string. When unset, the field becomes [] instead of null, unlike its neighbours,
  // so a reader can loop over it without a check.
  measured.refused_calls = R"(["Bash: rm -rf build"])";
  measured.error = "The reviewer stopped: API Error: 400 bad";
  // The values are given in field order: id, review id, type, content, creation time.
  ReviewMessage message{8, 5, "text", "hi\n", "2024-05-01 12:00:01"};

  struct Case {
    Json encoded;
    std::string expected;
  } cases[] = {
      {to_json(Repo{2, "/src/r", "o/r"}), R"({"id":2,"local_path":"/src/r","github_repo":"o/r"})"},
      {to_json(bare),
       R"({"id":3,"repo_id":1,"pr_number":17,"pr_title":"Fix \"quotes\"",)"
       R"("pr_url":"https://github.com/o/r/pull/17","author_handle":null,"session_id":null,)"
       R"("head_sha":null,"ignored":false,"closed":false,"skipped":null,"github_repo":null,)"
       R"("latest_review_status":null,"latest_review_id":null})"},
      {to_json(full),
       R"({"id":3,"repo_id":1,"pr_number":17,"pr_title":"Fix \"quotes\"",)"
       R"("pr_url":"https://github.com/o/r/pull/17","author_handle":"bob","session_id":"s-1",)"
       R"("head_sha":"deadbeef","ignored":true,"closed":false,"skipped":null,"github_repo":"o/r",)"
       R"("latest_review_status":"in_progress","latest_review_id":9})"},
      {to_json(review),
       R"({"id":5,"pr_id":3,"model":null,"status":"cancelled",)"
       R"("created_at":"2024-05-01 12:00:00","completed_at":null,"checkout":"worktree","head_sha":"abc",)"
       R"("model_used":null,"duration_ms":null,"num_turns":null,"input_tokens":null,)"
       R"("output_tokens":null,"cost_usd":null,"refused_tool_calls":null,"refused_calls":[],)"
       R"("error":null,"session_id":null,"confinement":null,"since_sha":null})"},
      {to_json(measured),
       R"({"id":5,"pr_id":3,"model":null,"status":"cancelled",)"
       R"("created_at":"2024-05-01 12:00:00","completed_at":null,"checkout":"worktree","head_sha":"abc",)"
       R"("model_used":"claude-sonnet-4-5","duration_ms":130000,"num_turns":7,"input_tokens":41000,)"
       R"("output_tokens":200,"cost_usd":0.5,"refused_tool_calls":1,)"
       R"("refused_calls":["Bash: rm -rf build"],"error":"The reviewer stopped: API Error: 400 bad",)"
       R"("session_id":null,"confinement":null,"since_sha":null})"},
      {to_json(message),
       R"({"id":8,"review_id":5,"msg_type":"text","content":"hi\n",)"
       R"("created_at":"2024-05-01 12:00:01"})"},
      {to_json_list(std::vector<Repo>{{1, "/a", "o/a"}, {2, "/b", "o/b"}}),
       R"([{"id":1,"local_path":"/a","github_repo":"o/a"},)"
       R"({"id":2,"local_path":"/b","github_repo":"o/b"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded.dump(), c.expected);
}

}  // namespace
}  // namespace ovelo

namespace ovelo {
namespace {

// Builds the figures of one run. The total is the running cost of the whole session, not of this
// run, while the token counts belong to the run alone. Model, duration, turns and refused calls
// are left at their defaults.
RunFigures run_figures(std::optional<std::string> session, std::optional<double> total,
                       int64_t input, int64_t output) {
  RunFigures figures;
  figures.session_id = std::move(session);
  figures.session_cost_usd = total;
  figures.input_tokens = input;
  figures.output_tokens = output;
  return figures;
}

// Three runs share session "s-1", whose total grows 0.0042, 0.0056, 0.0070. Each run costs the
// difference to the total before it, so the runs must be recorded in the order they ran.
TEST_F(DbTest, ARunsCostIsTheSessionTotalsStepAndFollowUpsAddToTheirReview) {
  int64_t p = pr(repo("a"), 1);
  int64_t review = *db->create_review(p, std::nullopt);
  RunFigures first = run_figures("s-1", 0.0042, 1000, 10);
  first.model_used = "claude-sonnet-4-5";
  first.duration_ms = 130000;
  first.num_turns = 7;
  first.refused_calls = {"Bash: rm -rf build", "WebFetch: https://x.test"};
  // The last argument tells how the figures are stored: false records a review's own run, true
  // adds a follow-up to what the review already holds.
  ASSERT_TRUE(db->record_run_figures(review, first, false).ok());
  // The follow-up resumes the session: its cost is the total's step, its tokens its own.
  ASSERT_TRUE(db->record_run_figures(review, run_figures("s-1", 0.0056, 500, 5), true).ok());
  // A re-review resumes it again, as a review of its own.
  int64_t again = *db->create_review(p, std::nullopt);
  ASSERT_TRUE(db->record_run_figures(again, run_figures("s-1", 0.0070, 300, 3), false).ok());
  // A run that ended before its result line reported nothing but its model.
  int64_t killed = *db->create_review(p, std::nullopt);
  RunFigures bare;
  bare.model_used = "claude-opus-4-1";
  ASSERT_TRUE(db->record_run_figures(killed, bare, false).ok());

  Review r = **db->get_review(review);
  EXPECT_EQ(r.model_used, "claude-sonnet-4-5");
  EXPECT_EQ(r.duration_ms, 130000);
  EXPECT_EQ(r.num_turns, 7);
  // Tokens are summed as reported: 1000 + 500 in and 10 + 5 out. The follow-up brought no model,
  // duration or turns, so those of the first run stand.
  EXPECT_EQ(r.input_tokens, 1500);
  EXPECT_EQ(r.output_tokens, 15);
  // The first run costs 0.0042 and the follow-up 0.0056 - 0.0042 = 0.0014, together 0.0056.
  // Differences of doubles are rarely exact, hence the tolerance.
  EXPECT_NEAR(*r.cost_usd, 0.0056, 1e-9);
  EXPECT_EQ(r.refused_tool_calls, 2);
  EXPECT_EQ(to_json(r)["refused_calls"].dump(), R"(["Bash: rm -rf build","WebFetch: https://x.test"])");
  Review a = **db->get_review(again);
  // The new review pays only its own step, 0.0070 - 0.0056 = 0.0014. Charging it the full total
  // would count the first review's cost twice.
  EXPECT_NEAR(*a.cost_usd, 0.0014, 1e-9);
  EXPECT_EQ(a.input_tokens, 300);
  // A run that reported its figures and had no refusals stores zero, whereas the killed run below
  // keeps its unreported figures empty. Unknown and nothing are kept apart.
  EXPECT_EQ(a.refused_tool_calls, 0);
  Review k = **db->get_review(killed);
  EXPECT_EQ(k.model_used, "claude-opus-4-1");
  EXPECT_EQ(k.cost_usd, std::nullopt);
  EXPECT_EQ(k.input_tokens, std::nullopt);
  EXPECT_EQ(k.duration_ms, std::nullopt);
}

TEST_F(DbTest, AStoreOfAnOlderBuildGainsTheFigureColumnsAndKeepsItsReviews) {
  // The store is let go before its file is removed, and only then does the raw connection create a
  // new file at the same path. Removing the file first would leave the open store attached to a
  // deleted database.
  db.reset();
  std::filesystem::remove(path());
  Raw raw(path());
  ASSERT_EQ(raw.exec("CREATE TABLE reviews (id INTEGER PRIMARY KEY, pr_id INTEGER, model TEXT,"
                     " status TEXT DEFAULT 'queued', created_at DATETIME DEFAULT"
                     " CURRENT_TIMESTAMP, completed_at DATETIME);"
                     "INSERT INTO reviews (pr_id, status) VALUES (1, 'completed');"),
            "");
  auto opened = Database::open(path());
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The old row is read through the new columns and gives empty values for them, which shows that
  // opening the store adds the columns without rewriting what was there.
  Review old = **(*opened)->get_review(1);
  EXPECT_EQ(old.status, "completed");
  EXPECT_EQ(old.cost_usd, std::nullopt);
  EXPECT_EQ(old.error, std::nullopt);
  ASSERT_TRUE(testing::set_review_status(**opened, 1, "completed",
                                         "The reviewer stopped: API Error: 400 bad")
                  .ok());
  // An older build names its columns and reads the row as before.
  EXPECT_EQ(raw.text("SELECT status || '|' || error FROM reviews WHERE id = 1"),
            "completed|The reviewer stopped: API Error: 400 bad");
}

// The seeds spread over two repositories and four ages, so each period holds a different sum and a
// wrong boundary shows in the figures. They also mix whole and incremental reviews, which are
// averaged separately.
TEST_F(DbTest, SpendingAddsUpTodayTheLastWeekTheLastMonthAndEachRepository) {
  int64_t a = pr(repo("a"), 1);
  int64_t b = pr(repo("b"), 2);
  struct Seed {
    int64_t pr;
    double total;
    const char* age;     // SQLite time modifier
    const char* status;  // how it ended
    const char* since;   // the commit an incremental review started from
  } seeds[] = {
      {a, 1.00, "-1 minutes", "completed", nullptr},
      {a, 0.50, "-3 days", "completed", "abc1234"},
      {b, 0.25, "-1 minutes", "completed", "abc1234"},
      {b, 2.00, "-20 days", "completed", nullptr},
      {b, 9.00, "-40 days", "completed", nullptr},  // older than 30 days: not counted
  };
  int n = 0;
  for (const Seed& seed : seeds) {
    int64_t review = *db->create_review(seed.pr, std::nullopt);
    // Each seed gets a session of its own, "s-0", "s-1" and so on. In a shared session only the
    // step from the previous total would be charged, and the seeded amounts would not be the
    // costs.
    ASSERT_TRUE(db->record_run_figures(review,
                                       run_figures("s-" + std::to_string(n++), seed.total, 100, 10),
                                       false)
                    .ok());
    if (seed.since) {
      ASSERT_TRUE(db->set_review_since(review, seed.since).ok());
    }
    // The age and the final status are written directly, since the store stamps a new review with
    // the present and offers no way to date it back.
    Raw(path()).exec("UPDATE reviews SET created_at = datetime('now', '" + std::string(seed.age) +
                     "'), status = '" + seed.status + "' WHERE id = " + std::to_string(review));
  }
  // A failed incremental review counts in the sums, not in the averages.
  int64_t failed = *db->create_review(b, std::nullopt);
  ASSERT_TRUE(db->record_run_figures(failed, run_figures("s-failed", 0.0, 0, 0), false).ok());
  ASSERT_TRUE(db->set_review_since(failed, "abc1234").ok());
  Raw(path()).exec("UPDATE reviews SET status = 'failed' WHERE id = " + std::to_string(failed));
  Result<Spending> spent = db->spending();
  ASSERT_TRUE(spent.ok()) << spent.error();
  // "Today" starts at local midnight: a review of a minute ago may belong to yesterday.
  const bool minute_ago_is_today =
      Raw(path()).text("SELECT datetime('now', '-1 minutes') >= "
                       "datetime('now', 'localtime', 'start of day', 'utc')") == "1";
  EXPECT_NEAR(spent->today.cost_usd, minute_ago_is_today ? 1.25 : 0, 1e-9);
  // The last 7 days hold 1.00 + 0.50 + 0.25 = 1.75. The count is 4 because the failed review,
  // which cost nothing, is included.
  EXPECT_NEAR(spent->last_7_days.cost_usd, 1.75, 1e-9);
  EXPECT_EQ(spent->last_7_days.reviews, 4);
  // The review of 20 days ago joins in: 1.75 + 2.00 = 3.75. Four seeds with 100 input and 10
  // output tokens each make 400 and 40, and the failed review adds none.
  EXPECT_NEAR(spent->last_30_days.cost_usd, 3.75, 1e-9);
  EXPECT_EQ(spent->last_30_days.input_tokens, 400);
  EXPECT_EQ(spent->last_30_days.output_tokens, 40);
  ASSERT_EQ(spent->repos.size(), 2u);
  EXPECT_EQ(spent->repos[0].github_repo, "octo/b");  // the costliest first
  // The repository figures cover the same 30 days: 0.25 + 2.00 = 2.25 for "octo/b", without the
  // 9.00 of 40 days ago, which would have made it 11.25.
  EXPECT_NEAR(spent->repos[0].figures.cost_usd, 2.25, 1e-9);
  EXPECT_EQ(spent->repos[1].github_repo, "octo/a");
  EXPECT_NEAR(spent->repos[1].figures.cost_usd, 1.50, 1e-9);
  // Per repository, what one completed review costs on average, whole and incremental.
  EXPECT_EQ(spent->repos[0].whole_average_usd, 2.00);
  // The failed incremental review cost 0, so counting it would halve this average to 0.125. The
  // seeded amounts are exact in binary, which lets the averages be compared without a tolerance.
  EXPECT_EQ(spent->repos[0].incremental_average_usd, 0.25);
  EXPECT_EQ(spent->repos[1].whole_average_usd, 1.00);
  EXPECT_EQ(spent->repos[1].incremental_average_usd, 0.50);
}

}  // namespace
}  // namespace ovelo
