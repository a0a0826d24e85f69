// The review prompts and the answer-format block that the findings panel parses.
#include <string>

#include "base/text.h"

#include "claude/runner.h"

namespace ovelo {

// The layout is a contract with the code that parses the answer: the fence name, the order of the
// lines and the `---` separator can't change here alone. In the rule about an empty block, `\\n`
// puts a backslash and an n into the prompt, not a line break.
const char* const kAnswerFormat =
    "Your response MUST end with exactly this structure:\n"
    "\n"
    "### Summary\n"
    "\n"
    "<A brief summary of the PR and your overall assessment>\n"
    "\n"
    "### Findings\n"
    "\n"
    "```findings\n"
    "HIGH\n"
    "Short issue title\n"
    "path/to/file.ext:42\n"
    "Detailed explanation of the issue\n"
    "---\n"
    "MEDIUM\n"
    "Another issue title\n"
    "path/to/other.ext:10\n"
    "Explanation of this issue\n"
    "```\n"
    "\n"
    "Rules for the findings block:\n"
    "- Each finding has exactly 4 lines: severity (HIGH|MEDIUM|LOW), title, file_path:line, "
    "description\n"
    "- Findings are separated by a line containing only `---`\n"
    "- If there are no issues, output an empty findings block: ```findings\\n```\n"
    "- The ```findings block must be the very last thing in your response";

std::string first_review_prompt(int64_t number, const std::string& repo) {
  const std::string n = std::to_string(number);
  // The three escaped bytes are an em dash in UTF-8. The space after them is needed: a hex escape
  // takes in every hex digit that follows, so the "f" of "feel" would otherwise become part of it.
  return "Review PR #" + n + " in " + repo + ". Use `gh pr diff " + n + " --repo " + repo +
         "` to get the diff. Review for bugs, code quality, security issues, and improvements. "
         "Be specific about file names and line numbers. You have access to the full codebase "
         "in your working directory \xE2\x80\x94 feel free to read related files for context. "
         "DO NOT post comments on the PR. DO NOT push changes to the PR or branch.";
}

// Speaks of "your last review", so it only makes sense in a conversation that is resumed;
// build_review_prompt picks it only with a session id.
std::string re_review_prompt(int64_t number, const std::string& repo) {
  const std::string n = std::to_string(number);
  return "The PR #" + n + " in " + repo + " has been updated. Use `gh pr diff " + n + " --repo " +
         repo +
         "` to get the latest diff. Re-review for bugs, code quality, security issues, and "
         "improvements. Focus on what changed since your last review. Be specific about file "
         "names and line numbers. DO NOT post comments on the PR. DO NOT push changes to the PR "
         "or branch.";
}

namespace {

// "(file:line)", "(file)" without a line (or with line 0, which the findings panel does not
// show either), nothing without a file.
std::string resolved_location(const Finding& finding) {
  if (finding.file.empty()) return "";
  const bool shows_line = finding.line && *finding.line != 0;
  return " (" + finding.file + (shows_line ? ":" + format_finding_line(*finding.line) : "") + ")";
}

// Expects at least one finding, which the caller checks; an empty list would leave a heading with
// nothing under it.
std::string resolved_paragraph(const std::vector<Finding>& resolved) {
  std::string paragraph =
      "The user marked these findings from your earlier review as resolved. Do not report them "
      "again unless the new changes bring them back:";
  for (const Finding& finding : resolved)
    paragraph += "\n- " + finding.title + resolved_location(finding);
  return paragraph;
}

}  // namespace

// Joins the parts with blank lines in a fixed order: opening, notes, resolved findings, earlier
// findings, answer format.
std::string build_review_prompt(int64_t number, const std::string& repo,
                                const std::optional<std::string>& session_id,
                                const std::vector<std::string>& notes,
                                const std::vector<Finding>& resolved,
                                const std::optional<IncrementalBasis>& incremental) {
  // The incremental basis wins over the session id, so a resumed conversation that has a basis is
  // asked about the commit range and not about the whole updated pull request.
  std::string prompt = incremental  ? incremental_review_prompt(number, repo, *incremental)
                       : session_id ? re_review_prompt(number, repo)
                                    : first_review_prompt(number, repo);
  for (const std::string& note : notes) {
    prompt += "\n\n";
    prompt += note;
  }
  prompt += "\n\n";
  // The paragraph refers to "your earlier review", which a reviewer without a resumed session
  // would know nothing about.
  if (session_id && !resolved.empty()) {
    prompt += resolved_paragraph(resolved);
    prompt += "\n\n";
  }
  if (incremental) {
    prompt += earlier_findings_paragraph(incremental->earlier);
    prompt += "\n\n";
  }
  // The format comes last, after any status rule from the earlier-findings paragraph, and is
  // appended to every prompt.
  prompt += kAnswerFormat;
  return prompt;
}

// Turns the policy into sentences for the prompt. The ignored paths are a request to the reviewer;
// nothing here filters the diff. A policy without paths or instructions gives an empty list.
std::vector<std::string> policy_notes(const RepoPolicy& policy) {
  std::vector<std::string> notes;
  if (!policy.ignore_paths.empty()) {
    std::string note = "Do not review changes to files matching: ";
    for (size_t i = 0; i < policy.ignore_paths.size(); ++i) {
      if (i > 0) note += ", ";
      note += policy.ignore_paths[i];
    }
    notes.push_back(std::move(note));
  }
  // Instructions made up only of whitespace count as none, so no heading appears without text
  // below it.
  if (!trim(policy.instructions).empty())
    notes.push_back("Reviewer instructions from the user:\n" + trim(policy.instructions));
  return notes;
}

std::vector<std::string> access_notes(ReviewerAccess access,
                                      const std::vector<std::string>& test_commands) {
  // Other access levels get no note, even when test commands are configured.
  if (access != ReviewerAccess::BuildAndTest) return {};
  std::string note =
      "You may edit files in your working directory, a checkout of the pull request made for "
      "this review";
  if (test_commands.empty()) return {note + "."};
  note += ", and run these commands there to check your findings:";
  // The commands "make" and "make test" become ": `make`, `make test`", and the return adds the
  // full stop.
  for (size_t i = 0; i < test_commands.size(); ++i)
    note += (i ? ", `" : " `") + test_commands[i] + "`";
  return {note + "."};
}

// Appends options, so it has to be called before "--" is added; after that the words would no
// longer be read as options.
void add_instruction_sources(std::vector<std::string>& args,
                             const std::optional<std::string>& system_prompt) {
  // Only the user's own settings and instruction files: those of the checkout come from the
  // pull request under review, whose author must not instruct its reviewer.
  args.insert(args.end(), {"--setting-sources", "user"});
  if (system_prompt) args.insert(args.end(), {"--append-system-prompt", *system_prompt});
}

// Resuming "s1" under the new id "s2" ends in: --resume s1 --fork-session --session-id s2 --
// <prompt>. Without `new_session` the run continues "s1" itself; without `session_id` it starts a
// fresh conversation, under the given id if there is one.
std::vector<std::string> build_review_args(const std::string& prompt,
                                           const std::optional<std::string>& model,
                                           const std::optional<std::string>& session_id,
                                           const std::string& tools,
                                           const std::optional<std::string>& system_prompt,
                                           const std::optional<std::string>& new_session) {
  // The options first, then "--", then the prompt: the option parser would otherwise read a
  // prompt that begins with "-" as an option, and --allowedTools takes every word after it.
  std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--verbose",
                                   "--allowedTools", tools};
  // This call always adds an option first, which ends the list of words that --allowedTools takes.
  add_instruction_sources(args, system_prompt);
  if (model) {
    args.push_back("--model");
    args.push_back(*model);
  }
  if (session_id) {
    args.push_back("--resume");
    args.push_back(*session_id);
  }
  // The run's own conversation: a re-review continues the earlier one in a copy, so that the
  // follow-ups of each review resume that review's conversation and no other.
  if (new_session) {
    // Forking needs a conversation to copy, so the flag is added only together with --resume.
    if (session_id) args.push_back("--fork-session");
    args.push_back("--session-id");
    args.push_back(*new_session);
  }
  args.push_back("--");
  args.push_back(prompt);
  return args;
}

}  // namespace ovelo
