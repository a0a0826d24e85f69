// Whether what the core really sends has the shapes it declares to the interface (the shapes
// the interface's TypeScript is generated from).
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace ovelo::testing {

// Where a real answer of `command` departs from the command's declared answer; nothing when it
// fits. An unknown command is a mismatch.
std::optional<std::string> answer_mismatch(const std::string& command, const Json& answer);

// The same for an event's payload.
std::optional<std::string> payload_mismatch(const std::string& event, const Json& payload);

}  // namespace ovelo::testing
