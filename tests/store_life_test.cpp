// A store that lasts: stores of every earlier schema open with every row kept, a store of a
// newer schema is refused untouched, old conversations are pruned and their space returned,
// a backup is consistent while the store is written, and a process killed in the middle of a
// migration or a pruning leaves a store that opens with nothing half-done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"
#include "support/fixtures.h"
#include "support/review_states.h"

namespace ovelo {
namespace {

using ovelo::testing::TempDir;

// A connection of the test's own, as another build or a person with the sqlite3 program
// would use the file.
class Raw {
 public:
  explicit Raw(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~Raw() { sqlite3_close(db_); }
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string message = err ? err : "error";
    sqlite3_free(err);
    return message;
  }
  // Every row of the query, each column as text ("<null>" for NULL), keyed by column name.
  std::vector<std::map<std::string, std::string>> rows(const std::string& sql) {
    std::vector<std::map<std::string, std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::map<std::string, std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        auto* value = sqlite3_column_text(stmt, i);
        row[sqlite3_column_name(stmt, i)] =
            value ? reinterpret_cast<const char*>(value) : "<null>";
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string text(const std::string& sql) {
    auto all = rows(sql);
    if (all.empty()) return "<no row>";
    return all[0].begin()->second;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(testing::fixtures_dir() + "/stores")) {
    if (entry.path().extension() == ".sql") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the fixture's dump into a store file at `path`.
void load_fixture(const std::string& name, const std::string& path) {
  const std::string dump =
      testing::read_file(testing::fixtures_dir() + "/stores/" + name + ".sql");
  Raw raw(path);
  ASSERT_EQ(raw.exec(dump), "") << name;
}

// The schema as a set of lines: each table's columns with type, NOT NULL and default, each
// index and each trigger. Two stores with the same lines read and write alike.
std::set<std::string> schema_lines(const std::string& path) {
  Raw raw(path);
  std::set<std::string> lines;
  for (auto& table : raw.rows("SELECT name, type FROM sqlite_master WHERE name NOT LIKE "
                              "'sqlite_%' ORDER BY name")) {
    const std::string name = table["name"];
    if (table["type"] != "table") {
      lines.insert(table["type"] + " " + name);
      continue;
    }
    for (auto& column : raw.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                 "pragma_table_info('" + name + "')")) {
      lines.insert(name + "." + column["name"] + " " + column["type"] + " notnull=" +
                   column["notnull"] + " default=" + column["dflt_value"] + " pk=" + column["pk"]);
    }
  }
  return lines;
}

std::vector<std::string> table_names(Raw& raw) {
  std::vector<std::string> names;
  for (auto& row : raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name"))
    names.push_back(row["name"]);
  return names;
}

int64_t file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

class StoreLifeTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("data.db"); }
  TempDir dir;
};

// Every store written before the schema had a version opens: every row of every table is
// kept with its values, every column it lacked has its default, and the schema it ends with
// is the one a new store gets.
TEST_F(StoreLifeTest, AStoreOfEveryEarlierSchemaOpensWithEveryRowKept) {
  const std::vector<std::string> fixtures = fixture_names();
  ASSERT_GE(fixtures.size(), 9u);
  const std::string fresh = dir.file("fresh.db");
  ASSERT_TRUE(Database::open(fresh).ok());
  const std::set<std::string> current = schema_lines(fresh);

  for (const std::string& name : fixtures) {
    SCOPED_TRACE(name);
    const std::string store = dir.file(name + ".db");
    load_fixture(name, store);
    std::map<std::string, std::vector<std::map<std::string, std::string>>> before;
    {
      Raw raw(store);
      for (const std::string& table : table_names(raw))
        before[table] = raw.rows("SELECT * FROM " + table + " ORDER BY rowid");
    }
    std::vector<std::string> log;
    auto opened = Database::open(store, [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The switch to incremental space return tells the log.
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("once so that it can return free space"), std::string::npos);

    Raw raw(store);
    EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(store::kSchemaVersion));
    EXPECT_EQ(raw.text("PRAGMA auto_vacuum"), "2");
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(schema_lines(store), current);
    for (const auto& [table, rows] : before) {
      auto after = raw.rows("SELECT * FROM " + table + " ORDER BY rowid");
      ASSERT_EQ(after.size(), rows.size()) << table;
      std::map<std::string, std::string> defaults;
      for (auto& column : raw.rows("SELECT name, dflt_value FROM pragma_table_info('" + table +
                                   "')"))
        defaults[column["name"]] = column["dflt_value"];
      for (size_t i = 0; i < rows.size(); ++i) {
        for (const auto& [column, value] : after[i]) {
          auto old = rows[i].find(column);
          if (old != rows[i].end()) {
            EXPECT_EQ(value, old->second) << table << "." << column << " row " << i;
          } else if (!(table == "pull_requests" && column == "inactive_since")) {
            EXPECT_EQ(value, defaults[column]) << table << "." << column << " row " << i;
          }
        }
      }
    }
    // A pull request closed or ignored before the store knew when counts as inactive since
    // its last activity; an open one is not inactive.
    EXPECT_EQ(raw.text("SELECT inactive_since FROM pull_requests WHERE id = 1"), "<null>");
    EXPECT_EQ(raw.text("SELECT inactive_since FROM pull_requests WHERE id = 2"),
              "2025-02-02 09:02:00");
    EXPECT_EQ(raw.text("SELECT inactive_since FROM pull_requests WHERE id = 3"),
              "2025-02-03 09:01:00");

    // The store works as one made today, and a second open changes nothing.
    auto listed = opened.value()->list_pull_requests();
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].latest_review_status, std::optional<std::string>("completed"));
    opened = Result<DatabasePtr>(make_error("closed"));
    log.clear();
    ASSERT_TRUE(Database::open(store, [&](const std::string& line) { log.push_back(line); }).ok());
    EXPECT_TRUE(log.empty());
  }
}

// A store written by a newer build is refused with the exact text, and not a byte of it
// changes; nor do its companion files appear.
TEST_F(StoreLifeTest, AStoreOfANewerSchemaIsRefusedUnchanged) {
  {
    Raw raw(path());
    ASSERT_EQ(raw.exec("PRAGMA journal_mode = DELETE; CREATE TABLE future (x); "
                       "INSERT INTO future VALUES (1); PRAGMA user_version = " +
                       std::to_string(store::kSchemaVersion + 3)),
              "");
  }
  const std::string bytes = testing::read_file(path());
  auto opened = Database::open(path());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_kind(), ErrorKind::InvalidArgument);
  EXPECT_EQ(opened.error(), "This store was written by a newer Ovelo (schema " +
                                std::to_string(store::kSchemaVersion + 3) +
                                "); this build reads up to schema " +
                                std::to_string(store::kSchemaVersion) + ".");
  EXPECT_EQ(testing::read_file(path()), bytes);
  EXPECT_FALSE(std::filesystem::exists(path() + "-wal"));
}

