/*
 * Both checks walk the core's declarations for the name, pass the declared shape and the real JSON
 * to shape_mismatch, and put the command or event name before what it reports, so a failing test
 * tells which declaration was broken.
 */
#include "support/declared_shapes.h"

#include "base/shape.h"
#include "commands/dispatcher.h"
#include "commands/event_payloads.h"

namespace ovelo::testing {

std::optional<std::string> answer_mismatch(const std::string& command, const Json& answer) {
  for (const CommandDeclaration& declared : command_declarations())
    if (declared.name == command) {
      // The first declaration with this name decides; later ones are not looked at.
      auto found = shape_mismatch(*declared.answer, answer);
      if (found) return command + ": " + *found;
      return std::nullopt;
    }
  return "no command `" + command + "` is declared";
}

std::optional<std::string> payload_mismatch(const std::string& event, const Json& payload) {
  for (const EventDeclaration& declared : event_declarations())
    if (declared.name == event) {
      auto found = shape_mismatch(*declared.payload, payload);
      if (found) return event + ": " + *found;
      return std::nullopt;
    }
  return "no event `" + event + "` is declared";
}

}  // namespace ovelo::testing
