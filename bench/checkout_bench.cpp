// The isolated checkout of a pull request on a large repository, through the real code paths.
//
// Generates a repository of --files files and --mb megabytes (one commit on main, packed), a
// bare repository that plays GitHub for it (refs/pull/<n>/head), and two clones whose origin
// is GitHub's address mapped onto the bare one, as tests/support/github_double.* does.
//
//   first review: prepare_pr_worktree (fetch of the head, worktree made) in one clone against
//     `git worktree add` alone of the same head in the other clone (its fetch done beforehand,
//     untimed), rounds alternating which side goes first, each round a new pull request;
//   later review: the same pull request's worktree moved to a new head that changes a few
//     files (prepare_pr_worktree again);
//   new head seen -> reviewer started: poll_repo with the fake gh listing the new head, until
//     the fake claude's first line reaches the user interface (an emitted "review-stream").
//
// Usage: bench_checkout --fakes DIR [--files N] [--mb N] [--rounds N] [--later N]
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "base/app_handle.h"
#include "base/events.h"
#include "platform/workers.h"
#include "bench_util.h"
#include "silent_app.h"
#include "db/database.h"
#include "poller/poller.h"
#include "repos/worktree.h"
#include "tools/tool_command.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

const std::string kRepo = "acme/big";

struct Options {
  std::string fakes;
  int files = 20000;
  int mb = 200;
  int rounds = 3;
  int later = 7;
};

std::string quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string git(const fs::path& folder) { return "git -C " + quote(folder.string()) + " "; }

// Printable pseudo-random text (about 3/4 of its size once compressed, as source code packs).
void write_noise(const fs::path& path, size_t size, uint64_t& state) {
  std::string text(size, ' ');
  static const char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 (){};=+-*/<>,.\n";
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    text[i] = alphabet[state % (sizeof alphabet - 1)];
  }
  std::ofstream(path, std::ios::binary) << text;
}

