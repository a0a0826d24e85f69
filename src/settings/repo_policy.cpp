/*
 * Maps the keys of a JSON object onto a RepoPolicy and carries that policy to and from the store.
 * One table pairs each key with the rule that tests its value and the function that applies it.
 * Changes from a caller go through the table strictly, where one refused key fails the call, while
 * stored text goes through it leniently, key by key. A write therefore reads the stored policy,
 * lays the changes over it and stores the merged whole. The last functions take a finished policy
 * and derive from it the access a run gets and the reason a pull request is skipped.
 */
#include "settings/repo_policy.h"

#include <algorithm>
#include <functional>
#include <map>

#include "base/json_depth.h"
#include "base/text.h"
#include "logger/logger.h"
#include "settings/settings.h"

namespace ovelo {

namespace {

// A list of at most 50 one-line texts of at most 200 bytes each, none of them blank.
SettingRule list_of_lines() {
  // An empty list is accepted, because all_of holds when there are no items, so a list that has
  // defaults can be cleared.
  return {"a list of at most 50 one-line texts", [](const Json& value) {
            if (!value.is_array() || value.size() > 50) return false;
            return std::all_of(value.begin(), value.end(), [](const Json& item) {
              if (!item.is_string()) return false;
              const std::string& text = item.get_ref<const std::string&>();
              // The 200 bytes are counted before trimming. A blank text must be refused here
              // because trimmed_lines would make it empty, and skip_reason finds an empty word in
              // every title. Invalid UTF-8 must not get through either, since dump() throws on it
              // when the policy is stored.
              if (text.size() > 200 || trim(text).empty() || !is_valid_utf8(text)) return false;
              return std::none_of(text.begin(), text.end(), [](char c) {
                // Without the cast, a platform with signed char would see the bytes of non-ASCII
                // letters as negative and refuse them: 0xC3 would be -61, which is below 0x20.
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
              });
            });
          },
          list_of(text_shape())};
}

SettingRule text_up_to(size_t bytes) {
  return {"a text of at most " + std::to_string(bytes) + " bytes", [bytes](const Json& value) {
            // The type test has to come first, because get_ref throws on a value that is not a
            // string. The size is in bytes, so an "é" in UTF-8 counts as two. Line breaks are
            // allowed here, unlike in list_of_lines.
            return value.is_string() && value.get_ref<const std::string&>().size() <= bytes &&
                   is_valid_utf8(value.get_ref<const std::string&>());
          },
          text_shape()};
}

// Commands the reviewer may run: one-line texts (as list_of_lines) without the characters that
// would end a tool rule ("Bash(<command>:*)") or the list of rules.
SettingRule list_of_commands() {
  return {"a list of at most 50 one-line commands without commas or parentheses",
          [lines = list_of_lines()](const Json& value) {
            // This must run before the search below: it proves that the value is an array of
            // strings, without which get_ref would throw.
            if (!lines.accepts(value)) return false;
            return std::none_of(value.begin(), value.end(), [](const Json& item) {
              return item.get_ref<const std::string&>().find_first_of(",()") != std::string::npos;
            });
          },
          list_of(text_shape())};
}

// Expects a value that list_of_lines has accepted, since get<std::string>() throws on another
// type. Trimming happens only when a value is applied, so the rules see the text as it was given.
std::vector<std::string> trimmed_lines(const Json& value) {
  std::vector<std::string> out;
  for (const Json& item : value) out.push_back(trim(item.get<std::string>()));
  return out;
}

// One policy key: the values it accepts and how an accepted value is applied.
struct PolicyKey {
  SettingRule rule;
  // Called only after `rule` has accepted the value; the conversions inside do no checking of
  // their own.
  std::function<void(RepoPolicy&, const Json&)> apply;
};

// The keys must match the field names given in record_of, because the text to_json makes from that
// record is read back through this table. A field added there but not here would be ignored when
// the stored policy is read. The map is built once, on the first call, which C++ makes
// thread-safe.
const std::map<std::string, PolicyKey>& policy_keys() {
  static const std::map<std::string, PolicyKey> keys = {
      {"review_automatically",
       {true_or_false(), [](RepoPolicy& p, const Json& v) { p.review_automatically = v.get<bool>(); }}},
      {"skip_drafts", {true_or_false(), [](RepoPolicy& p, const Json& v) { p.skip_drafts = v.get<bool>(); }}},
      {"skip_bots", {true_or_false(), [](RepoPolicy& p, const Json& v) { p.skip_bots = v.get<bool>(); }}},
      {"skip_titles",
       {list_of_lines(), [](RepoPolicy& p, const Json& v) { p.skip_titles = trimmed_lines(v); }}},
      {"ignore_paths",
       {list_of_lines(), [](RepoPolicy& p, const Json& v) { p.ignore_paths = trimmed_lines(v); }}},
      {"instructions",
       {text_up_to(kMaxInstructionBytes),
        [](RepoPolicy& p, const Json& v) { p.instructions = v.get<std::string>(); }}},
      {"longest_review_minutes",
       {whole_number_between(1, 1440),
        [](RepoPolicy& p, const Json& v) { p.longest_review_minutes = v.get<int64_t>(); }}},
      {"reviewer_access",
       {one_of({"default", "read-only", "build-and-test", "full"}),
        [](RepoPolicy& p, const Json& v) { p.reviewer_access = v.get<std::string>(); }}},
      {"test_commands",
       {list_of_commands(), [](RepoPolicy& p, const Json& v) { p.test_commands = trimmed_lines(v); }}},
      {"on_new_head",
       {one_of({"since-last-review", "everything"}),
        [](RepoPolicy& p, const Json& v) { p.on_new_head = v.get<std::string>(); }}},
  };
  return keys;
}

}  // namespace

// The pointer parameter has no name because its value is not used; its type selects this overload
// among the record_of functions.
const Record<RepoPolicy>& record_of(const RepoPolicy*) {
  static const Record<RepoPolicy> record(
      "RepoPolicy", "A repository's review policy: what the poller reviews on its own, and how.",
      field("review_automatically", &RepoPolicy::review_automatically),
      field("skip_drafts", &RepoPolicy::skip_drafts), field("skip_bots", &RepoPolicy::skip_bots),
      field("skip_titles", &RepoPolicy::skip_titles),
      field("ignore_paths", &RepoPolicy::ignore_paths),
      field("instructions", &RepoPolicy::instructions),
      field("longest_review_minutes", &RepoPolicy::longest_review_minutes),
      field("reviewer_access", &RepoPolicy::reviewer_access,
            choice_shape("", {"default", "read-only", "build-and-test", "full"}))
          .doc("The reviewer's access for this repository; \"default\" follows Settings."),
      field("test_commands", &RepoPolicy::test_commands)
          .doc("At \"build-and-test\": the commands the reviewer may run, each with any "
               "arguments."),
      field("on_new_head", &RepoPolicy::on_new_head,
            choice_shape("", {"since-last-review", "everything"}))
          .doc("What an automatic review of a new head reads once the pull request has a "
               "completed review: the change since the commit last reviewed, or the whole pull "
               "request."));
  return record;
}

// Works on its own copy of the policy in two passes: the first tests every key and the second
// applies them. With {"skip_bots": false, "skip_draft": true} the result is the error about
// `skip_draft`, and no policy is returned. An empty object gives the policy back unchanged.
Result<RepoPolicy> apply_policy_changes(RepoPolicy policy, const Json& changes) {
  if (!changes.is_object()) return invalid_argument("A review policy must be an object");
  for (const auto& [key, value] : changes.items()) {
    auto found = policy_keys().find(key);
    if (found == policy_keys().end()) return invalid_argument("Unknown policy key `" + key + "`");
    if (!found->second.rule.accepts(value))
      return invalid_argument("Invalid value for `" + key + "`: expected " +
                              found->second.rule.expected);
  }
  // at() cannot throw here, since the loop above has found each of these keys in the table.
  for (const auto& [key, value] : changes.items()) policy_keys().at(key).apply(policy, value);
  return policy;
}

Result<RepoPolicy> read_repo_policy(Database& db, int64_t repo_id) {
  OVELO_TRY(auto stored, db.get_repo_policy(repo_id));
  RepoPolicy policy;
  // The depth is measured on the raw text, before any parsing. A missing row and text nested too
  // deeply both end in the defaults, not in an error; only a failing store is an error.
  if (!stored || !json_depth_within(*stored)) return policy;
  // With exceptions off, broken JSON comes back as a discarded value, which is not an object and
  // so also ends in the defaults.
  Json value = Json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return policy;
  // Key by key: a value another build wrote that this one does not accept keeps its default.
  for (const auto& [key, item] : value.items()) {
    auto found = policy_keys().find(key);
    if (found != policy_keys().end() && found->second.rule.accepts(item))
      found->second.apply(policy, item);
  }
  return policy;
}

RepoPolicy repo_policy_or_defaults(Database& db, int64_t repo_id) {
  Result<RepoPolicy> policy = read_repo_policy(db, repo_id);
  if (policy) return std::move(policy).value();
  log("WARN", "Could not read the review policy of repository " + std::to_string(repo_id) +
                  ", using the defaults: " + policy.error());
  return RepoPolicy{};
}

// Uses read_repo_policy and not repo_policy_or_defaults, so that a failed read stops the write.
// With the fallback, the defaults would be stored over the choices the repository already had.
Result<RepoPolicy> write_repo_policy(Database& db, int64_t repo_id, const Json& changes) {
  OVELO_TRY(RepoPolicy current, read_repo_policy(db, repo_id));
  OVELO_TRY(RepoPolicy changed, apply_policy_changes(std::move(current), changes));
  OVELO_CHECK(db.set_repo_policy(repo_id, to_json(changed).dump()));
  return changed;
}

ReviewerAccess effective_reviewer_access(Database& db, const RepoPolicy& policy) {
  // "default" is not a name reviewer_access_named knows, so it yields nothing and the call goes on
  // to the Settings. The store is read only in that case.
  if (auto chosen = reviewer_access_named(policy.reviewer_access)) return *chosen;
  return reviewer_access(db);
}

// The first reason that applies wins, so a bot's draft is told as "draft" when both skips are on.
std::optional<std::string> skip_reason(const RepoPolicy& policy, bool is_draft, bool is_bot,
                                       const std::string& title) {
  if (!policy.review_automatically) return "manual";
  if (policy.skip_drafts && is_draft) return "draft";
  if (policy.skip_bots && is_bot) return "bot";
  // Title and word are both lowered, so a title "[WIP] Parser" becomes "[wip] parser" and matches
  // the default word "[wip]" wherever it stands in the title.
  const std::string lowered = ascii_lower(title);
  for (const std::string& word : policy.skip_titles)
    if (lowered.find(ascii_lower(word)) != std::string::npos) return "title";
  return std::nullopt;
}

}  // namespace ovelo
