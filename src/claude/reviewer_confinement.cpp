#include "claude/reviewer_confinement.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "base/config.h"
#include "logger/logger.h"
#include "platform/executable.h"
#include "platform/folders.h"
#include "process/confined_exec.h"

namespace ovelo {

namespace fs = std::filesystem;

namespace {

std::mutex g_program_mutex;
// Empty: this executable. Made on first use, so that a setter running in another file's static
// initialisation (the test programs') finds it made.
std::string& program_slot() {
  static auto* program = new std::string();
  return *program;
}

std::string exec_program() {
  {
    std::lock_guard lock(g_program_mutex);
    if (!program_slot().empty()) return program_slot();
  }
  // The small program beside this executable (the build folder) or in its private folder
  // (installed); else this executable's own hidden option.
  const Result<std::string> running = executable_path();
  if (!running) return {};
  const fs::path self = running.value();
  for (const fs::path& helper : {self.parent_path() / kConfineProgramName,
                                 self.parent_path() / config::kPrivateFolder / kConfineProgramName}) {
    if (::access(helper.c_str(), X_OK) == 0) return helper.lexically_normal().string();
  }
  return self.string();
}

void set_value(std::vector<std::string>& environment, const std::string& name,
               const std::string& value) {
  const std::string prefix = name + "=";
  for (std::string& entry : environment) {
    if (entry.rfind(prefix, 0) == 0) {
      entry = prefix + value;
      return;
    }
  }
  environment.push_back(prefix + value);
}

std::vector<std::string> split_folders(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    if (!item.empty() && item[0] == '/') out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Where the CLI is installed: the folder of its program (links followed), or the folder above
// it when that is a "bin" folder (an installation with its files beside bin/).
std::string installation_of(const std::string& cli_path) {
  fs::path folder = fs::path(real_path(cli_path)).parent_path();
  if (folder.filename() == "bin" && folder.has_parent_path()) folder = folder.parent_path();
  return folder.string();
}

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The git folders a checkout reads beside its own files: a worktree's own git folder and its
// clone's common one (where objects, refs and configuration live).
std::vector<std::string> git_folders_of(const std::string& folder) {
  const std::string dot_git = folder + "/.git";
  std::error_code error;
  if (!fs::is_regular_file(dot_git, error)) return {};  // a folder: inside `folder` already
  const std::string line = read_first_line(dot_git);
  const std::string prefix = "gitdir: ";
  if (line.rfind(prefix, 0) != 0) return {};
  fs::path own = line.substr(prefix.size());
  if (own.is_relative()) own = fs::path(folder) / own;
  std::vector<std::string> out = {real_path(own.string())};
  const std::string common = read_first_line(own.string() + "/commondir");
  if (!common.empty()) {
    fs::path path = common;
    if (path.is_relative()) path = own / path;
    out.push_back(real_path(path.string()));
  }
  return out;
}

std::atomic<bool> g_warned{false};

}  // namespace

std::string ConfinementSupport::level() const {
  if (abi <= 0) return "not confined";
  return missing.empty() ? "confined" : "partly confined";
}

std::string ConfinementSupport::text() const {
  if (abi <= 0) return "Not confined by the system: this kernel has no Landlock";
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? " and " : "") + missing[i];
    return "Partly confined by the system: this kernel's Landlock has no " + list;
  }
  return "Confined by the system: the reviewer and all it starts read only system folders, "
         "the checkout and its git folder; write only their own state, a private temporary "
         "folder and, when they may edit, the checkout; and connect only to port 443 and the "
         "API's port";
}

ConfinementSupport confinement_support() {
  ConfinementSupport support;
  support.abi = landlock_abi();
  support.missing = landlock_missing_rules(support.abi);
  return support;
}

void set_confined_exec_program(std::string path) {
  std::lock_guard lock(g_program_mutex);
  program_slot() = std::move(path);
}

ConfinedStart::~ConfinedStart() {
  if (temp_dir.empty()) return;
  std::error_code ignored;
  fs::remove_all(temp_dir, ignored);
}

ConfinedStart::ConfinedStart(ConfinedStart&& other) noexcept { *this = std::move(other); }

ConfinedStart& ConfinedStart::operator=(ConfinedStart&& other) noexcept {
  if (this == &other) return *this;
  if (!temp_dir.empty()) {
    std::error_code ignored;
    fs::remove_all(temp_dir, ignored);
  }
  options = std::move(other.options);
  level = std::move(other.level);
  rules = std::move(other.rules);
  temp_dir = std::move(other.temp_dir);
  other.temp_dir.clear();
  return *this;
}

