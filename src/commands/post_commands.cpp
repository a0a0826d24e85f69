// Posting findings to GitHub, only when the user says so: what a post would look like (the
// reviewed commit, whether the pull request moved on since, the lines of its diff a comment
// can be made on, what was posted before), the post itself, and the findings posted so far.
// The lines come from the diff of the reviewed commit, computed in the clone: the comments go
// out for that commit, so a line is commentable exactly when GitHub takes it there.
#include <algorithm>

#include "base/text.h"
#include "platform/workers.h"
#include "commands/bodies.h"
#include "github/review_post.h"
#include "logger/logger.h"
#include "repos/commit_diff.h"

namespace ovelo::commands {

namespace {

// A longest comment GitHub takes is 65,536 characters; the dialog's texts stay well below.
constexpr size_t kLongestText = 60'000;
constexpr size_t kMostComments = 100;

struct PostTarget {
  Review review;
  PullRequest pr;
  std::string clone;   // the repository's local clone
  std::string commit;  // the head the review was made for
};

Result<PostTarget> post_target(Database& db, int64_t review_id) {
  OVELO_TRY(auto review, db.get_review(review_id));
  if (!review) return not_found("Review not found");
  OVELO_TRY(auto pr, db.get_pull_request(review->pr_id));
  if (!pr || !pr->github_repo) return not_found("PR not found");
  if (!review->head_sha || review->head_sha->empty())
    return invalid_argument(
        "This review does not know which commit it reviewed; re-review to post its findings");
  OVELO_TRY(auto repo, db.find_active_repo(pr->repo_id));
  if (!repo) return not_found("Repo not found");
  return PostTarget{*review, *pr, repo->local_path, *review->head_sha};
}

// Worker thread: runs gh and git.
Result<CommentableLines> reviewed_lines(const PostTarget& target) {
  Result<CommentableLines> local = commentable_lines_at(target.clone, *target.pr.github_repo,
                                                        target.pr.pr_number, target.commit);
  const bool moved = target.pr.head_sha && *target.pr.head_sha != target.commit;
  if (local || moved) return local;
  // The clone cannot tell (it lacks the commit and cannot fetch it): the pull request has not
  // moved since the review, so GitHub's diff of its head is the reviewed commit's.
  log("WARN", "The diff of " + target.commit + " could not be computed in " + target.clone +
                  " (" + local.error() + "); asking GitHub for the pull request's files");
  return fetch_commentable_lines(*target.pr.github_repo, target.pr.pr_number);
}

struct Comment {
  std::string finding_key;
  std::string path;
  std::optional<int64_t> line;
  std::string body;
};

Result<std::vector<Comment>> read_comments(const Json& value) {
  auto bad = [](const std::string& why) { return invalid_argument("Bad comment: " + why); };
  if (!value.is_array()) return bad("expected a list of comments");
  if (value.size() > kMostComments)
    return bad("at most " + std::to_string(kMostComments) + " at a time");
  std::vector<Comment> comments;
  for (const Json& item : value) {
    if (!item.is_object()) return bad("expected an object");
    Comment comment;
    auto text = [&](const char* key, std::string& out) {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string() || trim(it->get<std::string>()).empty() ||
          it->get<std::string>().size() > kLongestText || !is_valid_utf8(it->get<std::string>()))
        return false;
      out = it->get<std::string>();
      return true;
    };
    if (!text("findingKey", comment.finding_key)) return bad("`findingKey` must be a text");
    // A finding that names no file has an empty path: it can only go into the review's text.
    auto path = item.find("path");
    if (path == item.end() || !path->is_string() || path->get<std::string>().size() > 4096 ||
        !is_valid_utf8(path->get<std::string>()))
      return bad("`path` must be a text");
    comment.path = path->get<std::string>();
    if (!text("body", comment.body)) return bad("the text of a comment may not be empty");
    auto line = item.find("line");
    if (line != item.end() && !line->is_null()) {
      if (!line->is_number_integer() || line->get<int64_t>() < 1)
        return bad("`line` must be a positive whole number or null");
      comment.line = line->get<int64_t>();
    }
    comments.push_back(std::move(comment));
  }
  return comments;
}

Json ranges_json(const CommentableLines& lines) {
  Json files = Json::object();
  for (const auto& [path, ranges] : lines.files) {
    Json list = Json::array();
    for (const auto& [first, last] : ranges) list.push_back(Json::array({first, last}));
    files[path] = std::move(list);
  }
  return files;
}

// What a comment that cannot be made on its line says in the review's own text.
std::string body_part(const Comment& comment) {
  if (comment.path.empty()) return comment.body;
  const std::string where =
      comment.path + (comment.line ? ":" + std::to_string(*comment.line) : std::string());
  return "**`" + where + "`**\n\n" + comment.body;
}

Result<Json> post(Database& db, int64_t review_id, const std::string& body,
                  const std::vector<Comment>& comments, bool again) {
  OVELO_TRY(auto target, post_target(db, review_id));
  if (!again) {
    OVELO_TRY(auto posted, db.list_posted_findings(target.pr.id));
    std::vector<std::string> twice;
    for (const Comment& comment : comments) {
      if (std::any_of(posted.begin(), posted.end(), [&](const PostedFinding& p) {
            return p.finding_key == comment.finding_key;
          }))
        twice.push_back(comment.finding_key.substr(0, comment.finding_key.find("::")));
    }
    if (!twice.empty()) {
      std::string names;
      for (const std::string& name : twice) names += (names.empty() ? "" : ", ") + name;
      return invalid_argument("Already posted to GitHub: " + names +
                              ". Confirm to post them again.");
    }
  }
  OVELO_TRY(auto lines, reviewed_lines(target));
  Json inline_comments = Json::array();
  std::string text = trim(body);
  size_t in_body = 0;
  for (const Comment& comment : comments) {
    if (comment.line && !comment.path.empty() && lines.contains(comment.path, *comment.line)) {
      inline_comments.push_back({{"path", comment.path},
                                 {"line", *comment.line},
                                 {"side", "RIGHT"},
                                 {"body", comment.body}});
    } else {
      text += (text.empty() ? "" : "\n\n") + body_part(comment);
      ++in_body;
    }
  }
  if (inline_comments.empty() && text.empty()) return invalid_argument("Nothing to post");
  Json review = {{"commit_id", target.commit},
                 {"event", "COMMENT"},
                 {"body", text},
                 {"comments", inline_comments}};
  OVELO_TRY(auto url, post_pr_review(*target.pr.github_repo, target.pr.pr_number, review));
  std::vector<std::string> keys;
  for (const Comment& comment : comments) keys.push_back(comment.finding_key);
  // The review is on GitHub: failing to note it here must not make the user post it again
  // unawares, so the answer says it was posted either way.
  Status noted = db.mark_findings_posted(target.pr.id, keys, url);
  Json answer = {{"html_url", url},
                 {"inline", inline_comments.size()},
                 {"in_body", in_body},
                 {"noted", static_cast<bool>(noted)}};
  return answer;
}

}  // namespace

