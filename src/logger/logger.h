// One line per call: "[HH:MM:SS] [LEVEL] message" (UTC), written to standard error and then
// appended to "ovelo.log" in the data folder. Callable from any thread; never fails.
// A line that would take the file past its size limit (10 MiB) first moves it to
// "ovelo.log.1", replacing the one before, and starts a new "ovelo.log".
#pragma once

#include <cstdint>
#include <string>

namespace ovelo {

void log(const std::string& level, const std::string& message);

inline constexpr uint64_t kLogSizeLimit = 10 * 1024 * 1024;
// Changes the size limit for the rest of the process (tests use a small one).
void set_log_size_limit(uint64_t bytes);

// "[HH:MM:SS] [LEVEL] message\n" for the given seconds since the Unix epoch.
std::string format_log_line(int64_t epoch_seconds, const std::string& level,
                            const std::string& message);

}  // namespace ovelo
