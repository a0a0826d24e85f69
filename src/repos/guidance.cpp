/*
 * Reads a guidance file out of git's objects, not from the checked-out files, and wraps it in a
 * prompt. review_guidance_prompt calls read_review_guidance, which settles on a revision first and
 * then tries the file names in turn. A failure of git or gh on the way gives an empty optional,
 * not an error.
 */
#include "repos/guidance.h"

#include <map>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "github/github.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

// A git that could not be run counts the same as one that exited with a failure.
bool git_succeeds(const std::vector<std::string>& args) {
  auto output = run_tool("git", args);
  return output && output->status.success();
}

// The default branch's name per repository, as gh answered it (nothing when it could not).
std::optional<std::string> default_branch_from_github(const std::string& github_repo) {
  static std::mutex mutex;
  // Allocated and never freed, so that no destructor takes the map away at exit from a thread
  // still using it.
  static auto* answers = new std::map<std::string, std::optional<std::string>>();
  // Held during the gh call too: threads asking for the same repository wait for one answer
  // instead of each fetching it, but a slow answer also holds up other repositories.
  std::lock_guard lock(mutex);
  auto found = answers->find(github_repo);
  if (found != answers->end()) return found->second;
  std::optional<std::string> branch;
  if (auto fetched = fetch_default_branch(github_repo); fetched) branch = *fetched;
  answers->emplace(github_repo, branch);
  return branch;
}

// The revision of the default branch in the clone: origin/HEAD, else origin/<gh's answer>.
std::optional<std::string> default_branch_revision(const std::string& local_path,
                                                   const std::string& github_repo) {
  // Succeeds only when the name leads to a commit the clone holds; an origin/HEAD whose branch is
  // gone falls through to gh's answer.
  if (git_succeeds({"-C", local_path, "rev-parse", "--verify", "--quiet",
                    "refs/remotes/origin/HEAD^{commit}"}))
    return "refs/remotes/origin/HEAD";
  std::optional<std::string> branch = default_branch_from_github(github_repo);
  if (!branch) return std::nullopt;
  const std::string revision = "refs/remotes/origin/" + *branch;
  // gh may name a branch that this clone has never fetched.
  if (!git_succeeds({"-C", local_path, "rev-parse", "--verify", "--quiet", revision + "^{commit}"}))
    return std::nullopt;
  return revision;
}

// The longest prefix of `text` of at most `limit` bytes that does not split a character.
std::string cut_at_character(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. While it is a UTF-8 continuation byte, the cut would
  // split a character and moves back: "aé" (61 C3 A9) with a limit of 2 goes from 2 to 1 and
  // leaves "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::optional<ReviewGuidance> read_review_guidance(const std::string& local_path,
                                                   const std::string& github_repo) {
  std::optional<std::string> revision = default_branch_revision(local_path, github_repo);
  if (!revision) return std::nullopt;
  for (const char* file : {"REVIEW.md", "CLAUDE.md"}) {
    auto output = run_tool("git", {"-C", local_path, "show", *revision + ":" + file});
    if (!output || !output->status.success()) continue;
    std::string text = trim(utf8_lossy(output->stdout_text));
    // A blank REVIEW.md counts as absent, so CLAUDE.md still gets its turn.
    if (text.empty()) continue;
    return ReviewGuidance{file, cut_at_character(std::move(text), kMaxGuidanceBytes)};
  }
  return std::nullopt;
}

std::string guidance_system_prompt(const ReviewGuidance& guidance,
                                   const std::string& github_repo) {
  return "Review guidance of the repository " + github_repo + ", from " + guidance.file +
         " on its default branch. Follow it where it applies to this pull request:\n\n" +
         guidance.text;
}

std::optional<std::string> review_guidance_prompt(const std::string& local_path,
                                                  const std::string& github_repo) {
  std::optional<ReviewGuidance> guidance = read_review_guidance(local_path, github_repo);
  if (!guidance) return std::nullopt;
  return guidance_system_prompt(*guidance, github_repo);
}

}  // namespace ovelo
