/*
 * Asks GitHub about pull requests and branches by running gh as a child process and turning its
 * output into values or errors. Each call gets the environment for the repository's host. Most
 * fetches check in the same order: whether gh could be run, whether it succeeded (gh_failure words
 * the error if not), and then whether the output has the expected form. fetch_pr_states reads the
 * answer before the exit status, because a failed call can still hold usable data, and
 * is_pr_closed reduces every failure to false. The functions keep no state between calls.
 */
#include "github/github.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "github/repo_ref.h"
#include "logger/logger.h"
#include "process/process.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

// Carries the reason from the field readers up to parse_gh_pr_list, which catches it and returns
// an ordinary error, so it does not reach callers.
struct ParseFailure {
  std::string reason;
};

// The index counts from 0, as in "pull request at index 2: missing field `title`". Callers rely on
// this not returning: they use the checked value right after it.
[[noreturn]] void fail(size_t index, const std::string& what) {
  throw ParseFailure{"pull request at index " + std::to_string(index) + ": " + what};
}

// Only an absent key fails here; a null value is returned and left to the caller's type check. The
// reference points into the object and is valid only as long as that is.
const Json& required(const Json& object, const char* key, size_t index) {
  auto it = object.find(key);
  if (it == object.end()) fail(index, std::string("missing field `") + key + "`");
  return *it;
}

// The key serves only the message, so a nested field can be named by its path, such as
// "author.login".
std::string text_field(const Json& value, const char* key, size_t index) {
  if (!value.is_string()) fail(index, std::string("field `") + key + "` is not a string");
  return value.get<std::string>();
}

// Number, title and url must be there with the right type. Author, isDraft and headRefOid may be
// absent or null and then keep their defaults, but a value of the wrong type still fails the
// entry.
GhPullRequest read_pull_request(const Json& item, size_t index) {
  if (!item.is_object()) fail(index, "not an object");
  GhPullRequest pr;

  const Json& number = required(item, "number", index);
  // The library counts unsigned values as integers too, so this branch takes just the negative
  // ones. The next takes 0 to 9223372036854775807; 9223372036854775808 would not fit and fails, as
  // does a fraction such as 1.5.
  if (number.is_number_integer() && !number.is_number_unsigned()) {
    pr.number = number.get<int64_t>();
  } else if (number.is_number_unsigned() &&
             number.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    pr.number = static_cast<int64_t>(number.get<uint64_t>());
  } else {
    fail(index, "field `number` is not a 64-bit integer");
  }

  pr.title = text_field(required(item, "title", index), "title", index);
  pr.url = text_field(required(item, "url", index), "url", index);

  auto author = item.find("author");
  if (author != item.end() && !author->is_null()) {
    if (!author->is_object()) fail(index, "field `author` is not an object");
    auto login = author->find("login");
    if (login == author->end()) fail(index, "missing field `author.login`");
    pr.author = GhAuthor{text_field(*login, "author.login", index)};
    auto is_bot = author->find("is_bot");
    if (is_bot != author->end() && !is_bot->is_null()) {
      if (!is_bot->is_boolean()) fail(index, "field `author.is_bot` is not a boolean");
      pr.author->is_bot = is_bot->get<bool>();
    }
    // gh prints a deleted account (GitHub's null author) as a bot without a name: "app/".
    if (pr.author->login.empty() || pr.author->login == "app/") pr.author.reset();
  }

  auto draft = item.find("isDraft");
  if (draft != item.end() && !draft->is_null()) {
    if (!draft->is_boolean()) fail(index, "field `isDraft` is not a boolean");
    pr.is_draft = draft->get<bool>();
  }

  auto head = item.find("headRefOid");
  if (head != item.end() && !head->is_null())
    pr.head_ref_oid = text_field(*head, "headRefOid", index);
  return pr;
}

}  // namespace

