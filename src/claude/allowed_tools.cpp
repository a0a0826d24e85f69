#include "claude/allowed_tools.h"

namespace ovelo {

namespace {

// Paths are relative to the reviewer's working folder, the pull request's checkout. A Bash entry
// "Bash(<prefix>:*)" allows the commands that start with that prefix and nothing else.
constexpr const char* kReadOnlyTools =
    "Read(./**),Grep(./**),Glob(./**),WebSearch,"
    "Bash(gh pr diff:*),Bash(gh pr view:*),"
    "Bash(git log:*),Bash(git diff:*),Bash(git show:*),Bash(git blame:*),Bash(git status:*)";

constexpr const char* kFullTools = "Read,Grep,Glob,Bash,WebFetch,WebSearch";

}  // namespace

std::string allowed_tools(ReviewerAccess access, const std::vector<std::string>& test_commands) {
  switch (access) {
    case ReviewerAccess::Full:
      return kFullTools;
    case ReviewerAccess::BuildAndTest: {
      std::string tools = std::string(kReadOnlyTools) + ",Edit(./**),Write(./**)";
      for (const std::string& command : test_commands) tools += ",Bash(" + command + ":*)";
      return tools;
    }
    case ReviewerAccess::ReadOnly:
      break;
  }
  return kReadOnlyTools;
}

}  // namespace ovelo
