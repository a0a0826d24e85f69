// The records in which store rows travel inside the core and, as JSON objects, to the user
// interface. Each record's wire form is declared once in records.cpp (base/shape.h): its JSON
// is made from that declaration and the interface's TypeScript is generated from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/shape.h"

namespace ovelo {

struct Repo {
  int64_t id = 0;
  std::string local_path;
  std::string github_repo;
};

struct PullRequest {
  int64_t id = 0;
  int64_t repo_id = 0;
  int64_t pr_number = 0;
  std::string pr_title;
  std::string pr_url;
  std::optional<std::string> author_handle;
  std::optional<std::string> session_id;
  std::optional<std::string> head_sha;
  bool ignored = false;
  bool closed = false;
  // Why the poller did not review the current head: "manual" (the repository is reviewed on
  // request), "draft", "bot" or "title"; nothing otherwise.
  std::optional<std::string> skipped;
  std::optional<std::string> github_repo;
  std::optional<std::string> latest_review_status;
  std::optional<int64_t> latest_review_id;
};

struct Review {
  int64_t id = 0;
  int64_t pr_id = 0;
  std::optional<std::string> model;
  std::string status;
  std::string created_at;
  std::optional<std::string> completed_at;
  // Where the reviewer ran: "worktree" (an isolated checkout of the pull request's head) or
  // "clone" (the user's own clone); nothing before it started, or for reviews of older builds.
  std::optional<std::string> checkout;
  // The pull request's head the review was made for (nothing for reviews of older builds).
  std::optional<std::string> head_sha;
  // The user asked for this review (Review, Re-review); automatic ones come from the poller.
  bool requested = false;
  // What the reviewer's runs reported (nothing for reviews of older builds, or before the
  // first run ended): the model that ran, the length and turns of the review's own run, the
  // tokens and cost of the review and its follow-ups together, the tool calls it was refused
  // (their number, and a JSON list of their descriptions), and why a failed review stopped.
  std::optional<std::string> model_used;
  std::optional<int64_t> duration_ms;
  std::optional<int64_t> num_turns;
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
  std::optional<double> cost_usd;
  std::optional<int64_t> refused_tool_calls;
  std::optional<std::string> refused_calls;
  std::optional<std::string> error;
  // The reviewer's conversation this review ran in (its follow-ups resume it); nothing for
  // reviews of older builds, whose follow-ups resume the pull request's latest conversation.
  std::optional<std::string> session_id;
  // How far the system confined its reviewer: "confined", "partly confined" (the kernel lacks
  // some rules) or "not confined" (no Landlock); nothing for reviews of older builds.
  std::optional<std::string> confinement;
  // An incremental review: the commit last reviewed, from which it read the change to its
  // head; nothing for a review of the whole pull request.
  std::optional<std::string> since_sha;
};

// What one run of the reviewer reported in its first ("init") and last ("result") lines.
// `session_cost_usd` is the session's total so far; the store turns it into this run's cost.
struct RunFigures {
  std::optional<std::string> model_used;
  std::optional<std::string> session_id;
  std::optional<int64_t> duration_ms;
  std::optional<int64_t> num_turns;
  std::optional<int64_t> input_tokens;  // input, cache creation and cache read together
  std::optional<int64_t> output_tokens;
  std::optional<double> session_cost_usd;
  std::vector<std::string> refused_calls;  // "Bash: rm -rf build", one per refused call
};

// A finding the user posted to GitHub: its key (title, file and line, as the findings panel
// makes it) and the address of the review it went out in.
struct PostedFinding {
  std::string finding_key;
  std::string html_url;
};

// Cost and tokens over a span of time, or of one repository.
struct SpendingFigures {
  double cost_usd = 0;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t reviews = 0;
};
struct RepoSpending {
  std::string github_repo;
  SpendingFigures figures;
  // The average cost of a completed review of the whole pull request, and of one of the change
  // since the last review; nothing when there was none.
  std::optional<double> whole_average_usd;
  std::optional<double> incremental_average_usd;
};
struct Spending {
  SpendingFigures today;  // since the start of the local day
  SpendingFigures last_7_days;
  SpendingFigures last_30_days;
  std::vector<RepoSpending> repos;  // the last 30 days, the costliest first
};

struct ReviewMessage {
  int64_t id = 0;
  int64_t review_id = 0;
  std::string msg_type;
  std::string content;
  std::string created_at;
};

// A page of a review's messages, oldest first, and whether the review has older ones.
struct MessagePage {
  std::vector<ReviewMessage> messages;
  bool has_older = false;
};

// One row of the settings table: a key and its value as JSON text. Never sent as it is: the
// settings module reads it.
struct StoredSetting {
  std::string key;
  std::string value;
  bool operator==(const StoredSetting&) const = default;
};

// The declarations of the records' wire forms.
const Record<Repo>& record_of(const Repo*);
const Record<PullRequest>& record_of(const PullRequest*);
const Record<Review>& record_of(const Review*);
const Record<ReviewMessage>& record_of(const ReviewMessage*);
const Record<MessagePage>& record_of(const MessagePage*);
const Record<PostedFinding>& record_of(const PostedFinding*);
const Record<SpendingFigures>& record_of(const SpendingFigures*);
const Record<RepoSpending>& record_of(const RepoSpending*);
const Record<Spending>& record_of(const Spending*);

// The texts a review's status, a message's kind and a skipped head's reason can be.
const ShapePtr& review_status_shape();
const ShapePtr& message_type_shape();
const ShapePtr& confinement_level_shape();

template <typename T>
Json to_json_list(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace ovelo