// Meant for a call that ran but did not succeed. The login is checked before the rate limit, and
// whatever matches neither is reported with gh's own text. The rate limit error keeps that text
// too, so is_rate_limit_message recognises it later.
Error gh_failure(const std::string& github_repo, const Output& output) {
  const std::string reason = trim(utf8_lossy(output.stderr_text));
  const std::string host = repo_host(github_repo);
  // gh ends with status 4 when it has no login for the host; GitHub answers 401 to a login it
  // no longer takes.
  if ((output.status.exited && output.status.code == 4) ||
      reason.find("HTTP 401") != std::string::npos)
    return make_error("gh is not logged in to " + host + ": run `gh auth login --hostname " +
                      host + "`");
  if (is_rate_limit_message(reason))
    return make_error("GitHub's rate limit for " + host + " is reached: " + reason);
  return make_error("gh command failed for " + github_repo + ": " + reason);
}

// The first two phrases count anywhere in the text, in exactly this spelling; the prefix that
// gh_failure writes counts only at the very start.
bool is_rate_limit_message(const std::string& text) {
  return text.find("API rate limit exceeded") != std::string::npos ||
         text.find("secondary rate limit") != std::string::npos ||
         text.find("GitHub's rate limit for ") == 0;
}

Result<int64_t> fetch_rate_limit_reset(const std::string& github_repo) {
  auto output = run_tool("gh", {"api", "rate_limit", "--jq", ".resources.graphql.reset"},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  if (!output->status.success()) return gh_failure(github_repo, *output);
  const std::string text = trim(utf8_lossy(output->stdout_text));
  int64_t reset = 0;
  // Eighteen digits are at most 999999999999999999, which fits in int64_t, so the loop below
  // cannot overflow. Signs, fractions and words are refused, and the message quotes at most 80
  // bytes of them.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return make_error("Failed to parse gh output: no reset time in \"" + text.substr(0, 80) +
                      "\"");
  for (char c : text) reset = reset * 10 + (c - '0');
  return reset;
}

// One malformed entry fails the whole listing rather than being skipped, so a caller does not
// mistake a partial list for a full one. An empty array is a valid, empty result.
Result<std::vector<GhPullRequest>> parse_gh_pr_list(const std::string& json_text) {
  const std::string prefix = "Failed to parse gh output: ";
  Json document;
  try {
    document = Json::parse(json_text);
  } catch (const Json::exception& e) {
    return make_error(prefix + e.what());
  }
  if (!document.is_array()) return make_error(prefix + "expected a JSON array");
  std::vector<GhPullRequest> prs;
  prs.reserve(document.size());
  try {
    // Only ParseFailure needs catching here, because read_pull_request checks each value's type
    // before converting it.
    for (size_t i = 0; i < document.size(); ++i) prs.push_back(read_pull_request(document[i], i));
  } catch (const ParseFailure& failure) {
    return make_error(prefix + failure.reason);
  }
  return prs;
}

