#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "db/database.h"

namespace ovelo {

// Turns one line of the reviewer's stream-json output into stored messages, each emitted as
// "review-stream", and keeps the pull request's session id. Returns the session id of a
// "result" line. Never fails outward. Runs on the thread reading one reviewer's output.
std::optional<std::string> process_stream_line(const std::string& line, AppHandle& app,
                                               Database& db, int64_t review_id, int64_t pr_id);

}  // namespace ovelo