// The working repository and its bare "GitHub", with main holding every file.
void generate(const Options& o, const fs::path& work, const fs::path& bare) {
  const size_t per_file = static_cast<size_t>(o.mb) * 1024 * 1024 / static_cast<size_t>(o.files);
  uint64_t state = 0x9e3779b97f4a7c15ull;
  bench::sh("git init --quiet -b main " + quote(work.string()));
  for (int i = 0; i < o.files; ++i) {
    const fs::path dir = work / ("module" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    write_noise(dir / ("file" + std::to_string(i % 100) + ".txt"), per_file, state);
  }
  bench::sh(git(work) + "add -A && " + git(work) +
     "-c user.name=Bench -c user.email=bench@example.com commit --quiet -m main");
  bench::sh(git(work) + "repack --quiet -a -d --window=0 && " + git(work) + "prune");
  bench::sh("git clone --quiet --bare " + quote(work.string()) + " " + quote(bare.string()));
}

// A clone of GitHub's address mapped onto the bare repository, on main.
void clone(const fs::path& bare, const fs::path& path) {
  const std::string url = "https://github.com/" + kRepo + ".git";
  bench::sh("git -c url." + quote(bare.string()) + ".insteadOf=" + url + " clone --quiet " + url + " " +
     quote(path.string()));
  bench::sh(git(path) + "config url." + quote(bare.string()) + ".insteadOf " + url);
}

// A commit on `base` that rewrites `count` files, published as refs/pull/<number>/head.
std::string push_head(const fs::path& work, const fs::path& bare, const std::string& base,
                      int64_t number, int count, int modules, uint64_t& state) {
  bench::sh(git(work) + "checkout --quiet --detach " + base);
  for (int i = 0; i < count; ++i) {
    const int module = static_cast<int>((state >> 8) % static_cast<uint64_t>(modules));
    write_noise(work / ("module" + std::to_string(module)) / ("file" + std::to_string(i) + ".txt"),
                4096, state);
  }
  bench::sh(git(work) + "-c user.name=Bench -c user.email=bench@example.com commit --quiet -a -m head");
  const std::string head = bench::sh_output(git(work) + "rev-parse HEAD");
  bench::sh(git(work) + "push --quiet --force " + quote(bare.string()) + " HEAD:refs/pull/" +
     std::to_string(number) + "/head");
  return head;
}

// Notes when the first "review-stream" event of a review reaches the front end.
class StreamWatch : public bench::SilentApp {
 public:
  bool emit(const std::string& event, const ovelo::Json& payload) override {
    if (event != ovelo::kReviewStream) return true;
    std::lock_guard lock(mutex_);
    const int64_t review = payload.value("review_id", int64_t{0});
    if (!first_.count(review)) first_[review] = Clock::now();
    seen_.notify_all();
    return true;
  }
  // The moment the first event of a review other than `known` arrived.
  Clock::time_point wait_new(const std::map<int64_t, Clock::time_point>& known) {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (const auto& [review, at] : first_)
        if (!known.count(review)) return at;
      if (seen_.wait_for(lock, std::chrono::seconds(60)) == std::cv_status::timeout)
        bench::die("no review started within 60 s");
    }
  }
  std::map<int64_t, Clock::time_point> known() {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  std::map<int64_t, Clock::time_point> first_;
};

void list_pr(const fs::path& gh_dir, const std::string& head) {
  fs::create_directories(gh_dir / "list");
  std::ofstream(gh_dir / "list" / "acme__big.json")
      << R"([{"number":1,"title":"Big change","url":"https://github.com/acme/big/pull/1",)"
      << R"("author":{"login":"octocat","is_bot":false},"isDraft":false,"headRefOid":")" << head
      << "\"}]";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--fakes") o.fakes = value;
    else if (key == "--files") o.files = std::stoi(value);
    else if (key == "--mb") o.mb = std::stoi(value);
    else if (key == "--rounds") o.rounds = std::stoi(value);
    else if (key == "--later") o.later = std::stoi(value);
    else bench::die("unknown option " + key);
  }
  if (o.fakes.empty()) bench::die("--fakes needed");

  bench::ScratchDir dir("ovelo-checkout");
  const fs::path work = dir.path() / "work", bare = dir.path() / "bare.git";
  const fs::path yardstick = dir.path() / "yardstick", user = dir.path() / "clone";
  const fs::path home = dir.path() / "home", gh_dir = dir.path() / "gh";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("PATH", (o.fakes + ":" + std::getenv("PATH")).c_str(), 1);
  setenv("FAKE_GH_DIR", gh_dir.c_str(), 1);
  unsetenv("FAKE_CLAUDE_DIR");

  std::fprintf(stderr, "checkout: generating %d files, %d MB...\n", o.files, o.mb);
  const auto made = Clock::now();
  generate(o, work, bare);
  clone(bare, yardstick);
  clone(bare, user);
  std::fprintf(stderr, "checkout: generated in %.1f s\n", bench::ms_since(made) / 1e3);
  const std::string main_commit = bench::sh_output(git(work) + "rev-parse main");
  uint64_t state = 42;
  const int modules = (o.files + 99) / 100;

  // First review of a pull request: worktree made from nothing.
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < o.rounds; ++round) {
    const int64_t number = 100 + round;
    push_head(work, bare, main_commit, number, 5, modules, state);
    const fs::path plain = dir.path() / ("plain-" + std::to_string(number));
    bench::sh(git(yardstick) + "fetch --quiet --no-tags origin +refs/pull/" + std::to_string(number) +
       "/head:refs/bench/pr");
    double plain_ms = 0, ovelo_ms = 0;
    auto run_plain = [&] {
      const auto start = Clock::now();
      bench::sh(git(yardstick) + "worktree add --quiet --detach " + quote(plain.string()) +
         " refs/bench/pr");
      plain_ms = bench::ms_since(start);
    };
    auto run_ovelo = [&] {
      const auto start = Clock::now();
      auto made_worktree = ovelo::prepare_pr_worktree(user.string(), kRepo, number);
      ovelo_ms = bench::ms_since(start);
      if (!made_worktree) bench::die("prepare_pr_worktree: " + made_worktree.error());
    };
    if (round % 2 == 0) { run_plain(); run_ovelo(); } else { run_ovelo(); run_plain(); }
    std::fprintf(stderr, "checkout: round %d: ovelo %.0f ms, git worktree add %.0f ms\n", round,
                 ovelo_ms, plain_ms);
    ours.push_back(ovelo_ms);
    theirs.push_back(plain_ms);
    ratios.push_back(ovelo_ms / plain_ms);
    bench::sh(git(yardstick) + "worktree remove --force " + quote(plain.string()));
    ovelo::remove_pr_worktree(user.string(), kRepo, number);
  }
  const double ratio = bench::median(ratios);
  bench::figure("checkout", "first review: checkout / worktree add", ratio, "x", "<= 1.2",
                ratio <= 1.2,
                bench::fixed(bench::median(ours), 0) + " ms vs " +
                    bench::fixed(bench::median(theirs), 0) + " ms, medians of " +
                    std::to_string(o.rounds) + ", fetch of the head included");

  // Later reviews of one pull request: new heads, few files changed each.
  std::string head = push_head(work, bare, main_commit, 1, 5, modules, state);
  if (auto first = ovelo::prepare_pr_worktree(user.string(), kRepo, 1); !first)
    bench::die("prepare_pr_worktree: " + first.error());
  std::vector<double> later;
  for (int i = 0; i < o.later; ++i) {
    head = push_head(work, bare, head, 1, 5, modules, state);
    const auto start = Clock::now();
    auto moved = ovelo::prepare_pr_worktree(user.string(), kRepo, 1);
    later.push_back(bench::ms_since(start));
    if (!moved) bench::die("prepare_pr_worktree: " + moved.error());
    if (bench::sh_output(git(fs::path(moved.value())) + "rev-parse HEAD") != head)
      bench::die("the worktree is not at the new head");
  }
  const double later_s = bench::median(later) / 1e3;
  bench::figure("checkout", "later review: checkout of a new head", later_s, "s", "<= 0.3",
                later_s <= 0.3,
                "median of " + std::to_string(o.later) + ", worst " +
                    bench::fixed(bench::quantile(later, 1.0), 0) + " ms, 5 files changed");

  // New head seen by a poll -> the reviewer's first line in the interface.
  auto db = ovelo::Database::open((home / "bench.db").string());
  if (!db) bench::die("store: " + db.error());
  auto app = std::make_shared<StreamWatch>();
  ovelo::Repo repo{0, user.string(), kRepo};
  repo.id = (*db)->add_repo(repo.local_path, repo.github_repo).value();
  list_pr(gh_dir, head);
  ovelo::poll_repo(app, *db, repo);  // the pull request and its first review
  app->wait_new({});
  if (!ovelo::wait_for_workers(std::chrono::seconds(60))) bench::die("first review still runs");
  std::vector<double> started, listing;
  for (int i = 0; i < o.later; ++i) {
    head = push_head(work, bare, head, 1, 5, modules, state);
    list_pr(gh_dir, head);
    const auto known = app->known();
    const auto start = Clock::now();
    ovelo::poll_repo(app, *db, repo);
    started.push_back(std::chrono::duration<double, std::milli>(app->wait_new(known) - start)
                          .count());
    if (!ovelo::wait_for_workers(std::chrono::seconds(60))) bench::die("a review still runs");
    const auto listed = Clock::now();
    bench::sh("gh pr list --repo " + kRepo + " --json number > /dev/null");
    listing.push_back(bench::ms_since(listed));
  }
  bench::figure("checkout", "new head seen -> reviewer's first line", bench::median(started),
                "ms", "", -1,
                "median of " + std::to_string(o.later) + ", worst " +
                    bench::fixed(bench::quantile(started, 1.0), 0) +
                    " ms; includes the fake gh's listing, " +
                    bench::fixed(bench::median(listing), 0) + " ms alone");
  return 0;
}
