/*
 * Locates the CLI binary, checks its version once per path, and runs it as a child process inside
 * a private home folder. environment() lists the variables to set, environment_changes() adds the
 * ones to remove, and both run() and scoped_environment() build on that result, so a direct run
 * and a program that starts `claude` itself get the same settings. run() forks, collects both
 * output streams until they close or time runs out, and returns everything in a CliRun.
 */
#include "support/real_claude.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ovelo::testing {

namespace {

// Unset and empty variables look alike to callers, as with ":-" in a shell.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The same rule as scripts/install-claude.sh, read from the environment the program started
// with: tests change HOME and the XDG variables later on.
std::string derive_path() {
  // The first setting that is not empty wins. With just HOME=/h the result is
  // /h/.cache/ovelo/claude-code-2.1.328/bin/claude; OVELO_CLAUDE_CACHE=/c gives
  // /c/claude-code-2.1.328/bin/claude, without the "ovelo" folder.
  if (std::string bin = env_or_empty("OVELO_CLAUDE_BIN"); !bin.empty()) return bin;
  std::string cache = env_or_empty("OVELO_CLAUDE_CACHE");
  if (cache.empty()) {
    std::string base = env_or_empty("XDG_CACHE_HOME");
    if (base.empty()) {
      std::string home = env_or_empty("HOME");
      if (home.empty())
        if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
      base = home + "/.cache";
    }
    cache = base + "/ovelo";
  }
  return cache + "/claude-code-" + kRealClaudeVersion + "/bin/claude";
}

// Computed during static initialisation, before main, which is what shields it from later changes
// to the environment.
const std::string startup_path = derive_path();

std::string install_hint() {
  return std::string("run scripts/install-claude.sh (make deps runs it) to install Claude Code ") +
         kRealClaudeVersion + ", or set OVELO_CLAUDE_BIN to such a binary";
}

// Empty when the binary at `path` runs and reports the pinned version; otherwise why not.
std::string check_binary(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::string> checked;
  // Held while the binary runs, so that threads asking at the same time start it once. Failures
  // are remembered as well: a binary installed later is not noticed by this process.
  std::lock_guard lock(mutex);
  if (auto it = checked.find(path); it != checked.end()) return it->second;

  std::string problem;
  if (access(path.c_str(), X_OK) != 0) {
    problem = "the Claude Code CLI is missing at " + path + ": " + install_hint();
  } else {
    // Standard error is merged in so that a binary that fails to start has its message quoted in
    // the problem text.
    std::string command = "'" + path + "' --version 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      pclose(pipe);
    }
    // The space after the version makes the match exact: "2.1.3280" does not pass for "2.1.328".
    // If popen failed, the output is empty and this reports a mismatch.
    if (output.rfind(std::string(kRealClaudeVersion) + " ", 0) != 0)
      problem = "the Claude Code CLI at " + path + " reports version '" +
                output.substr(0, output.find('\n')) + "', not " + kRealClaudeVersion + ": " +
                install_hint();
  }
  checked[path] = problem;
  return problem;
}

// Environment names are case-sensitive, so both spellings of each proxy variable are listed.
// NO_PROXY is absent because environment() sets it.
bool steers_the_cli(const std::string& name) {
  static const char* const proxies[] = {"http_proxy", "https_proxy", "all_proxy",
                                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};
  if (name.rfind("ANTHROPIC_", 0) == 0 || name.rfind("CLAUDE", 0) == 0) return true;
  for (const char* proxy : proxies)
    if (name == proxy) return true;
  return false;
}

void make_dir(const std::string& path, mode_t mode) {
  std::filesystem::create_directories(path);
  // The mode given at creation is narrowed by the umask, so it is set explicitly; parent folders
  // created on the way keep their defaults.
  chmod(path.c_str(), mode);
}

}  // namespace

std::string real_claude_path() { return startup_path; }

std::vector<nlohmann::json> CliRun::json() const {
  std::vector<nlohmann::json> out;
  out.reserve(lines.size());
  // A line that does not parse still takes its place, so entry i of the result belongs to
  // lines[i].
  for (const std::string& line : lines) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

std::vector<nlohmann::json> CliRun::of_type(const std::string& type) const {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& line : json())
    if (line.is_object() && line.value("type", "") == type) out.push_back(std::move(line));
  return out;
}

std::string CliRun::describe() const {
  std::ostringstream out;
  out << "exit status " << exit_code << (timed_out ? " (timed out)" : "") << " after "
      << elapsed.count() << " ms\n--- stderr ---\n"
      << err << "\n--- stdout (" << lines.size() << " lines) ---\n";
  for (const std::string& line : lines)
    out << (line.size() > 600 ? line.substr(0, 600) + "..." : line) << "\n";
  return out.str();
}

