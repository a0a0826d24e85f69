/*
 * Finds the running program through /proc/self/exe, and looks past the kernel's mark for a
 * replaced file.
 */
#include "platform/executable.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovelo {

Result<std::string> executable_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    return make_error(std::string("cannot find the running program: ") + std::strerror(errno));
  }
  std::string path(exe, static_cast<size_t>(n));
  // The kernel names a replaced or removed executable "<path> (deleted)".
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    const std::string installed = path.substr(0, path.size() - deleted.size());
    // With "/usr/bin/x (deleted)", "/usr/bin/x" is returned only if it can be executed now;
    // otherwise the kernel's text is returned, mark included.
    if (::access(installed.c_str(), X_OK) == 0) return installed;
  }
  return path;
}

}  // namespace ovelo
