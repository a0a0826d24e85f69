// One line per call: "[HH:MM:SS] [LEVEL] message" (UTC), written to standard error and then
// appended to "ovelo.log" in the data folder. Callable from any thread; never fails.
#pragma once

#include <cstdint>
#include <string>

namespace ovelo {

void log(const std::string& level, const std::string& message);

// "[HH:MM:SS] [LEVEL] message\n" for the given seconds since the Unix epoch.
std::string format_log_line(int64_t epoch_seconds, const std::string& level,
                            const std::string& message);

}  // namespace ovelo
