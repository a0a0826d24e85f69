// What one run of the reviewer reports about itself, read from its stream-json lines beside
// the messages: the model in the first ("init") line; length, turns, tokens, the session's
// cost so far and the refused tool calls in the last ("result") line; the API's refusals,
// both the retries the reviewer waits out and the error it ends with.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/events.h"
#include "db/records.h"
#include "process/process.h"

namespace ovelo {

struct RunReport {
  RunFigures figures;
  bool has_result = false;               // a "result" line came
  bool is_error = false;                 // the result line says the run failed
  std::optional<std::string> api_error;  // "API Error: 400 …" as the reviewer printed it
  std::optional<std::string> result_text;
  // The run was ended at its --max-budget-usd: the result line's subtype is
  // "error_max_budget_usd" (and its is_error true, whatever the last turn said).
  bool budget_reached = false;
};

// Takes what `line` (one parsed line of the stream, an object whose "type" is `type`) reports
// into `report`. Returns the notice of a retry the reviewer is about to wait for.
std::optional<RetryNotice> read_run_report(const nlohmann::json& line, const std::string& type,
                                           RunReport& report);

// Why a run that did not succeed ended, in words: the API's error when there was one, else
// the result's text of a failed run, else how the process ended and its last line of
// standard error.
std::string run_failure(const RunReport& report, const ExitStatus& status,
                        const std::string& last_stderr);

}  // namespace ovelo