// The browser mode's start: the refusal printed as it is, exit status 1, the store untouched.
TEST_F(StoreLifeTest, ServeRefusesANewerStoreWithItsMessageAndStatusOne) {
  const std::string store = dir.file("home/.ovelo/data.db");
  std::filesystem::create_directories(dir.file("home/.ovelo"));
  {
    Raw raw(store);
    ASSERT_EQ(raw.exec("PRAGMA user_version = 99"), "");
  }
  const int status = testing::sh("HOME=" + testing::shell_word(dir.file("home")) + " " +
                                 testing::shell_word(OVELO_BINARY) + " --serve > " +
                                 testing::shell_word(dir.file("out")) + " 2> " +
                                 testing::shell_word(dir.file("err")));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::read_file(dir.file("err")),
            "This store was written by a newer Ovelo (schema 99); this build reads up to schema " +
                std::to_string(store::kSchemaVersion) + ".\n");
  EXPECT_EQ(testing::read_file(dir.file("out")), "");
  Raw raw(store);
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM sqlite_master"), "0");
}

// A new store is in incremental space-return mode from its first page: no rewrite, no log.
TEST_F(StoreLifeTest, ANewStoreStartsInIncrementalModeWithoutARewrite) {
  std::vector<std::string> log;
  ASSERT_TRUE(Database::open(path(), [&](const std::string& line) { log.push_back(line); }).ok());
  EXPECT_TRUE(log.empty());
  Raw raw(path());
  EXPECT_EQ(raw.text("PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(store::kSchemaVersion));
}

// --- Pruning -----------------------------------------------------------------------------

class PruneTest : public StoreLifeTest {
 protected:
  void SetUp() override {
    auto opened = Database::open(path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = opened.value();
    repo = db->add_repo("/src/app", "octo/app").value();
  }
  // A pull request with one review of `messages` messages of `size` bytes; `inactive` is a
  // time modifier for when it was closed or ignored, or empty for an open one.
  int64_t review_of(int64_t number, const std::string& inactive, const std::string& status,
                    int messages, size_t size = 10) {
    int64_t pr = db->upsert_pull_request(repo, number, "PR", "https://github.com/octo/app/pull/" +
                                                                std::to_string(number),
                                         std::nullopt)
                     ->id;
    int64_t review = db->create_review(pr, "opus").value();
    EXPECT_TRUE(testing::set_review_status(*db, review, status).ok());
    RunFigures figures;
    figures.session_cost_usd = 0.5;
    figures.input_tokens = 1000;
    EXPECT_TRUE(db->record_run_figures(review, figures, false).ok());
    for (int i = 0; i < messages; ++i)
      EXPECT_TRUE(db->add_review_message(review, "text", std::string(size, 'm')).ok());
    if (!inactive.empty()) {
      EXPECT_TRUE(db->set_pr_closed(pr, true).ok());
      Raw raw(path());
      EXPECT_EQ(raw.exec("UPDATE pull_requests SET inactive_since = datetime('now', '" +
                         inactive + "') WHERE id = " + std::to_string(pr)),
                "");
    }
    return review;
  }
  size_t messages_of(int64_t review) { return db->get_review_messages(review)->size(); }

  DatabasePtr db;
  int64_t repo = 0;
};

TEST_F(PruneTest, ClosingOrIgnoringStampsTheTimeAndReopeningClearsIt) {
  int64_t pr = db->upsert_pull_request(repo, 1, "PR", "u", std::nullopt)->id;
  Raw raw(path());
  const std::string since = "SELECT inactive_since IS NOT NULL FROM pull_requests WHERE id = " +
                            std::to_string(pr);
  struct Step {
    bool closed;
    bool ignored;
    const char* inactive;
  } steps[] = {{false, false, "0"}, {true, false, "1"}, {true, true, "1"},
               {false, true, "1"},  {false, false, "0"}, {false, true, "1"}};
  for (const Step& step : steps) {
    ASSERT_TRUE(db->set_pr_closed(pr, step.closed).ok());
    ASSERT_TRUE(db->set_pr_ignored(pr, step.ignored).ok());
    EXPECT_EQ(raw.text(since), step.inactive) << step.closed << step.ignored;
  }
  // Already inactive: a second flag keeps the first time.
  ASSERT_EQ(raw.exec("UPDATE pull_requests SET inactive_since = '2020-01-01 00:00:00'"), "");
  ASSERT_TRUE(db->set_pr_closed(pr, true).ok());
  EXPECT_EQ(raw.text("SELECT inactive_since FROM pull_requests"), "2020-01-01 00:00:00");
}

TEST_F(PruneTest, OnlyFinishedReviewsOfPullRequestsInactiveLongEnoughLoseTheirMessages) {
  struct Case {
    const char* what;
    std::string inactive;
    std::string status;
    bool pruned;
  };
  const std::vector<Case> cases = {
      {"closed 200 days ago", "-200 days", "completed", true},
      {"failed, closed 181 days ago", "-181 days", "failed", true},
      {"closed 179 days ago", "-179 days", "completed", false},
      {"open", "", "completed", false},
      {"still running on a pull request closed long ago", "-400 days", "in_progress", false},
  };
  std::vector<int64_t> reviews;
  for (size_t i = 0; i < cases.size(); ++i)
    reviews.push_back(review_of(static_cast<int64_t>(i + 1), cases[i].inactive, cases[i].status,
                                300));

  // Kept for ever: nothing goes.
  auto kept = db->prune_conversations(0);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->messages, 0);

  auto pruned = db->prune_conversations(180);
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  EXPECT_EQ(pruned->reviews, 2);
  EXPECT_EQ(pruned->messages, 600);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(messages_of(reviews[i]), cases[i].pruned ? 0u : 300u);
    EXPECT_EQ(db->conversation_pruned(reviews[i]).value(), cases[i].pruned);
    // The review's row stays with its status and figures: spending keeps adding up.
    Review review = **db->get_review(reviews[i]);
    EXPECT_EQ(review.status, cases[i].status);
    EXPECT_EQ(review.cost_usd, std::optional<double>(0.5));
  }
  EXPECT_EQ(db->spending()->last_30_days.reviews, 5);
  // A second pruning finds nothing more.
  EXPECT_EQ(db->prune_conversations(180)->messages, 0);
}

TEST_F(PruneTest, FreeingSpaceShrinksTheFileAndTheFiguresFollow) {
  const int64_t old_review = review_of(1, "-400 days", "completed", 400, 8000);
  const int64_t kept_review = review_of(2, "", "completed", 3);
  auto before = db->storage_figures();
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->reviews, 2);
  EXPECT_EQ(before->messages, 403);
  EXPECT_EQ(before->oldest_review, db->get_review(old_review).value()->created_at);
  EXPECT_EQ(before->schema_version, store::kSchemaVersion);
  ASSERT_TRUE(db->free_space().ok());  // the log folded in, so that sizes compare
  const int64_t size_before = file_size(path());

  ASSERT_EQ(db->prune_conversations(30)->messages, 400);
  EXPECT_GT(db->storage_figures()->free_bytes, 400 * 4000);
  auto freed = db->free_space();
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_GT(*freed, 400 * 4000);
  EXPECT_LT(file_size(path()), size_before - 400 * 4000);

  auto after = db->storage_figures();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->reviews, 2);
  EXPECT_EQ(after->messages, 3);
  EXPECT_EQ(after->free_bytes, 0);
  EXPECT_EQ(after->oldest_review, db->get_review(kept_review).value()->created_at);
  EXPECT_EQ(after->size_bytes, file_size(path()) + file_size(path() + "-wal"));
  Raw raw(path());
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

