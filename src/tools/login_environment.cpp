/*
 * Runs the login shell once and takes over the environment it prints. A fresh marker goes both
 * into the shell's command and into the parser, which cuts the listing out of whatever else was
 * printed. The entries then become the tool environment, with PATH rebuilt from the shell's and
 * this process's own. A shell that fails or prints no markers changes neither the tool environment
 * nor PATH.
 */
#include "tools/login_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/folders.h"
#include "platform/spawning.h"
#include "base/text.h"
#include "logger/logger.h"
#include "process/process.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

// A marker no start-up file prints by chance: 16 random bytes in hex.
std::string new_marker() {
  // Zeroed so that a failed open or read still leaves defined bytes to print.
  unsigned char bytes[16] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t ignored = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
  }
  static const char* const kHex = "0123456789abcdef";
  std::string marker = "ovelo-environment-";
  for (unsigned char byte : bytes) {
    // High half first: byte 0x3f becomes "3f".
    marker += kHex[byte >> 4];
    marker += kHex[byte & 15];
  }
  // Even without /dev/urandom, the process id keeps two runs apart.
  return marker + "-" + std::to_string(::getpid());
}

void keep_own_environment(const std::string& reason) {
  log("WARN", reason + "; using Ovelo's own environment");
}

}  // namespace

std::string merged_search_path(const std::string& shell_output, const std::string& old_path) {
  std::string shell_path = trim(shell_output);
  if (shell_path.empty()) return old_path;
  // An empty old value would leave a trailing colon, which means the working directory.
  if (old_path.empty()) return shell_path;
  return shell_path + ":" + old_path;
}

std::string environment_command(const std::string& marker) {
  return "echo " + marker + "-begin; " + environment_listing_command() + "; echo " + marker +
         "-end";
}

std::optional<std::vector<std::string>> parse_environment(const std::string& output,
                                                          const std::string& marker) {
  // The line break comes from the marker's echo; taking it in here keeps it out of the first
  // entry's name.
  const std::string begin = marker + "-begin\n";
  const std::string end = marker + "-end";
  const size_t first = output.find(begin);
  if (first == std::string::npos) return std::nullopt;
  const size_t from = first + begin.size();
  const size_t to = output.find(end, from);
  if (to == std::string::npos) return std::nullopt;
  // The listing ends every entry with a NUL byte, so values may hold line breaks.
  std::vector<std::string> entries;
  size_t start = from;
  while (start < to) {
    size_t nul = output.find('\0', start);
    // An entry whose NUL is not found before the end marker is incomplete and dropped.
    if (nul == std::string::npos || nul > to) break;
    std::string entry = output.substr(start, nul - start);
    start = nul + 1;
    // Without a name before "=" it is no variable. An empty entry already fails the first test, so
    // entry[0] is read only when there is one.
    if (entry.find('=') == std::string::npos || entry[0] == '=') continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

void load_login_environment(std::chrono::milliseconds time_limit) {
  const std::string shell = login_shell_program();
  log("INFO", "Resolving PATH from shell: " + shell);

  const std::string marker = new_marker();
  SpawnOptions options;
  options.program = shell;
  options.args = {"-li", "-c", environment_command(marker)};
  options.stdin_mode = Stdio::Null;
  auto output = run_to_end(options, time_limit);
  if (!output) {
    keep_own_environment("Failed to run shell for PATH resolution: " + output.error());
    return;
  }
  if (!output->status.success()) {
    keep_own_environment("Shell PATH resolution failed: " +
                         trim(utf8_lossy(output->stderr_text)));
    return;
  }
  auto entries = parse_environment(output->stdout_text, marker);
  if (!entries) {
    keep_own_environment("The login shell printed no environment");
    return;
  }

  const char* old = std::getenv("PATH");
  const std::string old_path = old && is_valid_utf8(old) ? old : "";
  std::string shell_path;
  std::vector<std::string> environment;
  environment.reserve(entries->size() + 1);
  for (std::string& entry : *entries) {
    // PATH is held back, so that the list ends up with one PATH entry, the merged one.
    if (entry.rfind("PATH=", 0) == 0) {
      shell_path = entry.substr(5);
      continue;
    }
    environment.push_back(std::move(entry));
  }
  // Bytes that are not UTF-8 count as no shell PATH, which leaves the old value.
  if (!is_valid_utf8(shell_path)) shell_path.clear();
  const std::string path = merged_search_path(shell_path, old_path);
  environment.push_back("PATH=" + path);
  set_tool_environment(std::move(environment));
  // The shell's other variables are in the tool environment by now, even if it gave no PATH; only
  // this process's PATH is left alone.
  if (trim(shell_path).empty()) return;
  setenv("PATH", path.c_str(), 1);
  log("INFO", "PATH updated from shell");
}

}  // namespace ovelo
