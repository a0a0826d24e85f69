// Hostile repository names, folder paths and pull-request titles: quotes, semicolons, $(...),
// backticks, line breaks, glob and redirection characters, leading dashes, very long text and
// non-ASCII. They go through the real paths: `git` in a real clone at the hostile folder, a
// poll pass that lists through the fake `gh` in the login shell, the review it starts through
// the fake `claude`, the store and the tray menu. Nothing that was not meant to run may run
// (no "canary" file appears anywhere), each value reaches the outside program as exactly one
// argument, and titles come back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "github/repo_ref.h"
#include "platform/workers.h"
#include "claude/runner.h"
#include "poller/poller.h"
#include "base/text.h"
#include "process/process.h"
#include "repos/repos.h"
#include "support/fake_claude.h"
#include "support/fake_gh.h"
#include "tray/tray_menu.h"

namespace ovelo::testing {
namespace {

namespace fs = std::filesystem;

// Runs the test inside `dir`, so that a relative "canary" would land where it is looked for.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Hostile {
  const char* what;
  std::string folder;  // one or more path components below the clones folder
  std::string repo;    // GitHub name as stored for the repository
  std::string title;   // the pull request's title as gh lists it
};

class HostileNames : public ReviewWorld {
 protected:
  HostileNames() : cwd_(dir_.path()) {
    // Start from no repository: each row brings its own.
    EXPECT_TRUE(db_->remove_repo(repo_.id).ok());
  }

  // A real git clone at `path` whose origin is acme/tools on GitHub.
  void make_clone(const std::string& path) {
    fs::create_directories(path);
    SpawnOptions git;
    git.program = "git";
    git.stdin_mode = Stdio::Null;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q", path},
          std::vector<std::string>{"-C", path, "remote", "add", "origin",
                                   "git@github.com:acme/tools.git"}}) {
      git.args = args;
      auto run = run_to_end(git);
      ASSERT_TRUE(run.ok()) << run.error();
      ASSERT_TRUE(run->status.success()) << run->stderr_text;
    }
  }

  void list(const std::string& github_repo, int64_t number, const std::string& title) {
    std::string key = github_repo;
    for (size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 2))
      key.replace(at, 1, "__");
    Json listing = Json::array({{{"number", number},
                                 {"title", title},
                                 {"url", "https://github.com/acme/tools/pull/1"},
                                 {"author", {{"login", "octocat"}}},
                                 {"headRefOid", "abc123"}}});
    write_file(gh_dir() + "/list/" + key + ".json", listing.dump());
  }

  // Every file named "canary" below the test's folder (where the hostile values point).
  std::vector<std::string> canaries() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      if (entry.path().filename() == "canary") found.push_back(entry.path().string());
    return found;
  }

  ScopedCwd cwd_;
};

