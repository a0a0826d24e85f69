/*
 * Looks a command up by name, decodes its JSON arguments against the row that declares them, and
 * runs that row's body under one mutex. A row carries either a body that returns its outcome or
 * one that is handed the reply, and submit chooses by testing for the second. call wraps submit in
 * a promise to wait for the outcome. Lookup, the list of names and the declarations all read the
 * same table, so a new row reaches each of them.
 */
#include "commands/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <vector>

#include "claude/triage.h"
#include "commands/answers.h"
#include "commands/args.h"
#include "commands/bodies.h"
#include "db/upkeep_records.h"
#include "repos/review_diff.h"
#include "settings/repo_policy.h"
#include "settings/settings.h"

namespace ovelo {

namespace {

using commands::CommandResult;
// A body that answers at once, and one that answers through its Reply (possibly later).
using Body = CommandResult (*)(const CommandContext&, const ArgValues&);
using LaterBody = void (*)(const CommandContext&, const ArgValues&, Reply);

// Exactly one of `body` and `later` is set in a row. submit tests `later` first and otherwise
// calls `body` without a null check.
struct Command {
  const char* name;
  // The position in this list is the index the body reads by: in get_review_file_lines `first` is
  // the third argument, so its body asks for a.integer(2). Reordering the list means changing
  // those indexes too.
  std::vector<ArgSpec> args;
  ShapePtr answer;  // what a success answers
  Body body = nullptr;
  // A row reaches this field by writing nullptr in the place of `body`; a row that stops after
  // `body` leaves it null and so answers at once.
  LaterBody later = nullptr;
};

// The shape of an answer made from a C++ type (a record, a list of records, a number).
template <typename T>
ShapePtr of() {
  return shape_of<T>();
}

// The rows read each kind back with its own accessor: kInt with integer, kOptInt with
// optional_integer, kAny with any. Changing an argument's kind means changing the accessor in the
// body as well.
constexpr ArgType kInt = ArgType::Integer;
constexpr ArgType kBool = ArgType::Boolean;
constexpr ArgType kStr = ArgType::String;
constexpr ArgType kOptStr = ArgType::OptionalString;
constexpr ArgType kOptInt = ArgType::OptionalInteger;
constexpr ArgType kNum = ArgType::Number;
constexpr ArgType kAny = ArgType::Any;

// The one table of commands: name, arguments (wire key and type, read in this order), the
// shape of the answer, body. The interface's calls are generated from it: a new row, then
// `make protocol` (CONTRIBUTING.md).
const std::vector<Command>& command_table() {
  // Built on the first call, which C++ makes thread-safe for a local static, and unchanged
  // afterwards. find_command hands out pointers into this vector, so it must not grow or be
  // rebuilt.
  static const std::vector<Command> table = {
      {"list_repos",
       {},
       of<std::vector<WatchedRepo>>(),
       [](auto& c, auto&) { return commands::list_repos(c); }},
      {"add_repo",
       {{"path", kStr}},
       of<WatchedRepo>(),
       nullptr,
       [](auto& c, auto& a, Reply r) { commands::add_repo(c, a.string(0), std::move(r)); }},
      {"remove_repo",
       {{"id", kInt}},
       null_shape(),
       [](auto& c, auto& a) { return commands::remove_repo(c, a.integer(0)); }},
      {"refresh_repo",
       {{"repoId", kInt}},
       null_shape(),
       [](auto& c, auto& a) { return commands::refresh_repo(c, a.integer(0)); }},
      {"list_pull_requests",
       {},
       of<std::vector<PullRequest>>(),
       [](auto& c, auto&) { return commands::list_pull_requests(c); }},
      {"list_ignored_prs",
       {{"repoId", kInt}},
       of<std::vector<PullRequest>>(),
       [](auto& c, auto& a) { return commands::list_ignored_prs(c, a.integer(0)); }},
      {"set_pr_ignored",
       {{"prId", kInt}, {"ignored", kBool}},
       null_shape(),
       [](auto& c, auto& a) { return commands::set_pr_ignored(c, a.integer(0), a.boolean(1)); }},
      {"list_reviews_for_pr",
       {{"prId", kInt}},
       of<std::vector<Review>>(),
       [](auto& c, auto& a) { return commands::list_reviews_for_pr(c, a.integer(0)); }},
      {"get_review_messages",
       {{"reviewId", kInt}},
       of<std::vector<ReviewMessage>>(),
       [](auto& c, auto& a) { return commands::get_review_messages(c, a.integer(0)); }},
      {"get_review_messages_page",
       {{"reviewId", kInt}, {"before", kOptInt}, {"limit", kInt}},
       of<MessagePage>(),
       [](auto& c, auto& a) {
         // `limit` stays at index 2 even when the caller leaves out `before`: indexes follow the
         // declaration, not what was sent.
         return commands::get_review_messages_page(c, a.integer(0), a.optional_integer(1),
                                                   a.integer(2));
       }},
      {"trigger_review",
       {{"prId", kInt}, {"model", kOptStr}},
       integer_shape(),
       [](auto& c, auto& a) {
         return commands::trigger_review(c, a.integer(0), a.optional_string(1));
       }},
      {"cancel_review",
       {{"reviewId", kInt}},
       null_shape(),
       [](auto& c, auto& a) { return commands::cancel_review(c, a.integer(0)); }},
      {"send_followup",
       {{"reviewId", kInt}, {"message", kStr}},
       null_shape(),
       [](auto& c, auto& a) { return commands::send_followup(c, a.integer(0), a.string(1)); }},
      {"get_resolved_findings",
       {{"prId", kInt}},
       list_of(text_shape()),
       [](auto& c, auto& a) { return commands::get_resolved_findings(c, a.integer(0)); }},
      {"set_finding_resolved",
       {{"prId", kInt}, {"findingKey", kStr}, {"resolved", kBool}},
       null_shape(),
       [](auto& c, auto& a) {
         return commands::set_finding_resolved(c, a.integer(0), a.string(1), a.boolean(2));
       }},
      {"set_titlebar_color",
       {{"r", kNum}, {"g", kNum}, {"b", kNum}},
       null_shape(),
       [](auto& c, auto& a) {
         return commands::set_titlebar_color(c, a.number(0), a.number(1), a.number(2));
       }},
      {"get_settings",
       {},
       settings_shape(),
       [](auto& c, auto&) { return commands::get_settings(c); }},
      {"set_setting",
       {{"key", kStr}, {"value", kAny}},
       null_shape(),
       [](auto& c, auto& a) { return commands::set_setting(c, a.string(0), a.any(1)); }},
      {"get_spending",
       {},
       of<Spending>(),
       [](auto& c, auto&) { return commands::get_spending(c); }},
      {"get_reviewer_confinement",
       {},
       reviewer_confinement_shape(),
       [](auto& c, auto&) { return commands::get_reviewer_confinement(c); }},
      {"get_spending_limit",
       {},
       spending_limit_shape(),
       [](auto& c, auto&) { return commands::get_spending_limit(c); }},
      {"list_triage",
       {},
       of<std::vector<TriageCounts>>(),
       [](auto& c, auto&) { return commands::list_triage(c); }},
      {"list_all_ignored_prs",
       {},
       of<std::vector<PullRequest>>(),
       [](auto& c, auto&) { return commands::list_all_ignored_prs(c); }},
      {"get_post_context",
       {{"reviewId", kInt}},
       post_context_shape(),
       nullptr,
       [](auto& c, auto& a, Reply r) { commands::get_post_context(c, a.integer(0), std::move(r)); }},
      {"post_review_comments",
       {{"reviewId", kInt}, {"body", kStr}, {"comments", kAny, post_comments_shape}, {"again", kBool}},
       post_result_shape(),
       nullptr,
       [](auto& c, auto& a, Reply r) {
         // `comments` is passed on as JSON, and read_comments checks the list and its entries
         // before a worker starts. With `again` false, a finding that was already posted makes the
         // whole post fail.
         commands::post_review_comments(c, a.integer(0), a.string(1), a.any(2), a.boolean(3),
                                        std::move(r));
       }},
      {"list_posted_findings",
       {{"prId", kInt}},
       of<std::vector<PostedFinding>>(),
       [](auto& c, auto& a) { return commands::list_posted_findings(c, a.integer(0)); }},
      {"get_review_diff",
       {{"reviewId", kInt}},
       of<ReviewDiff>(),
       nullptr,
       [](auto& c, auto& a, Reply r) { commands::get_review_diff(c, a.integer(0), std::move(r)); }},
      {"get_review_diff_file",
       {{"reviewId", kInt}, {"path", kStr}},
       of<DiffFile>(),
       nullptr,
       [](auto& c, auto& a, Reply r) {
         commands::get_review_diff_file(c, a.integer(0), a.string(1), std::move(r));
       }},
      {"get_review_file_lines",
       {{"reviewId", kInt}, {"path", kStr}, {"first", kInt}, {"last", kInt}},
       file_lines_shape(),
       nullptr,
       [](auto& c, auto& a, Reply r) {
         commands::get_review_file_lines(c, a.integer(0), a.string(1), a.integer(2),
                                         a.integer(3), std::move(r));
       }},
      {"get_repo_policy",
       {{"repoId", kInt}},
       of<RepoPolicy>(),
       [](auto& c, auto& a) { return commands::get_repo_policy(c, a.integer(0)); }},
      {"set_repo_policy",
       {{"repoId", kInt}, {"policy", kAny}},
       of<RepoPolicy>(),
       [](auto& c, auto& a) { return commands::set_repo_policy(c, a.integer(0), a.any(1)); }},
      {"get_storage",
       {},
       of<StoreFigures>(),
       nullptr,
       [](auto& c, auto&, Reply r) { commands::get_storage(c, std::move(r)); }},
      {"free_space_now",
       {},
       free_space_shape(),
       nullptr,
       [](auto& c, auto&, Reply r) { commands::free_space_now(c, std::move(r)); }},
      {"backup_store",
       {{"path", kStr}, {"overwrite", kBool}},
       text_shape(),
       nullptr,
       [](auto& c, auto& a, Reply r) {
         commands::backup_store(c, a.string(0), a.boolean(1), std::move(r));
       }},
      {"export_review",
       {{"reviewId", kInt}},
       of<ReviewExport>(),
       [](auto& c, auto& a) { return commands::export_review(c, a.integer(0)); }},
  };
  return table;
}

// Compares the text exactly, case included, and takes the first match, so a second row with the
// same name would never be reached. The pointer stays valid because the table is static; it is
// null for an unknown name.
const Command* find_command(const std::string& name) {
  const auto& table = command_table();
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const Command& command) { return name == command.name; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

bool is_command(const std::string& name) { return find_command(name) != nullptr; }

// Makes a new vector on each call, in table order, and leaves the bodies out.
std::vector<CommandDeclaration> command_declarations() {
  std::vector<CommandDeclaration> out;
  for (const auto& command : command_table())
    out.push_back({command.name, command.args, command.answer});
  return out;
}

const std::vector<std::string>& command_names() {
  // Filled once from the table, so the reference returned stays valid and later calls copy
  // nothing.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& command : command_table()) out.emplace_back(command.name);
    return out;
  }();
  return names;
}

void Dispatcher::submit(const std::string& name, const Json& args, Reply reply) {
  // The reply is called once, whoever gets to it first: the body, or the exception handler
  // below when the body throws before answering.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of this wrapper share one flag through the shared_ptr, so a copy that a worker still
  // holds after submit has returned obeys the same limit.
  Reply once = [answered, reply = std::move(reply)](CommandOutcome outcome) {
    // exchange sets the flag and returns its old value in one step: if a worker and an exception
    // handler arrive together, only one sees false, and the other's outcome is dropped.
    if (!answered->exchange(true)) reply(std::move(outcome));
  };
  try {
    const Command* command = find_command(name);
    if (!command) {
      once(not_found("unknown command `" + name + "`"));
      return;
    }
    // Done before the lock is taken, so a call with bad arguments is refused without waiting for a
    // running command.
    auto values = decode_args(command->name, command->args, args);
    if (!values) {
      once(values.take_error());
      return;
    }
    // Held until the body returns. A worker started by the body runs without it, so that work can
    // overlap other commands and must not count on this mutex. An outcome given at once is
    // delivered with the lock held, so a reply must not submit to the same dispatcher on this
    // thread: std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (command->later) {
      // `values` ends with this call, so a body must copy what its worker needs, as
      // get_review_diff_file does with the path. `once` is not moved, because the handlers below
      // may still need it.
      command->later(context_, values.value(), once);
    } else {
      once(command->body(context_, values.value()));
    }
  } catch (const std::exception& error) {
    // Has no effect if an answer already went out, which includes the case where the reply itself
    // threw: the flag is set before the reply runs.
    once(make_error(std::string("internal error in command `") + name + "`: " + error.what()));
  } catch (...) {
    once(make_error("internal error in command `" + name + "`"));
  }
}

CommandOutcome Dispatcher::call(const std::string& name, const Json& args) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  auto future = promise->get_future();
  // A second set_value would throw; the single-answer wrapper in submit rules that out.
  submit(name, args, [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
  return future.get();
}

}  // namespace ovelo
