// Ingest: a stand-in `claude` prints a long transcript as fast as it can (`cat` of a file) and
// the real runner reads, parses, stores and emits every line. The baseline, measured in the
// same run on the same disk, stores the same messages with plain single-row autocommit INSERTs
// into a fresh SQLite file. The figure is the ratio of the two rates (1.0: the runner costs
// nothing beyond the store's own commits): the median of the ratios of pairs of runs.
//
//   bench_ingest [--dir DIR] [--lines N] [--pairs N] [--label TEXT]
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/events.h"
#include "bench_util.h"
#include "silent_app.h"
#include "claude/runner.h"
#include "db/database.h"
#include "stream_lines.h"

namespace {

// A front end that does what a real one does with an event, short of sending it: encodes the
// payload. Counts what it was given.
class CountingApp : public bench::SilentApp {
 public:
  bool emit(const std::string& event, const ovelo::Json& payload) override {
    std::string encoded = payload.dump();
    bytes += encoded.size();
    if (event == ovelo::kReviewStream) ++stream_events;
    return true;
  }

  std::atomic<size_t> stream_events{0};
  std::atomic<size_t> bytes{0};
};

struct Options {
  std::string dir;
  size_t lines = 20000;
  int pairs = 3;
  std::string label = "disk";
};

void write_transcript(const std::string& path, size_t lines) {
  std::ofstream out(path, std::ios::binary);
  bench::StreamWriter writer(42);
  out << bench::StreamWriter::system_line() << '\n';
  for (size_t n = 0; n + 2 < lines; ++n) out << writer.body_line(n) << '\n';
  out << bench::StreamWriter::result_line() << '\n';
  if (!out) bench::die("cannot write " + path);
}

void write_executable(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  if (chmod(path.c_str(), 0755) != 0) bench::die("cannot chmod " + path);
}

struct IngestRun {
  double seconds = 0;
  std::vector<ovelo::ReviewMessage> messages;
};

IngestRun run_ingest(const std::filesystem::path& dir, int round) {
  std::string db_path = (dir / ("ingest-" + std::to_string(round) + ".db")).string();
  auto opened = ovelo::Database::open(db_path);
  if (!opened) bench::die(opened.error());
  ovelo::DatabasePtr db = *opened;
  auto repo = db->add_repo((dir / "repo").string(), "acme/widgets");
  if (!repo) bench::die(repo.error());
  auto pr = db->upsert_pull_request(*repo, 7, "Parser fixes",
                                    "https://github.com/acme/widgets/pull/7", "dev");
  if (!pr) bench::die(pr.error());
  auto review = db->create_review(pr->id, std::nullopt);
  if (!review) bench::die(review.error());
  auto app = std::make_shared<CountingApp>();

  auto start = bench::Clock::now();
  ovelo::Status done = ovelo::run_review(app, db, *review, pr->id, (dir / "repo").string(),
                                         "acme/widgets", 7, std::nullopt, std::nullopt);
  IngestRun run;
  run.seconds = bench::ms_since(start) / 1000;
  if (!done) bench::die("run_review: " + done.error());

  auto status = db->get_review(*review);
  if (!status || !*status || (*status)->status != "completed") {
    bench::die("the review did not complete");
  }
  auto messages = db->get_review_messages(*review);
  if (!messages) bench::die(messages.error());
  run.messages = std::move(*messages);
  if (run.messages.size() != app->stream_events) {
    bench::die("stored " + std::to_string(run.messages.size()) + " messages but emitted " +
               std::to_string(app->stream_events.load()));
  }
  db.reset();
  std::filesystem::remove(db_path);
  return run;
}

// `settings`: statements run on the fresh connection first ("" for the engine's defaults).
double run_baseline(const std::filesystem::path& dir, int round,
                    const std::vector<ovelo::ReviewMessage>& messages, const char* settings) {
  std::string path = (dir / ("baseline-" + std::to_string(round) + ".db")).string();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) bench::die("cannot open " + path);
  if (sqlite3_exec(db, settings, nullptr, nullptr, nullptr) != SQLITE_OK) {
    bench::die(sqlite3_errmsg(db));
  }
  const char* table =
      "CREATE TABLE review_messages (id INTEGER PRIMARY KEY, review_id INTEGER, "
      "msg_type TEXT NOT NULL, content TEXT NOT NULL, "
      "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";
  if (sqlite3_exec(db, table, nullptr, nullptr, nullptr) != SQLITE_OK) {
    bench::die(sqlite3_errmsg(db));
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO review_messages (review_id, msg_type, content) "
                         "VALUES (?1, ?2, ?3)", -1, &insert, nullptr);
  auto start = bench::Clock::now();
  for (const auto& m : messages) {
    sqlite3_bind_int64(insert, 1, m.review_id);
    sqlite3_bind_text(insert, 2, m.msg_type.data(), static_cast<int>(m.msg_type.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, m.content.data(), static_cast<int>(m.content.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) bench::die(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  double seconds = bench::ms_since(start) / 1000;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  return seconds;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--dir") o.dir = argv[i + 1];
    else if (key == "--lines") o.lines = std::stoul(argv[i + 1]);
    else if (key == "--pairs") o.pairs = std::stoi(argv[i + 1]);
    else if (key == "--label") o.label = argv[i + 1];
    else bench::die("unknown option " + key);
  }
  if (o.lines < 3 || o.pairs < 1) bench::die("need --lines >= 3 and --pairs >= 1");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (!options.dir.empty()) setenv("OVELO_BENCH_DIR", options.dir.c_str(), 1);
  bench::ScratchDir scratch("ovelo-ingest-bench");
  const auto& dir = scratch.path();
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "repo");
  std::filesystem::create_directories(dir / "home");
  std::string transcript = (dir / "transcript.jsonl").string();
  write_transcript(transcript, options.lines);
  // The stand-in reviewer prints the whole transcript at once, whatever it is asked.
  write_executable((dir / "bin" / "claude").string(),
                   "#!/bin/sh\nexec cat \"" + transcript + "\"\n");
  std::string path = (dir / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);  // the log file goes there

  // The store's own connection settings, for a second yardstick: the same inserts into a
  // store set up as the application sets up its own, which leaves only the runner's work
  // (reading, parsing, encoding events) between the two.
  std::vector<double> ingest_s, baseline_s, ratios, same_settings_ratios;
  size_t stored = 0;
  std::vector<ovelo::ReviewMessage> previous;
  for (int round = 0; round < options.pairs; ++round) {
    // The order within a pair alternates, so that a disk that slows down or speeds up over
    // the run favours neither side. The baseline stores the messages the runner stored.
    double baseline = 0;
    bool baseline_first = round % 2 == 1;
    if (baseline_first) baseline = run_baseline(dir, round, previous, "");
    IngestRun ingest = run_ingest(dir, round);
    if (!baseline_first) baseline = run_baseline(dir, round, ingest.messages, "");
    same_settings_ratios.push_back(
        run_baseline(dir, round, ingest.messages, ovelo::kStoreConnectionSettings) / ingest.seconds);
    previous = ingest.messages;
    stored = ingest.messages.size();
    ingest_s.push_back(ingest.seconds);
    baseline_s.push_back(baseline);
    ratios.push_back(baseline / ingest.seconds);
    std::fprintf(stderr, "ingest[%s] round %d: %zu lines -> %zu messages in %.2f s; "
                 "baseline %.2f s\n", options.label.c_str(), round + 1, options.lines,
                 stored, ingest.seconds, baseline);
  }
  double lines = static_cast<double>(options.lines);
  double ingest_rate = lines / bench::median(ingest_s);
  double baseline_rate = lines / bench::median(baseline_s);
  double ratio = bench::median(ratios);
  std::string tag = "ingest";
  std::string where = "(" + options.label + ")";
  bench::figure(tag, "runner lines/s " + where, ingest_rate, "/s", "", -1,
                std::to_string(options.lines) + " lines, " + std::to_string(stored) +
                    " messages, median of " + std::to_string(options.pairs));
  bench::figure(tag, "baseline autocommit INSERTs, same lines/s " + where, baseline_rate, "/s",
                "", -1, "same messages into a fresh SQLite file");
  bench::figure(tag, "ratio runner/baseline " + where, ratio, "x", ">= 0.9", ratio >= 0.9,
                "median of per-pair ratios");
  bench::figure(tag, "ratio runner/INSERTs with the store's settings " + where,
                bench::median(same_settings_ratios), "x", "", -1,
                "write-ahead log, synchronous = NORMAL; the runner's own work shows");
  return 0;
}