// --- Backup --------------------------------------------------------------------------------

TEST_F(PruneTest, ABackupWhileMessagesStreamIsConsistentAndNeverOverwritesUnasked) {
  const int64_t review = review_of(1, "", "in_progress", 100, 2000);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // Writer thread: a reviewer streaming messages all through the backup.
  std::thread writer([&] {
    while (!stop) {
      if (db->add_review_message(review, "text", std::string(2000, 'w')).ok()) ++written;
    }
  });
  while (written < 50) std::this_thread::yield();
  const std::string copy = dir.file("backup.db");
  Status done = db->backup_to(copy, false);
  const int at_end = written;
  stop = true;
  writer.join();
  ASSERT_TRUE(done.ok()) << done.error();

  Raw raw(copy);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(store::kSchemaVersion));
  const int copied = std::stoi(raw.text("SELECT COUNT(*) FROM review_messages"));
  EXPECT_GE(copied, 150);
  EXPECT_LE(copied, 100 + at_end);
  EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));

  // An existing file is kept unless the caller asks; the store itself never is a target.
  const std::string other = dir.file("other.db");
  testing::write_file(other, "keep me");
  struct Case {
    std::string file;
    bool overwrite;
    std::string error;  // empty: written
  } cases[] = {
      {other, false, other + " already exists"},
      {path(), true, "The backup cannot be written over the store itself"},
      {dir.file("no/such/folder/b.db"), false, "Cannot write"},
      {other, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Status result = db->backup_to(c.file, c.overwrite);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().substr(0, c.error.size()), c.error);
    }
  }
  Raw replaced(other);
  EXPECT_EQ(replaced.text("PRAGMA integrity_check"), "ok");
  // Nothing half-written is left beside the targets.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
}

