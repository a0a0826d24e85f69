/*
 * Builds the text that tells the reviewer where to continue from an earlier review. One piece
 * names the two commits and the git command between them, a second lists the earlier findings and
 * adds a status line to the answer, and a third says that the earlier commit has left the branch.
 * The functions only join strings; which pieces a prompt gets, and in what order, is up to the
 * caller.
 */
#include "claude/incremental_prompt.h"

namespace ovelo {

namespace {

std::string location_of(const Finding& finding) {
  if (finding.file.empty()) return "";
  const bool shows_line = finding.line && *finding.line != 0;
  return " (" + finding.file + (shows_line ? ":" + format_finding_line(*finding.line) : "") + ")";
}

std::string states_of(const EarlierFinding& earlier) {
  if (earlier.states.empty()) return "open";
  std::string text;
  // A finding that is both ticked and posted reads "resolved by the user, posted to GitHub".
  for (size_t i = 0; i < earlier.states.size(); ++i) text += (i ? ", " : "") + earlier.states[i];
  return text;
}

}  // namespace

std::string incremental_review_prompt(int64_t number, const std::string& repo,
                                      const IncrementalBasis& basis) {
  const std::string n = std::to_string(number);
  return "The PR #" + n + " in " + repo + " has new commits since your last review, which read "
         "commit " + basis.since + "; its head is now commit " + basis.head + ". Use `git diff " +
         basis.since + ".." + basis.head +
         "` to get the change since your last review (`gh pr diff " + n + " --repo " + repo +
         "` gives the whole pull request, should you need it). Review that change for bugs, "
         "code quality, security issues, and improvements. Be specific about file names and "
         "line numbers. You have access to the full codebase in your working directory "
         "\xE2\x80\x94 feel free to read related files for context. DO NOT post comments on the "
         "PR. DO NOT push changes to the PR or branch.";
}

std::string earlier_findings_paragraph(const std::vector<EarlierFinding>& earlier) {
  std::string paragraph;
  if (earlier.empty()) {
    paragraph = "Your last review reported no findings.";
  } else {
    paragraph =
        "Your findings from the last review, each with its state (resolved by the user, posted "
        "to GitHub, or open):";
    for (const EarlierFinding& item : earlier)
      paragraph += "\n- " + item.finding.severity + " " + item.finding.title +
                   location_of(item.finding) + ": " + states_of(item);
    paragraph +=
        "\nReport each of them again in the findings block, at its place in the new head: with "
        "`status: fixed` when the change fixed it, with `status: still present` when it is "
        "still there.";
  }
  // Added with or without earlier findings, because new findings need their status too. The 5
  // lines extend the 4-line layout of kAnswerFormat, which build_review_prompt appends later, so
  // the two texts have to change together.
  paragraph +=
      " Report each new finding with `status: new`. The status line comes right after the "
      "file_path:line line, so such a finding has 5 lines: severity, title, file_path:line, "
      "status, description.";
  return paragraph;
}

std::string force_push_note(const std::string& since) {
  return "The pull request's branch was force-pushed since your last review: the commit it "
         "read, " + since + ", is no longer part of it. Review the whole pull request.";
}

}  // namespace ovelo