Result<std::vector<GhPullRequest>> fetch_review_requested_prs(const std::string& github_repo,
                                                              int limit) {
  // The search term finds requests made to the user personally, not those made to a team the user
  // belongs to.
  auto output = run_tool("gh",
                         {"pr", "list", "--repo", github_repo, "-S", "user-review-requested:@me",
                          "--json", "number,title,url,author,headRefOid,isDraft", "--limit",
                          std::to_string(limit)},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  if (!output->status.success())
    return gh_failure(github_repo, *output);
  auto prs = parse_gh_pr_list(utf8_lossy(output->stdout_text));
  // Reaching the limit is the only sign of a cut listing, so exactly 1000 requests at a limit of
  // 1000 also give the warning. The list is returned either way.
  if (prs && prs->size() >= static_cast<size_t>(limit))
    log("WARN", "Listed the first " + std::to_string(limit) + " review requests of " +
                    github_repo);
  return prs;
}

// The jq filter leaves the bare name, and trimming removes the newline after it. A blank name is
// an error, so success means a non-empty branch.
Result<std::string> fetch_default_branch(const std::string& github_repo) {
  auto output = run_tool("gh",
                         {"repo", "view", github_repo, "--json", "defaultBranchRef", "--jq",
                          ".defaultBranchRef.name"},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  if (!output->status.success())
    return gh_failure(github_repo, *output);
  std::string branch = trim(utf8_lossy(output->stdout_text));
  if (branch.empty()) return make_error("gh named no default branch for " + github_repo);
  return branch;
}

// Follows the same steps as fetch_default_branch, but an empty answer is reported with the pull
// request, as in "owner/name#12".
Result<std::string> fetch_pr_base_branch(const std::string& github_repo, int64_t number) {
  auto output = run_tool("gh",
                         {"pr", "view", std::to_string(number), "--repo", github_repo, "--json",
                          "baseRefName", "--jq", ".baseRefName"},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  if (!output->status.success())
    return gh_failure(github_repo, *output);
  std::string branch = trim(utf8_lossy(output->stdout_text));
  if (branch.empty())
    return make_error("gh named no base branch for " + github_repo + "#" + std::to_string(number));
  return branch;
}

Result<std::map<int64_t, std::string>> fetch_pr_states(const std::string& github_repo,
                                                       const std::vector<int64_t>& numbers) {
  std::map<int64_t, std::string> states;
  // The set drops repeated numbers: 7, 3, 7, 0 becomes 0, 3, 7, and the loop below then leaves out
  // 0.
  const std::set<int64_t> asked(numbers.begin(), numbers.end());
  std::string fields;
  for (int64_t number : asked) {
    if (number < 1) continue;
    const std::string n = std::to_string(number);
    // Each number needs its own alias to be told apart in the answer, and a GraphQL name cannot
    // begin with a digit, hence "pr3:pullRequest(number:3){state}". The lookup further down must
    // build the same alias.
    fields += " pr" + n + ":pullRequest(number:" + n + "){state}";
  }
  // Comes before the repository is parsed, so having nothing to ask succeeds whatever github_repo
  // says.
  if (fields.empty()) return states;
  auto ref = parse_repo_ref(github_repo);
  if (!ref) return invalid_argument("Not a GitHub repository: " + github_repo);
  // Owner and name travel as variables rather than as part of the query text; only the numbers are
  // written into it. substr(1) drops the space before the first field.
  const std::string query = "query($owner:String!,$name:String!){repository(owner:$owner,name:$name){" +
                            fields.substr(1) + "}}";
  auto output = run_tool("gh",
                         {"api", "graphql", "-f", "query=" + query, "-f", "owner=" + ref->owner,
                          "-f", "name=" + ref->name},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  // A number GitHub does not know fails the call, with the others answered beside the error.
  const Json answer = Json::parse(utf8_lossy(output->stdout_text), nullptr, false);
  // Points into answer. Output that is not JSON parses to a discarded value, which is not an
  // object, so it ends in the same null as an answer without a repository.
  const Json* repository = nullptr;
  if (answer.is_object() && answer.contains("data") && answer["data"].is_object()) {
    auto found = answer["data"].find("repository");
    if (found != answer["data"].end() && found->is_object()) repository = &*found;
  }
  // The exit status matters only now: with a repository object at hand, a failed call still yields
  // the states it did answer.
  if (repository == nullptr) {
    if (!output->status.success())
      return gh_failure(github_repo, *output);
    return make_error("Failed to parse gh output: no repository in GitHub's answer");
  }
  for (int64_t number : asked) {
    auto field = repository->find("pr" + std::to_string(number));
    // A number GitHub could not resolve comes back as null, and one below 1 was never asked for;
    // both are left out of the map.
    if (field == repository->end() || !field->is_object()) continue;
    auto state = field->find("state");
    if (state == field->end() || !state->is_string()) continue;
    std::string word = state->get<std::string>();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    states[number] = std::move(word);
  }
  return states;
}

// False does not prove that the pull request is open: a gh that cannot start, a failed call and an
// unexpected state give the same answer.
bool is_pr_closed(const std::string& github_repo, int64_t number) {
  auto output = run_tool("gh",
                         {"pr", "view", std::to_string(number), "--repo", github_repo, "--json",
                          "state", "--jq", ".state"},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output || !output->status.success()) return false;
  std::string state = trim(utf8_lossy(output->stdout_text));
  for (char& c : state) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return state == "MERGED" || state == "CLOSED";
}

}  // namespace ovelo
