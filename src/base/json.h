#pragma once

#include <nlohmann/json.hpp>

namespace ovelo {

// Objects keep the order in which members were added: records and event payloads are
// encoded with their members in a fixed order.
using Json = nlohmann::ordered_json;

}  // namespace ovelo
