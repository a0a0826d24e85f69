#include "platform/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovelo {

int open_pipe(int fds[2]) {
  // Both ends close-on-exec at once: no other thread's spawn can inherit them in between.
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

std::string system_error_text(int errnum) {
  char buffer[256];
  // GNU strerror_r: returns the text, in `buffer` or a static string.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace ovelo
