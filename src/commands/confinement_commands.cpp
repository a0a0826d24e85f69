// How far the system confines the reviewer on this machine, for Settings → Reviewer access.
#include "claude/reviewer_confinement.h"
#include "commands/bodies.h"

namespace ovelo::commands {

CommandResult get_reviewer_confinement(const CommandContext&) {
  const ConfinementSupport support = confinement_support();
  Json missing = Json::array();
  for (const std::string& rule : support.missing) missing.push_back(rule);
  return Json{{"level", support.level()},
              {"abi", support.abi},
              {"missing", std::move(missing)},
              {"text", support.text()}};
}

}  // namespace ovelo::commands
