// The interface's side of the protocol, generated: the TypeScript types of every record, choice
// and event payload, and one typed call per command, made from the dispatcher's table, the
// records' declarations and the events' declarations. `ovelo-protocol-ts` writes it to
// ui/src/api/protocol.ts; a test fails when that file differs from what this makes.
#pragma once

#include <string>

#include "base/result.h"

namespace ovelo {

// The whole file, or an error when two different types were declared under one name.
Result<std::string> protocol_typescript();

}  // namespace ovelo
