// The events the core sends to the interface, as the interface sees them: each event's name and
// the shape of its payload. The emitters are in base/events.h; the interface's payload types are
// generated from these declarations (commands/protocol_ts.h), and the tests check what each
// emitter sends against them.
#pragma once

#include <string>
#include <vector>

#include "base/shape.h"

namespace ovelo {

struct EventDeclaration {
  std::string name;  // e.g. "review-done"
  ShapePtr payload;
};

const std::vector<EventDeclaration>& event_declarations();

}  // namespace ovelo
