// The bodies of the commands, grouped by subject. Each runs on the caller's thread under the
// dispatcher's lock and hands long work to a worker thread. Those that take a Reply answer
// through it, possibly later from a worker thread; the others return their outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/dispatcher.h"

namespace ovelo::commands {

using CommandResult = Result<Json>;

// Repositories (repo_commands.cpp).
CommandResult list_repos(const CommandContext& context);
void add_repo(const CommandContext& context, const std::string& path, Reply reply);
CommandResult remove_repo(const CommandContext& context, int64_t id);
CommandResult refresh_repo(const CommandContext& context, int64_t repo_id);

// Pull requests (pr_commands.cpp).
CommandResult list_pull_requests(const CommandContext& context);
CommandResult list_ignored_prs(const CommandContext& context, int64_t repo_id);
CommandResult set_pr_ignored(const CommandContext& context, int64_t pr_id, bool ignored);
// The ignored pull requests of every watched repository (ignored_commands.cpp): the
// repositories by name, each one's newest first.
CommandResult list_all_ignored_prs(const CommandContext& context);

// Reviews and findings (review_commands.cpp).
CommandResult list_reviews_for_pr(const CommandContext& context, int64_t pr_id);
CommandResult get_review_messages(const CommandContext& context, int64_t review_id);
// A page of a review's messages: the newest `limit` (1 to 1,000) before the message `before`
// (null: the newest of all), oldest first, with whether older ones are left.
CommandResult get_review_messages_page(const CommandContext& context, int64_t review_id,
                                       std::optional<int64_t> before, int64_t limit);
CommandResult trigger_review(const CommandContext& context, int64_t pr_id,
                             const std::optional<std::string>& model);
CommandResult cancel_review(const CommandContext& context, int64_t review_id);
CommandResult send_followup(const CommandContext& context, int64_t review_id,
                            const std::string& message);
CommandResult get_resolved_findings(const CommandContext& context, int64_t pr_id);
CommandResult set_finding_resolved(const CommandContext& context, int64_t pr_id,
                                   const std::string& finding_key,
                                   bool resolved);

// Window (window_commands.cpp).
CommandResult set_titlebar_color(const CommandContext& context, double r, double g, double b);

// Settings (settings_commands.cpp). The new value of a setting applies to the reviewer runs
// that start after it.
CommandResult get_settings(const CommandContext& context);
CommandResult set_setting(const CommandContext& context, const std::string& key, const Json& value);
// How far the system confines the reviewer: {level, abi, missing, text}
// (confinement_commands.cpp).
CommandResult get_reviewer_confinement(const CommandContext& context);

// Posting findings to GitHub (post_commands.cpp), on the user's word only. The first two ask
// GitHub through gh on a worker thread and answer from there.
void get_post_context(const CommandContext& context, int64_t review_id, Reply reply);
void post_review_comments(const CommandContext& context, int64_t review_id,
                          const std::string& body, const Json& comments, bool again, Reply reply);
CommandResult list_posted_findings(const CommandContext& context, int64_t pr_id);

// The changes a review read (diff_commands.cpp), from its worktree on a worker thread:
// the files and hunks of the reviewed commit against its merge base (a file's hunks over 1 MB
// left out), one file with all its hunks, and lines `first` to `last` of a changed file.
void get_review_diff(const CommandContext& context, int64_t review_id, Reply reply);
void get_review_diff_file(const CommandContext& context, int64_t review_id,
                          const std::string& path, Reply reply);
void get_review_file_lines(const CommandContext& context, int64_t review_id,
                           const std::string& path, int64_t first, int64_t last, Reply reply);

// Spending (spending_commands.cpp): the cost and tokens of the reviews of today, the last 7
// and 30 days, and of each repository over the last 30 days.
CommandResult get_spending(const CommandContext& context);
// The spending limits and where today stands: the daily limit and the limit per review (null:
// none), today's spending, whether the daily limit is reached, how many automatic reviews wait
// for it, and the words that say so ("Daily limit reached — $5.00 of $5.00; ...").
CommandResult get_spending_limit(const CommandContext& context);

// Triage (triage_commands.cpp): for each listed pull request whose latest review has ended, its
// open (not resolved) findings by severity: [{pr_id, high, medium, low}].
CommandResult list_triage(const CommandContext& context);

// Review policies (policy_commands.cpp): a repository's policy with its defaults; a change
// takes the keys given, refuses the whole change when one value is bad, and answers the policy.
CommandResult get_repo_policy(const CommandContext& context, int64_t repo_id);
CommandResult set_repo_policy(const CommandContext& context, int64_t repo_id, const Json& changes);

// The store (store_commands.cpp). The first three read or write the whole store and answer
// later from a worker thread. get_storage: the store's figures (size on disk, free bytes,
// reviews, messages, oldest review kept) and its path. free_space_now: the upkeep now (the old
// conversations go, free pages return), answering what went and the new figures.
// backup_store: a consistent copy at `path` (a full path) while Ovelo runs; InvalidArgument
// when the file exists and `overwrite` is false. export_review: the review as Markdown, with a
// file name for it.
void get_storage(const CommandContext& context, Reply reply);
void free_space_now(const CommandContext& context, Reply reply);
void backup_store(const CommandContext& context, const std::string& path, bool overwrite,
                  Reply reply);
CommandResult export_review(const CommandContext& context, int64_t review_id);

}  // namespace ovelo::commands
