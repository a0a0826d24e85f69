#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "db/database.h"

namespace ovelo {

struct RunReport;

// Turns one line of the reviewer's stream-json output into stored messages, each emitted as
// "review-stream", and keeps the pull request's session id. With a `report`, also takes what
// the line tells of the run into it, and emits "review-retry" when the reviewer waits to try
// the API again. Returns the session id of a "result" line. Never fails outward. Runs on the
// thread reading one reviewer's output.
std::optional<std::string> process_stream_line(const std::string& line, AppHandle& app,
                                               Database& db, int64_t review_id, int64_t pr_id,
                                               RunReport* report = nullptr);

// Reads a reviewer's standard output to its end, line by line: lines that are not valid UTF-8
// or blank after trimming are skipped; every other line first calls `on_output` (the
// watchdog's clock), then goes to process_stream_line. Runs on the reviewer's runner thread.
// Ends early when `stop_fd` becomes readable (see LineReader).
void stream_reviewer_output(int fd, AppHandle& app, Database& db, int64_t review_id,
                            int64_t pr_id, const std::function<void()>& on_output = {},
                            int stop_fd = -1, RunReport* report = nullptr);

}  // namespace ovelo