// Map keys are unique, so no variable gets two guards whose order of undoing would matter.
ScopedVariables::ScopedVariables(
    const std::map<std::string, std::optional<std::string>>& variables) {
  for (const auto& [name, value] : variables)
    vars_.push_back(std::make_unique<ScopedEnv>(name, value));
}

RealClaude::RealClaude(std::string api_base_url)
    : binary_(real_claude_path()), base_url_(std::move(api_base_url)) {
  // Checked before any folder is made, so a missing CLI fails with the install hint.
  if (std::string problem = check_binary(binary_); !problem.empty())
    throw std::runtime_error(problem);
  make_dir(home_.file("tmp"), 0700);
  make_dir(home_.file("run"), 0700);
  make_dir(bin_dir(), 0755);
  std::filesystem::create_symlink(binary_, bin_dir() + "/claude");
}

std::map<std::string, std::string> RealClaude::environment() const {
  const std::string home = home_.path();
  // Read at each call, not at construction. When it is empty a default is used, since a trailing
  // ":" in PATH would mean the current folder.
  const std::string path = env_or_empty("PATH");
  return {
      {"ANTHROPIC_BASE_URL", base_url_},
      {"ANTHROPIC_API_KEY", "test-key"},
      {"HOME", home},
      {"TMPDIR", home + "/tmp"},
      {"CLAUDE_CODE_TMPDIR", home + "/tmp"},
      {"XDG_RUNTIME_DIR", home + "/run"},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_STATE_HOME", home + "/.local/state"},
      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
      {"DISABLE_TELEMETRY", "1"},
      {"DISABLE_AUTOUPDATER", "1"},
      {"DISABLE_ERROR_REPORTING", "1"},
      {"NO_PROXY", "127.0.0.1,localhost"},
      {"no_proxy", "127.0.0.1,localhost"},
      {"PATH", bin_dir() + (path.empty() ? ":/usr/bin:/bin" : ":" + path)},
  };
}

std::map<std::string, std::optional<std::string>> RealClaude::environment_changes() const {
  std::map<std::string, std::optional<std::string>> changes;
  for (char** entry = environ; entry && *entry; ++entry) {
    // Entries have the form NAME=value; the name is what precedes the first "=".
    std::string name(*entry, std::strcspn(*entry, "="));
    if (steers_the_cli(name)) changes[name] = std::nullopt;
  }
  // Must follow the removals: ANTHROPIC_API_KEY, for one, may have been marked for removal above
  // and gets its test value here.
  for (auto& [name, value] : environment()) changes[name] = value;
  return changes;
}

std::unique_ptr<ScopedVariables> RealClaude::scoped_environment() const {
  return std::make_unique<ScopedVariables>(environment_changes());
}

CliRun RealClaude::run(const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::seconds timeout) const {
  // Everything the child needs is made before fork: between fork and exec it only makes
  // system calls.
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    // Split at the first "=", so a value may contain more of them.
    std::size_t eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : environment_changes()) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into env_strings, so they are taken once that vector is complete; growing
  // it later could move the strings. The same holds for argv below.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings{binary_};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec drops the child's original pipe ends at exec. The copies dup2 makes on 1 and 2
  // do not have the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");

  CliRun result;
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Parent and child both set the group, so it exists whichever runs first, and the child is in
    // it before it becomes the CLI.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0 || chdir(cwd.c_str()) != 0)
      _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the parent. A failed setup or
    // exec thus shows up as exit code 127.
    _exit(127);
  }
  setpgid(pid, pid);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  std::string out;
  // Both pipes are watched in one loop: draining one first could leave the child blocked on the
  // other once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&out, &result.err};
  int open_pipes = 2;
  const auto deadline = started + timeout;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // Waits for one second at most, then recomputes the time left: 60 s left polls for 1000 ms,
    // 250 ms left for 250.
    int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; it must still be read to
      // get the 0 that closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // The negative pid addresses the whole group, so tools the CLI started die too. It comes before
  // waitpid, which would otherwise wait for the CLI to end by itself.
  if (result.timed_out) kill(-pid, SIGKILL);
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit(3) gives 3; a run ended by SIGKILL, signal 9, gives 137.
  result.exit_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  std::istringstream lines(out);
  // "a\nb\n" and "a\nb" both give two entries: a final line break adds no empty one, and an
  // unfinished last line is kept.
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

}  // namespace ovelo::testing
