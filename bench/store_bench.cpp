// The store at scale: a generated store as after a year of heavy use (2,000 pull requests,
// 20,000 reviews, 1,000,000 messages), and the time of the store operations the sidebar, the
// review view, the queue and the tray menu run on it. Each figure is the median of repeated
// calls, measured with the store's indexes and, in the same run, without the indexes added
// for speed (as a store made by an older build has it before its next start).
#include <sqlite3.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "db/database.h"

namespace {

constexpr int kRepos = 20;
constexpr int kPullRequests = 2000;
constexpr int kReviewsPerPr = 10;
constexpr int kMessagesPerReview = 50;
// The long review that the paged read is measured on.
constexpr int kLongReviewMessages = 20'000;
constexpr int kQueued = 5;
constexpr double kGoalMs = 5.0;
// A page of a long review's messages, read as the user scrolls.
constexpr double kPageGoalMs = 1.0;

void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown error";
    sqlite3_free(err);
    bench::die(sql + ": " + message);
  }
}

struct Insert {
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      bench::die(sqlite3_errmsg(db));
    }
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert& i(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Insert& t(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_STATIC);
    return *this;
  }
  Insert& null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
  }
  void run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) bench::die(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// "YYYY-MM-DD HH:MM:SS" for a number of minutes into the year of use.
std::string timestamp(int64_t minutes) {
  // The store's year ends an hour ago, so that its last weeks are the spending's last 30 days.
  static const std::time_t start = std::time(nullptr) - 3600 - int64_t{20'000} * 26 * 60;
  std::time_t t = start + minutes * 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string filler(std::mt19937_64& rng, size_t size) {
  static const std::string words[] = {
      "the", "handler", "returns", "early", "when", "buffer", "is", "empty", "and",
      "`parse_line`", "checks", "bounds", "before", "reading", "function", "value",
      "this", "could", "leak", "the", "file", "descriptor", "on", "error", "path"};
  std::string out;
  while (out.size() < size) {
    out += words[rng() % std::size(words)];
    out += rng() % 11 == 0 ? "\n" : " ";
  }
  out.resize(size);
  return out;
}

// Message contents of the kinds and sizes a reviewer produces, reused across the store.
struct ContentPool {
  std::vector<std::pair<const char*, std::string>> items;
  explicit ContentPool(std::mt19937_64& rng) {
    for (int k = 0; k < 64; ++k) {
      items.emplace_back("thinking", filler(rng, 150 + rng() % 450));
      items.emplace_back("tool_use", "{\"input\":{\"file_path\":\"src/module_" +
                                         std::to_string(k) + ".cpp\"},\"tool\":\"Read\"}");
      items.emplace_back("tool_result", filler(rng, 100 + rng() % 900));
      items.emplace_back("text", filler(rng, 200 + rng() % 800));
    }
  }
};

void generate(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) bench::die("cannot open " + path);
  std::mt19937_64 rng(20240101);
  ContentPool pool(rng);
  exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
  {
    Insert repo(db, "INSERT INTO repos (id, local_path, github_repo) VALUES (?1, ?2, ?3)");
    for (int r = 1; r <= kRepos; ++r) {
      repo.i(1, r).t(2, "/home/user/src/project" + std::to_string(r))
          .t(3, "acme/project" + std::to_string(r)).run();
    }
    Insert pr(db,
              "INSERT INTO pull_requests (id, repo_id, pr_number, pr_title, pr_url, "
              "author_handle, session_id, head_sha, ignored, closed, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    // A year of use: pull requests arrive through the year. Most stay open in this store
    // (the sidebar's worst case); every 10th is closed and every 50th ignored.
    for (int p = 1; p <= kPullRequests; ++p) {
      int repo_id = (p - 1) % kRepos + 1;
      std::string number = std::to_string(100 + p);
      std::string repo = "acme/project" + std::to_string(repo_id);
      pr.i(1, p).i(2, repo_id).i(3, 100 + p)
          .t(4, "Refactor the parser and fix edge cases in module " + number)
          .t(5, "https://github.com/" + repo + "/pull/" + number)
          .t(6, "dev" + std::to_string(p % 37))
          .t(7, "5f0c2a1e-0000-4000-8000-" + std::to_string(100000000000 + p))
          .t(8, std::to_string(1000000000 + p) + "abcdef0123456789abcdef0123456789")
          .i(9, p % 50 == 0).i(10, p % 10 == 0)
          .t(11, timestamp(int64_t{p} * 262))
          .run();
    }
    // Reviews in the order they ran: each pull request gets its reviews over the weeks after
    // it arrives, so one pull request's reviews are spread through the table.
    Insert review(db,
                  "INSERT INTO reviews (id, pr_id, model, status, created_at, completed_at, "
                  "input_tokens, output_tokens, cost_usd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                  "?8, ?9 / 10000.0)");
    Insert message(db,
                   "INSERT INTO review_messages (review_id, msg_type, content, created_at) "
                   "VALUES (?1, ?2, ?3, ?4)");
    const int reviews = kPullRequests * kReviewsPerPr;
    for (int id = 1; id <= reviews; ++id) {
      // Review slot id-1 belongs to pull request ((id-1) / 10 + (id-1) % 10 * 7) folded into
      // range: a fixed shuffle that keeps ten reviews per pull request.
      int slot = id - 1;
      int pr_id = (slot / kReviewsPerPr + (slot % kReviewsPerPr) * 7) % kPullRequests + 1;
      const char* status = "completed";
      if (id > reviews - kQueued) status = "queued";
      else if (id % 23 == 0) status = "failed";
      else if (id % 41 == 0) status = "cancelled";
      std::string created = timestamp(int64_t{id} * 26);
      review.i(1, id).i(2, pr_id);
      if (id % 4 == 0) review.t(3, "opus"); else review.null(3);
      review.t(4, status).t(5, created);
      if (std::string(status) == "queued") review.null(6); else review.t(6, created);
      review.i(7, 20'000 + id % 30'000).i(8, 500 + id % 2'000).i(9, 100 + id % 9'000);
      review.run();
      for (int m = 0; m < kMessagesPerReview; ++m) {
        const auto& [kind, content] = pool.items[rng() % pool.items.size()];
        message.i(1, id).t(2, kind).t(3, content).t(4, created).run();
      }
    }
    // One long review besides, whose messages the paged read walks.
    const int long_review = reviews + 1;
    review.i(1, long_review).i(2, 1).null(3).t(4, "completed").t(5, timestamp(reviews * 26))
        .t(6, timestamp(reviews * 26)).i(7, 0).i(8, 0).i(9, 0).run();
    for (int m = 0; m < kLongReviewMessages; ++m) {
      const auto& [kind, content] = pool.items[rng() % pool.items.size()];
      message.i(1, long_review).t(2, kind).t(3, content).t(4, timestamp(reviews * 26)).run();
    }
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// The indexes that the schema batch adds for speed: every named index but the unique one on
// (repo_id, pr_number) that the store has always had.
std::vector<std::pair<std::string, std::string>> speed_indexes(sqlite3* db) {
  std::vector<std::pair<std::string, std::string>> out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                     "NULL AND name <> 'idx_pr_repo_number'",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
  }
  sqlite3_finalize(s);
  return out;
}

struct Op {
  std::string name;
  std::function<size_t(int)> call;  // sample number -> rows returned
  double goal_ms = kGoalMs;
};

struct Timing {
  double wall_ms = 0;  // median
  double cpu_ms = 0;   // median
};

// Medians of repeated calls, after one warm-up call: at least 3 (slow calls), at most 61,
// stopping after about 2 s.
Timing measure(const Op& op, size_t* rows) {
  std::vector<double> wall, cpu;
  *rows = op.call(63);
  auto begin = bench::Clock::now();
  for (int n = 0; n < 61; ++n) {
    auto start = bench::Clock::now();
    double cpu_start = bench::thread_cpu_ms();
    *rows = op.call(n);
    cpu.push_back(bench::thread_cpu_ms() - cpu_start);
    wall.push_back(bench::ms_since(start));
    if (n >= 2 && bench::ms_since(begin) > 2000) break;
  }
  return {bench::median(wall), bench::median(cpu)};
}

template <typename T>
size_t rows_of(const ovelo::Result<std::vector<T>>& result, const std::string& what) {
  if (!result) bench::die(what + ": " + result.error());
  return result->size();
}

int64_t store_bytes(const std::string& path) {
  std::error_code none;
  int64_t size = static_cast<int64_t>(std::filesystem::file_size(path, none));
  if (none) size = 0;
  std::error_code no_log;
  const auto wal = std::filesystem::file_size(path + "-wal", no_log);
  return size + (no_log ? 0 : static_cast<int64_t>(wal));
}

// Pruning half of the store: the pull requests of the first half (their reviews hold half of
// the messages, the long review with them) closed 400 days ago, pruned with the default of
// 180 days, then the space given back. Meanwhile a reader thread answers the sidebar and a
// page of a review of an open pull request, one after the other, as the interface would
// while the user works; their wall times, waits for the store's lock included, are the
// figures.
void prune_half(const std::string& path, ovelo::DatabasePtr db) {
  {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    exec(raw, "UPDATE pull_requests SET closed = 1 WHERE id <= " +
                  std::to_string(kPullRequests / 2));
    exec(raw, "UPDATE pull_requests SET inactive_since = datetime('now', '-400 days') "
              "WHERE id <= " + std::to_string(kPullRequests / 2));
    sqlite3_close(raw);
  }
  if (auto folded = db->free_space(); !folded) bench::die(folded.error());
  const auto before = db->storage_figures();
  if (!before) bench::die(before.error());
  const int64_t size_before = store_bytes(path);
  // A review of an open pull request (ids above the half), for the paged read.
  int64_t open_review = 0;
  auto listed = db->list_pull_requests();
  if (!listed) bench::die(listed.error());
  for (const auto& pr : *listed) {
    if (pr.id > kPullRequests / 2 && pr.latest_review_id) {
      open_review = *pr.latest_review_id;
      break;
    }
  }

  std::atomic<bool> done{false};
  std::vector<double> sidebar, page;
  // Reader thread: the interface's reads while the pruning runs.
  std::thread reader([&] {
    while (!done) {
      auto start = bench::Clock::now();
      if (auto listed = db->list_pull_requests(); !listed) bench::die(listed.error());
      sidebar.push_back(bench::ms_since(start));
      start = bench::Clock::now();
      if (auto read = db->get_review_messages_page(open_review, std::nullopt, 100); !read)
        bench::die(read.error());
      page.push_back(bench::ms_since(start));
    }
  });
  const auto prune_start = bench::Clock::now();
  auto pruned = db->prune_conversations(180);
  const double prune_ms = bench::ms_since(prune_start);
  if (!pruned) bench::die(pruned.error());
  const auto free_start = bench::Clock::now();
  auto freed = db->free_space();
  const double free_ms = bench::ms_since(free_start);
  if (!freed) bench::die(freed.error());
  done = true;
  reader.join();
  const int64_t size_after = store_bytes(path);

  std::fprintf(stderr, "store: pruned %" PRId64 " reviews, %" PRId64 " of %" PRId64
               " messages; %zu sidebar and %zu page reads meanwhile\n",
               pruned->reviews, pruned->messages, before->messages, sidebar.size(), page.size());
  const double mb = 1024.0 * 1024.0;
  bench::figure("store", "pruning half of the store (messages of 1,000 pull requests)",
                prune_ms / 1000, "s", "", -1,
                bench::fixed(static_cast<double>(pruned->messages), 0) +
                    " messages; longest hold of the lock " +
                    bench::fixed(pruned->longest_hold_ms) + " ms; then space returned in " +
                    bench::fixed(free_ms / 1000) + " s");
  bench::figure("store", "store file before / after pruning and returning space",
                static_cast<double>(size_after) / mb, "MB", "", -1,
                "before " + bench::fixed(static_cast<double>(size_before) / mb, 0) + " MB");
  std::vector<double> both = sidebar;
  both.insert(both.end(), page.begin(), page.end());
  bench::figure("store", "reads during pruning, p99 (list_pull_requests and a page of 100)",
                bench::quantile(both, 0.99), "ms", "<= 50 ms", bench::quantile(both, 0.99) <= 50,
                "wall, waits included; list_pull_requests p99 " +
                    bench::fixed(bench::quantile(sidebar, 0.99)) + " ms, max " +
                    bench::fixed(bench::quantile(sidebar, 1.0)) + " ms; page p99 " +
                    bench::fixed(bench::quantile(page, 0.99)) + " ms, max " +
                    bench::fixed(bench::quantile(page, 1.0)) + " ms");
}

}  // namespace

int main() {
  bench::ScratchDir dir("ovelo-store-bench");
  std::string path = (dir.path() / "data.db").string();
  // OVELO_BENCH_STORE_OUT=<file>: only generate the store there (for profiling its queries).
  if (const char* out = std::getenv("OVELO_BENCH_STORE_OUT")) {
    if (auto made = ovelo::Database::open(out); !made) bench::die(made.error());
    generate(out);
    return 0;
  }

  // The store's own schema, then the rows written straight into it with no other connection
  // open, then the store opened again as the application opens it.
  if (auto made = ovelo::Database::open(path); !made) bench::die(made.error());
  auto gen_start = bench::Clock::now();
  generate(path);
  double gen_ms = bench::ms_since(gen_start);
  auto opened = ovelo::Database::open(path);
  if (!opened) bench::die(opened.error());
  ovelo::DatabasePtr db = *opened;
  std::fprintf(stderr, "store: SQLite %s; generated %d PRs, %d reviews, %d messages in %.1f s\n",
               sqlite3_libversion(), kPullRequests, kPullRequests * kReviewsPerPr,
               kPullRequests * kReviewsPerPr * kMessagesPerReview, gen_ms / 1000);

  std::mt19937_64 rng(7);
  std::vector<int64_t> review_ids, pr_ids;
  for (int i = 0; i < 64; ++i) {
    review_ids.push_back(static_cast<int64_t>(rng() % (kPullRequests * kReviewsPerPr)) + 1);
    pr_ids.push_back(static_cast<int64_t>(rng() % kPullRequests) + 1);
  }
  std::vector<Op> ops = {
      {"list_pull_requests",
       [&](int) { return rows_of(db->list_pull_requests(), "list_pull_requests"); }},
      {"get_review_messages (one review)",
       [&](int n) {
         return rows_of(db->get_review_messages(review_ids[n % review_ids.size()]),
                        "get_review_messages");
       }},
      {"list_reviews_for_pr",
       [&](int n) {
         return rows_of(db->list_reviews_for_pr(pr_ids[n % pr_ids.size()]),
                        "list_reviews_for_pr");
       }},
      {"get_queued_reviews",
       [&](int) { return rows_of(db->get_queued_reviews(), "get_queued_reviews"); }},
      {"get_review_messages_page (newest 100 of a 20,000-message review)",
       [&](int) {
         auto page = db->get_review_messages_page(kPullRequests * kReviewsPerPr + 1, std::nullopt,
                                                  100);
         if (!page) bench::die("page: " + page.error());
         return page->messages.size();
       },
       kPageGoalMs},
      {"get_review_messages_page (100 from its middle)",
       [&](int n) {
         // Messages ids of the long review follow all the others': its middle is near the end.
         const int64_t middle = int64_t{kPullRequests} * kReviewsPerPr * kMessagesPerReview +
                                kLongReviewMessages / 2 + n % 1000;
         auto page =
             db->get_review_messages_page(kPullRequests * kReviewsPerPr + 1, middle, 100);
         if (!page) bench::die("page: " + page.error());
         return page->messages.size();
       },
       kPageGoalMs},
      {"spending (Settings)",
       [&](int) {
         auto spent = db->spending();
         if (!spent) bench::die("spending: " + spent.error());
         return spent->repos.size();
       }},
      {"list_recent_pull_requests(5) tray",
       [&](int) {
         return rows_of(db->list_recent_pull_requests(5), "list_recent_pull_requests");
       }},
  };

  // The store as this build makes it.
  std::vector<Timing> with;
  for (const auto& op : ops) {
    size_t rows = 0;
    with.push_back(measure(op, &rows));
    std::fprintf(stderr, "store: %s returned %zu rows\n", op.name.c_str(), rows);
  }

  // The same store without those indexes, as a store of the schema before them is.
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  auto indexes = speed_indexes(raw);
  for (const auto& [name, sql] : indexes) exec(raw, "DROP INDEX " + name);
  exec(raw, "PRAGMA user_version = 1");
  sqlite3_close(raw);
  std::vector<Timing> without;
  for (const auto& op : ops) {
    size_t rows = 0;
    without.push_back(measure(op, &rows));
  }
  db.reset();

  // The first start of that store with this build: the migrations make what is missing.
  auto reopen_start = bench::Clock::now();
  auto reopened = ovelo::Database::open(path);
  double reopen_ms = bench::ms_since(reopen_start);
  if (!reopened) bench::die(reopened.error());

  // The goal is judged on the CPU time of the call: on this shared machine the wall time
  // mostly measures the wait for a free core. Both are printed.
  for (size_t i = 0; i < ops.size(); ++i) {
    bench::figure("store", ops[i].name, with[i].cpu_ms, "ms",
                  "<= " + bench::fixed(ops[i].goal_ms, 0) + " ms",
                  with[i].cpu_ms <= ops[i].goal_ms,
                  "median CPU; wall " + bench::fixed(with[i].wall_ms) +
                      " ms; without the added indexes " + bench::fixed(without[i].cpu_ms) +
                      " ms CPU, x" + bench::fixed(without[i].cpu_ms / with[i].cpu_ms, 1));
  }
  bench::figure("store", "first open of an index-less store", reopen_ms, "ms", "", -1,
                "migrations build " + std::to_string(indexes.size()) + " indexes");
  prune_half(path, reopened.value());
  return 0;
}
