// Pipes and the system's words for an error number.
#pragma once

#include <string>

namespace ovelo {

// Opens a pipe whose two ends are closed on exec: fds[0] reads, fds[1] writes. Returns 0, or
// the errno value of the failure (fds untouched then).
int open_pipe(int fds[2]);

// The system's description of an errno value: "<strerror> (os error <n>)".
std::string system_error_text(int errnum);

}  // namespace ovelo