TEST_F(HostileNames, ValuesReachToolsAsOneArgumentRunNothingAndTitlesStayUnchanged) {
  const std::string canary = dir_.file("canary");
  const std::string long_text = repeat("\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x90\x9B ", 1000);
  const std::vector<Hostile> rows = {
      {"quotes", "it's \"quoted\" 'twice'", "acme/it's \"q\"", "Don't \"break\" 'quotes' \\' \\\""},
      {"semicolons", "a; touch canary; b", "acme/x; touch " + canary + ";",
       "fix; touch " + canary + " && rm -rf ~ || true"},
      {"command substitution", "$(touch canary)", "acme/$(touch " + canary + ")",
       "$(touch " + canary + ") ${HOME} $HOME"},
      {"backticks", "`touch canary`", "acme/`touch " + canary + "`",
       "`touch " + canary + "` in a title"},
      {"line breaks", "line\nbreak\n; touch canary", "acme/new\nline; touch " + canary,
       "first\nsecond\r\nthird\t\x01"},
      {"globs and redirection", "*?[a] > out | cat <in &", "-acme/--help *",
       "<script>alert(1)</script> &amp; > /dev/null | cat"},
      {"long non-ASCII",
       repeat("\xC3\xA9", 120) + "/" + repeat("\xC3\xBC", 120) + "/" + repeat("\xE2\x80\x94", 80),
       "acme/" + repeat("\xC3\xBC", 100), long_text},
  };

  int64_t number = 100;
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.what);
    ++number;
    const std::string folder = clone("h") + "/" + row.folder;
    make_clone(folder);

    // git runs in the folder through the login shell and finds its origin.
    auto resolved = resolve_github_repo(folder);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(*resolved, "acme/tools");

    // One poll pass lists through gh and starts the review of the new pull request.
    Repo repo{};
    repo.id = db_->add_repo(folder, row.repo).value();
    repo.local_path = folder;
    repo.github_repo = row.repo;
    list(row.repo, number, row.title);
    const size_t gh_before = read_fake_gh_calls(gh_dir()).size();
    poll_repo(app_, db_, repo);
    ASSERT_TRUE(wait_for_workers(std::chrono::seconds(60)));

    // gh lists the pull requests, then (the clone knows no origin/HEAD) the review asks it
    // for the default branch, then, for a name of GitHub's shape, for what the pull request
    // says: the name reaches it as one argument each time (owner and name apart in the last).
    auto gh_calls = read_fake_gh_calls(gh_dir());
    const std::optional<RepoRef> ref = parse_repo_ref(row.repo);
    ASSERT_EQ(gh_calls.size(), gh_before + (ref ? 3 : 2));
    if (ref) {
      const std::vector<std::string>& asked = gh_calls[gh_before + 2];
      ASSERT_EQ(asked.size(), 10u);
      EXPECT_EQ(asked[0] + " " + asked[1], "api graphql");
      EXPECT_EQ(asked[5], "owner=" + ref->owner);
      EXPECT_EQ(asked[7], "name=" + ref->name);
      EXPECT_EQ(asked[9], "number=" + std::to_string(number));
    }
    EXPECT_EQ(gh_calls[gh_before],
              (std::vector<std::string>{"pr", "list", "--repo", row.repo, "-S",
                                        "user-review-requested:@me", "--json",
                                        "number,title,url,author,headRefOid,isDraft", "--limit",
                                        "1000"}));
    EXPECT_EQ(gh_calls[gh_before + 1],
              (std::vector<std::string>{"repo", "view", row.repo, "--json", "defaultBranchRef",
                                        "--jq", ".defaultBranchRef.name"}));

    auto prs = db_->get_open_prs_for_repo(repo.id).value();
    ASSERT_EQ(prs.size(), 1u);
    EXPECT_EQ(prs[0].pr_title, row.title);

    auto claude = claude_calls();
    ASSERT_FALSE(claude.empty());
    EXPECT_EQ(claude.back().cwd, fs::canonical(folder).string());
    auto reviews = db_->list_reviews_for_pr(prs[0].id).value();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(claude.back().args,
              build_review_args(default_policy_prompt(number, row.repo, std::nullopt), std::nullopt,
                                std::nullopt, kReadOnlyTools, std::nullopt, reviews[0].session_id));
    EXPECT_EQ(reviews[0].status, "completed");
  }

  // The tray lists the five most recent pull requests: each label is the full text, or a cut
  // of it at a character boundary ending in "...".
  update_tray_menu(app_, db_);
  size_t labels = 0;
  for (const TrayMenuItem& item : app_->tray_items()) {
    if (item.id.rfind("pr-", 0) != 0) continue;
    ++labels;
    const int64_t pr_id = std::stoll(item.id.substr(3));
    auto pr = db_->get_pull_request(pr_id).value();
    ASSERT_TRUE(pr);
    const std::string full =
        pr->github_repo.value_or("") + "#" + std::to_string(pr->pr_number) + " - " + pr->pr_title;
    EXPECT_TRUE(is_valid_utf8(item.label)) << item.label;
    if (full.size() <= 60) {
      EXPECT_EQ(item.label, full);
    } else {
      ASSERT_GE(item.label.size(), 3u);
      EXPECT_LE(item.label.size(), 60u);
      EXPECT_EQ(item.label.substr(item.label.size() - 3), "...");
      EXPECT_EQ(full.rfind(item.label.substr(0, item.label.size() - 3), 0), 0u) << item.label;
    }
  }
  EXPECT_EQ(labels, 5u);

  EXPECT_EQ(canaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovelo::testing