int api_port(const std::vector<std::string>& environment) {
  const std::optional<std::string> url = entry_value(environment, "ANTHROPIC_BASE_URL");
  if (!url || url->empty()) return 443;
  const size_t scheme_end = url->find("://");
  const std::string scheme = scheme_end == std::string::npos ? "https" : url->substr(0, scheme_end);
  const size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t host_end = url->find_first_of("/?#", host_start);
  std::string authority = url->substr(host_start, host_end == std::string::npos
                                                      ? std::string::npos
                                                      : host_end - host_start);
  if (const size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  const size_t bracket = authority.rfind(']');  // an IPv6 address holds colons of its own
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const std::string digits = authority.substr(colon + 1);
    char* end = nullptr;
    const long port = std::strtol(digits.c_str(), &end, 10);
    if (!digits.empty() && *end == '\0' && port > 0 && port < 65536) return static_cast<int>(port);
  }
  return scheme == "http" ? 80 : 443;
}

ConfineRules reviewer_rules(const std::vector<std::string>& environment,
                            const std::string& cli_path, const std::string& folder,
                            bool write_folder, const std::string& temp_dir) {
  ConfineRules rules;
  // The system: programs, libraries, configuration, and the kernel's views of processes.
  rules.read = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                "/etc", "/opt", "/proc", "/sys"};
  rules.devices = {"/dev"};
  rules.read.push_back(installation_of(cli_path));
  const std::string checkout = real_path(folder);
  (write_folder ? rules.write : rules.read).push_back(checkout);
  for (const std::string& git : git_folders_of(checkout)) rules.read.push_back(git);

  const std::string home = entry_value(environment, "HOME").value_or("");
  if (!home.empty() && home[0] == '/') {
    const std::string config = config_home_in(environment);
    // gh's and git's configuration, read by the commands the reviewer runs.
    rules.read.push_back(entry_value(environment, "GH_CONFIG_DIR").value_or(config + "/gh"));
    rules.read.push_back(home + "/.gitconfig");
    rules.read.push_back(config + "/git");
    // The CLI's own state: its settings, sessions and credentials, and its configuration
    // file, which it rewrites in place.
    rules.write.push_back(entry_value(environment, "CLAUDE_CONFIG_DIR").value_or(home + "/.claude"));
    rules.write.push_back(home + "/.claude.json");
  }
  rules.write.push_back(temp_dir);
  if (const char* extra = std::getenv(kConfineTestFoldersVariable))
    for (const std::string& path : split_folders(extra)) rules.write.push_back(path);
  rules.connect_ports = {443};
  if (const int port = api_port(environment); port != 443) rules.connect_ports.push_back(port);
  return rules;
}

Result<ConfinedStart> confine_reviewer_start(SpawnOptions options, const std::string& folder,
                                             bool write_folder) {
  ConfinedStart start;
  const ConfinementSupport support = confinement_support();
  start.level = support.level();
  if (!support.missing.empty() && !g_warned.exchange(true)) {
    std::string list;
    for (size_t i = 0; i < support.missing.size(); ++i)
      list += (i ? ", " : "") + support.missing[i];
    if (support.abi <= 0)
      log("WARN", "The reviewer runs unconfined: this kernel has no Landlock (missing: " + list +
                      ")");
    else
      log("WARN", "The reviewer runs partly confined: this kernel's Landlock (ABI " +
                      std::to_string(support.abi) + ") has no " + list);
  }
  const std::vector<std::string> environment =
      options.environment ? *options.environment : std::vector<std::string>{};
  const std::string self = exec_program();
  const std::optional<std::string> cli =
      find_program(options.program, entry_value(environment, "PATH").value_or(""));
  // Not there: the spawn says so, as it would unconfined.
  if (support.abi <= 0 || !cli || self.empty()) {
    if (support.abi > 0) start.level = "not confined";
    start.options = std::move(options);
    return start;
  }

  const std::string base = entry_value(environment, "TMPDIR").value_or("/tmp");
  std::string pattern = (fs::path(base.empty() ? "/tmp" : base) / "ovelo-reviewer-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    pattern = "/tmp/ovelo-reviewer-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      return make_error("no private temporary folder: " + system_error_text(errno));
  }
  start.temp_dir = pattern;
  start.rules = reviewer_rules(environment, *cli, folder, write_folder, start.temp_dir);
  // A rule holds only for what exists when it is set: the CLI's state folder is made now if
  // this is its first run (it would make it itself).
  if (const auto home = entry_value(environment, "HOME"); home && !home->empty()) {
    std::error_code ignored;
    const std::string state =
        entry_value(environment, "CLAUDE_CONFIG_DIR").value_or(*home + "/.claude");
    if (fs::create_directories(state, ignored)) fs::permissions(state, fs::perms::owner_all, ignored);
  }

  std::vector<std::string> confined_environment = environment;
  set_value(confined_environment, "TMPDIR", start.temp_dir);
  set_value(confined_environment, "CLAUDE_CODE_TMPDIR", start.temp_dir);
  options.environment = std::move(confined_environment);
  options.args = confined_exec_args(start.rules, *cli, options.args);
  // The small program takes the arguments without the option that names the step.
  if (fs::path(self).filename() == kConfineProgramName) options.args.erase(options.args.begin());
  options.program = self;
  start.options = std::move(options);
  return start;
}

}  // namespace ovelo
