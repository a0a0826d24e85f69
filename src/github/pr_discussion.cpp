#include "github/pr_discussion.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "github/github.h"
#include "github/repo_ref.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

// The limits bound the answer to 50 comments and 50 reviews with 50 comments each, so at most 50 +
// 50 + 2500 = 2600 remarks. The field names must match the keys the parser looks up, since a
// missing key reads as empty text rather than as an error.
constexpr const char* kQuery =
    "query($owner:String!,$name:String!,$number:Int!){repository(owner:$owner,name:$name){"
    "pullRequest(number:$number){body "
    "comments(last:50){nodes{author{login} body createdAt}} "
    "reviews(last:50){nodes{author{login} body state submittedAt "
    "comments(first:50){nodes{author{login} body path line originalLine createdAt}}}}}}}";

std::string text_at(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// GitHub gives a null author for a deleted account and shows it as "ghost"; a null, absent or
// empty login ends in that same name.
std::string author_of(const Json& node) {
  if (!node.is_object()) return "ghost";
  auto author = node.find("author");
  if (author == node.end()) return "ghost";
  const std::string login = text_at(*author, "login");
  return login.empty() ? "ghost" : login;
}

// The nodes of a connection ({"nodes": [...]}); none when it has another shape.
const Json& nodes_of(const Json& object, const char* key) {
  // Static because the function returns a reference, which must stay valid after the call.
  // Otherwise the result points into the object passed in.
  static const Json kNone = Json::array();
  if (!object.is_object()) return kNone;
  auto connection = object.find(key);
  if (connection == object.end() || !connection->is_object()) return kNone;
  auto nodes = connection->find("nodes");
  return nodes != connection->end() && nodes->is_array() ? *nodes : kNone;
}

// "path:line" of a comment on a line (its line in the commit it was written on when the line
// is gone since).
std::string place_of(const Json& comment) {
  std::string place = text_at(comment, "path");
  // The order decides: with line null and originalLine 12, "src/a.cpp" becomes "src/a.cpp:12".
  // With neither a number, the path stands alone.
  for (const char* key : {"line", "originalLine"}) {
    auto line = comment.find(key);
    if (line != comment.end() && line->is_number_integer())
      return place + ":" + std::to_string(line->get<int64_t>());
  }
  return place;
}

// Drops remarks without text, such as an approval given with no words. The comments attached to
// such a review are added separately and still appear.
void add_remark(std::vector<PrRemark>& remarks, PrRemark remark) {
  if (trim(remark.text).empty()) return;
  remark.text = trim(remark.text);
  remarks.push_back(std::move(remark));
}

}  // namespace

Result<PrDiscussion> parse_pr_discussion(const std::string& json_text) {
  const Json answer = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  const Json* pr = nullptr;
  if (answer.is_object() && answer.contains("data") && answer["data"].is_object()) {
    const Json& data = answer["data"];
    if (data.contains("repository") && data["repository"].is_object() &&
        data["repository"].contains("pullRequest") &&
        data["repository"]["pullRequest"].is_object())
      pr = &data["repository"]["pullRequest"];
  }
  if (pr == nullptr) return make_error("Failed to parse gh output: no pull request in the answer");
  // Remarks are gathered as plain comments first, then each review followed by its own comments,
  // and equal times keep that order. A remark without a time has an empty string there and sorts
  // last.
  PrDiscussion discussion;
  discussion.description = trim(text_at(*pr, "body"));
  for (const Json& comment : nodes_of(*pr, "comments"))
    add_remark(discussion.remarks, {author_of(comment), text_at(comment, "createdAt"), "comment",
                                    "", text_at(comment, "body")});
  for (const Json& review : nodes_of(*pr, "reviews")) {
    add_remark(discussion.remarks, {author_of(review), text_at(review, "submittedAt"), "review",
                                    text_at(review, "state"), text_at(review, "body")});
    for (const Json& comment : nodes_of(review, "comments"))
      add_remark(discussion.remarks, {author_of(comment), text_at(comment, "createdAt"),
                                      "review comment", place_of(comment),
                                      text_at(comment, "body")});
  }
  // ISO 8601 times in UTC sort as text; the newest first, ties in GitHub's order.
  std::stable_sort(discussion.remarks.begin(), discussion.remarks.end(),
                   [](const PrRemark& a, const PrRemark& b) { return a.when > b.when; });
  return discussion;
}

Result<PrDiscussion> fetch_pr_discussion(const std::string& github_repo, int64_t number) {
  auto ref = parse_repo_ref(github_repo);
  if (!ref) return invalid_argument("Not a GitHub repository: " + github_repo);
  // -F sends the number as an integer, which the query's Int! requires, while -f keeps owner and
  // name strings even when they look like numbers.
  auto output = run_tool("gh",
                         {"api", "graphql", "-f", std::string("query=") + kQuery, "-f",
                          "owner=" + ref->owner, "-f", "name=" + ref->name, "-F",
                          "number=" + std::to_string(number)},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  // Checked before parsing, unlike in fetch_pr_states: with a single pull request asked for, a
  // failed call is reported as an error even if it printed some data.
  if (!output->status.success()) return gh_failure(github_repo, *output);
  return parse_pr_discussion(utf8_lossy(output->stdout_text));
}

}  // namespace ovelo
