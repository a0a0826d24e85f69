// What the reviews cost: read from the store's figures of every run.
#include "commands/bodies.h"

namespace ovelo::commands {

CommandResult get_spending(const CommandContext& context) {
  Result<Spending> spending = context.db->spending();
  if (!spending) return spending.take_error();
  return to_json(*spending);
}

}  // namespace ovelo::commands