// --- A process killed in the middle ------------------------------------------------------

// The child of a crash test stops at the named point: it tells the parent through a pipe and
// waits there for the SIGKILL.
int g_report_fd = -1;
std::string g_stop_at;

void stop_here(const char* point) {
  if (g_stop_at != point) return;
  [[maybe_unused]] ssize_t n = ::write(g_report_fd, point, std::strlen(point));
  for (;;) ::pause();
}

// Runs `body` in a child process that is killed (SIGKILL) when it reaches `point`. True when
// it reached it.
bool kill_at(const std::string& point, const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    g_report_fd = fds[1];
    g_stop_at = point;
    store::set_pause_point(stop_here);
    body();
    ::_exit(0);  // never reached the point
  }
  ::close(fds[1]);
  char buffer[64];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);  // the point, or end of file
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return n > 0 && std::string(buffer, static_cast<size_t>(n)) == point;
}

TEST_F(StoreLifeTest, AKillDuringAMigrationLeavesTheStoreAtTheVersionBefore) {
  load_fixture("01-first-release", path());
  ASSERT_TRUE(kill_at("migration 5", [&] { (void)Database::open(path()); }));
  {
    Raw raw(path());
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.text("PRAGMA user_version"), "4");
    // Migrations 1 to 4 are in; nothing of migration 5 is.
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM pragma_table_info('reviews') WHERE name = "
                       "'checkout'"),
              "1");
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM pragma_table_info('reviews') WHERE name = "
                       "'head_sha'"),
              "0");
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM review_messages"), "6");
  }
  auto opened = Database::open(path());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(schema_lines(path()).count("reviews.head_sha TEXT notnull=0 default=<null> pk=0"),
            1u);
  EXPECT_EQ(opened.value()->get_review_messages(1)->size(), 5u);
}

