/*
 * Asks the login shell for its search path and puts it in front of this process's own PATH, which
 * changes only when the shell succeeded and printed something.
 */
#include "tools/fix_path.h"

#include <cstdlib>

#include "base/paths.h"
#include "logger/logger.h"
#include "base/text.h"
#include "process/process.h"

namespace ovelo {

std::string merged_search_path(const std::string& shell_output, const std::string& old_path) {
  std::string shell_path = trim(shell_output);
  if (shell_path.empty()) return old_path;
  // An empty old value would leave a trailing colon, which means the working directory.
  if (old_path.empty()) return shell_path;
  // The shell's folders are searched first: "/opt/bin" and "/usr/bin" give "/opt/bin:/usr/bin". A
  // folder found in both stays twice.
  return shell_path + ":" + old_path;
}

void fix_path() {
  const std::string shell = login_shell_program();
  log("INFO", "Resolving PATH from shell: " + shell);

  SpawnOptions options;
  options.program = shell;
  options.args = {"-li", "-c", "echo $PATH"};
  options.stdin_mode = Stdio::Null;
  auto output = run_to_end(options);
  if (!output) {
    log("ERROR", "Failed to run shell for PATH resolution");
    return;
  }
  if (!output->status.success()) {
    log("ERROR", "Shell PATH resolution failed: " + utf8_lossy(output->stderr_text));
    return;
  }
  const std::string shell_path = trim(utf8_lossy(output->stdout_text));
  if (shell_path.empty()) return;

  const char* old = std::getenv("PATH");
  // A missing or non-UTF-8 old value counts as empty, so PATH then becomes the shell's alone.
  std::string old_path = old && is_valid_utf8(old) ? old : "";
  setenv("PATH", merged_search_path(shell_path, old_path).c_str(), 1);
  log("INFO", "PATH updated from shell");
}

}  // namespace ovelo
