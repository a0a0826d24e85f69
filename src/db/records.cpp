#include "db/records.h"

namespace ovelo {

namespace {

template <typename T>
Json optional_json(const std::optional<T>& value) {
  if (value) return Json(*value);
  return Json(nullptr);
}

}  // namespace

Json to_json(const Repo& repo) {
  Json out = Json::object();
  out["id"] = repo.id;
  out["local_path"] = repo.local_path;
  out["github_repo"] = repo.github_repo;
  return out;
}

Json to_json(const PullRequest& pr) {
  Json out = Json::object();
  out["id"] = pr.id;
  out["repo_id"] = pr.repo_id;
  out["pr_number"] = pr.pr_number;
  out["pr_title"] = pr.pr_title;
  out["pr_url"] = pr.pr_url;
  out["author_handle"] = optional_json(pr.author_handle);
  out["session_id"] = optional_json(pr.session_id);
  out["head_sha"] = optional_json(pr.head_sha);
  out["ignored"] = pr.ignored;
  out["closed"] = pr.closed;
  out["skipped"] = optional_json(pr.skipped);
  out["github_repo"] = optional_json(pr.github_repo);
  out["latest_review_status"] = optional_json(pr.latest_review_status);
  out["latest_review_id"] = optional_json(pr.latest_review_id);
  return out;
}

Json to_json(const Review& review) {
  Json out = Json::object();
  out["id"] = review.id;
  out["pr_id"] = review.pr_id;
  out["model"] = optional_json(review.model);
  out["status"] = review.status;
  out["created_at"] = review.created_at;
  out["completed_at"] = optional_json(review.completed_at);
  out["checkout"] = optional_json(review.checkout);
  out["head_sha"] = optional_json(review.head_sha);
  out["model_used"] = optional_json(review.model_used);
  out["duration_ms"] = optional_json(review.duration_ms);
  out["num_turns"] = optional_json(review.num_turns);
  out["input_tokens"] = optional_json(review.input_tokens);
  out["output_tokens"] = optional_json(review.output_tokens);
  out["cost_usd"] = optional_json(review.cost_usd);
  out["refused_tool_calls"] = optional_json(review.refused_tool_calls);
  // The refused calls travel as a list; a stored value that is not one is left out.
  Json refused = Json::array();
  if (review.refused_calls) {
    Json parsed = Json::parse(*review.refused_calls, nullptr, false);
    if (parsed.is_array()) refused = std::move(parsed);
  }
  out["refused_calls"] = std::move(refused);
  out["error"] = optional_json(review.error);
  out["session_id"] = optional_json(review.session_id);
  out["confinement"] = optional_json(review.confinement);
  out["since_sha"] = optional_json(review.since_sha);
  return out;
}

Json to_json(const ReviewMessage& message) {
  Json out = Json::object();
  out["id"] = message.id;
  out["review_id"] = message.review_id;
  out["msg_type"] = message.msg_type;
  out["content"] = message.content;
  out["created_at"] = message.created_at;
  return out;
}

namespace {

Json to_json(const SpendingFigures& figures) {
  Json out = Json::object();
  out["cost_usd"] = figures.cost_usd;
  out["input_tokens"] = figures.input_tokens;
  out["output_tokens"] = figures.output_tokens;
  out["reviews"] = figures.reviews;
  return out;
}

}  // namespace

Json to_json(const MessagePage& page) {
  Json out = Json::object();
  out["messages"] = to_json_list(page.messages);
  out["has_older"] = page.has_older;
  return out;
}

Json to_json(const PostedFinding& posted) {
  Json out = Json::object();
  out["finding_key"] = posted.finding_key;
  out["html_url"] = posted.html_url;
  return out;
}

Json to_json(const Spending& spending) {
  Json out = Json::object();
  out["today"] = to_json(spending.today);
  out["last_7_days"] = to_json(spending.last_7_days);
  out["last_30_days"] = to_json(spending.last_30_days);
  Json repos = Json::array();
  for (const RepoSpending& repo : spending.repos) {
    Json entry = to_json(repo.figures);
    entry["github_repo"] = repo.github_repo;
    entry["whole_average_usd"] = optional_json(repo.whole_average_usd);
    entry["incremental_average_usd"] = optional_json(repo.incremental_average_usd);
    repos.push_back(std::move(entry));
  }
  out["repos"] = std::move(repos);
  return out;
}

}  // namespace ovelo