TEST_F(StoreLifeTest, AKillDuringTheRewriteLeavesTheStoreAsItWas) {
  load_fixture("09-posted-findings", path());
  {
    // Enough rows for the rewrite to take a while.
    Raw raw(path());
    ASSERT_EQ(raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 3000) INSERT INTO review_messages (review_id, msg_type, "
                       "content) SELECT 1, 'text', printf('%0500d', i) FROM n"),
              "");
  }
  ASSERT_TRUE(kill_at("vacuum", [&] { (void)Database::open(path()); }));
  {
    Raw raw(path());
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.text("PRAGMA user_version"), "9");
    EXPECT_EQ(raw.text("PRAGMA auto_vacuum"), "0");
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM review_messages"), "3006");
  }
  ASSERT_TRUE(Database::open(path()).ok());
  Raw raw(path());
  EXPECT_EQ(raw.text("PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(raw.text("SELECT COUNT(*) FROM review_messages"), "3006");
}

TEST_F(PruneTest, AKillDuringPruningLeavesEveryReviewWholeOrMarkedAndTheNextRunFinishes) {
  const int64_t old_review = review_of(1, "-400 days", "completed", 2000);
  const int64_t kept_review = review_of(2, "", "completed", 50);
  db.reset();  // the child opens the store itself
  ASSERT_TRUE(kill_at("prune batch", [&] {
    auto child_store = Database::open(path());
    if (child_store) (void)child_store.value()->prune_conversations(180);
  }));
  {
    Raw raw(path());
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    // The review was marked pruned with its first batch; the other is whole.
    EXPECT_EQ(raw.text("SELECT pruned_at IS NOT NULL FROM reviews WHERE id = " +
                       std::to_string(old_review)),
              "1");
    const int left = std::stoi(raw.text("SELECT COUNT(*) FROM review_messages WHERE review_id = " +
                                        std::to_string(old_review)));
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 2000);
    EXPECT_EQ(raw.text("SELECT COUNT(*) FROM review_messages WHERE review_id = " +
                       std::to_string(kept_review)),
              "50");
  }
  db = Database::open(path()).value();
  // Even with the setting now "for ever", the interrupted pruning is finished.
  auto finished = db->prune_conversations(0);
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished->reviews, 0);
  EXPECT_EQ(messages_of(old_review), 0u);
  EXPECT_EQ(messages_of(kept_review), 50u);
}

}  // namespace
}  // namespace ovelo