void get_post_context(const CommandContext& context, int64_t review_id, Reply reply) {
  Result<PostTarget> target = post_target(*context.db, review_id);
  if (!target) {
    reply(target.take_error());
    return;
  }
  const bool started = spawn_worker([context, target = *target, reply] {
    Result<CommentableLines> lines = reviewed_lines(target);
    if (!lines) {
      reply(lines.take_error());
      return;
    }
    Result<std::vector<PostedFinding>> posted = context.db->list_posted_findings(target.pr.id);
    if (!posted) {
      reply(posted.take_error());
      return;
    }
    reply(Json({{"commit_id", target.commit},
                {"head_moved", target.pr.head_sha && *target.pr.head_sha != target.commit},
                {"commentable", ranges_json(*lines)},
                {"posted", to_json_list(*posted)}}));
  });
  if (!started) reply(make_error("failed to spawn thread"));
}

void post_review_comments(const CommandContext& context, int64_t review_id,
                          const std::string& body, const Json& comments, bool again,
                          Reply reply) {
  Result<std::vector<Comment>> read = read_comments(comments);
  if (!read) {
    reply(read.take_error());
    return;
  }
  if (body.size() > kLongestText || !is_valid_utf8(body)) {
    reply(invalid_argument("The review's text is too long"));
    return;
  }
  const bool started = spawn_worker([context, review_id, body, read = *read, again, reply] {
    reply(post(*context.db, review_id, body, read, again));
  });
  if (!started) reply(make_error("failed to spawn thread"));
}

CommandResult list_posted_findings(const CommandContext& context, int64_t pr_id) {
  OVELO_TRY(auto posted, context.db->list_posted_findings(pr_id));
  return to_json_list(posted);
}

}  // namespace ovelo::commands
