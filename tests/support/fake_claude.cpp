/*
 * Turns the logs of the fake claude into values a test can compare, and builds the fixture for
 * review tests. ReviewWorld points HOME and the fakes' variables at its temp folder, creates the
 * folders there, then opens a database and stores one repository and one pull request in it. The
 * status and message helpers read that database back.
 */
#include "support/fake_claude.h"

#include <filesystem>
#include <sstream>

#include "platform/workers.h"
#include "claude/runner.h"

namespace ovelo::testing {

std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << m.kind << ": " << m.content.substr(0, 200)
             << (m.content.size() > 200 ? "... (" + std::to_string(m.content.size()) + " bytes)"
                                        : "");
}

std::string decode_hex(const std::string& hex) {
  std::string bytes;
  // Stops before an unpaired last digit: "41420" gives "AB".
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Keeps empty fields, which decode to empty arguments: "2f  61" with two spaces gives "2f", "" and
// "61". An empty line still gives one field, so the caller can read fields[0] unchecked.
static std::vector<std::string> split_spaces(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t space = line.find(' ', start);
    fields.push_back(
        line.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) return fields;
    start = space + 1;
  }
}

std::vector<FakeClaudeCall> read_fake_claude_calls(const std::string& dir) {
  std::vector<FakeClaudeCall> calls;
  std::istringstream lines(read_file(dir + "/calls.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields = split_spaces(line);
    FakeClaudeCall call;
    // The first field is the working directory, the others are the arguments in order.
    call.cwd = decode_hex(fields[0]);
    for (size_t i = 1; i < fields.size(); ++i) call.args.push_back(decode_hex(fields[i]));
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> read_fake_claude_pids(const std::string& dir) {
  std::vector<std::string> pids;
  std::istringstream lines(read_file(dir + "/pids.log"));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) pids.push_back(line);
  return pids;
}

std::string default_policy_prompt(int64_t number, const std::string& repo,
                                  const std::optional<std::string>& session_id) {
  return build_review_prompt(number, repo, session_id, policy_notes(RepoPolicy{}));
}

// Members are initialized in the order the class declares them, so dir_ has to stay ahead of the
// ScopedEnv members that take their paths from it.
ReviewWorld::ReviewWorld()
    : home_("HOME", dir_.path()),
      claude_env_("FAKE_CLAUDE_DIR", dir_.file("claude")),
      gh_env_("FAKE_GH_DIR", dir_.file("gh")),
      script_env_("FAKE_CLAUDE_SCRIPT", std::nullopt),
      followup_script_env_("FAKE_CLAUDE_FOLLOWUP_SCRIPT", std::nullopt),
      delay_env_("FAKE_CLAUDE_LINE_DELAY", std::nullopt),
      exit_env_("FAKE_CLAUDE_EXIT", std::nullopt) {
  std::filesystem::create_directories(claude_dir());
  std::filesystem::create_directories(gh_dir() + "/list");
  std::filesystem::create_directories(gh_dir() + "/state");
  auto opened = Database::open(dir_.file("data.db"));
  // Setup failures are thrown because gtest's ASSERT_ macros cannot be used in a constructor.
  if (!opened) throw std::runtime_error(opened.error());
  db_ = opened.value();
  repo_.local_path = clone("tools");
  repo_.github_repo = "acme/tools";
  auto added = db_->add_repo(repo_.local_path, repo_.github_repo);
  if (!added) throw std::runtime_error(added.error());
  repo_.id = added.value();
  auto pr = db_->upsert_pull_request(repo_.id, 42, "Fix build",
                                     "https://github.com/acme/tools/pull/42", "octocat");
  if (!pr) throw std::runtime_error(pr.error());
  pr_id_ = pr->id;
}

void ReviewWorld::TearDown() {
  // EXPECT and not ASSERT, so that the timings are reset even after a timeout; values set by one
  // test would otherwise carry over to the next.
  EXPECT_TRUE(wait_for_workers(std::chrono::seconds(60))) << "worker threads still running";
  set_watchdog_timings(WatchdogTimings{});
}

std::string ReviewWorld::clone(const std::string& name) {
  std::string path = dir_.file("clones/" + name);
  std::filesystem::create_directories(path);
  // canonical fails on a path that does not exist, so the folder is created first. It also
  // resolves symbolic links.
  return std::filesystem::canonical(path).string();
}

std::string ReviewWorld::script(const std::string& folder, const std::string& content) {
  std::string path = folder + "/script.jsonl";
  write_file(path, content);
  return path;
}

std::string ReviewWorld::status_of(int64_t review_id) {
  auto review = db_->get_review(review_id);
  // The outer check is for a failed query, the inner one for an absent review; both give a text
  // that a failing comparison can print.
  if (!review || !review->has_value()) return "<missing>";
  return (*review)->status;
}

std::vector<ReviewMessage> ReviewWorld::messages_of(int64_t review_id) {
  auto messages = db_->get_review_messages(review_id);
  // A failed read gives an empty list, the same as a review without messages.
  return messages ? messages.value() : std::vector<ReviewMessage>{};
}

}  // namespace ovelo::testing
