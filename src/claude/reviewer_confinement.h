// The reviewer runs confined by the system: `claude` and all it starts may read only the
// system's folders, its own installation, the review's folder with its clone's git folder and
// the configuration of gh and git; write only its own state, a private temporary folder and,
// when its access lets it edit, the review's checkout; and connect only to port 443 and the
// API's port. Nothing the reviewer does can lift the rules. On a kernel without Landlock (or
// with fewer rules) the reviewer still runs, and the user is told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/landlock.h"
#include "process/process.h"

namespace ovelo {

// How far this kernel lets Ovelo confine the reviewer.
struct ConfinementSupport {
  int abi = 0;                       // the Landlock ABI; 0: none
  std::vector<std::string> missing;  // the rules it cannot enforce, in words
  // "confined", "partly confined" or "not confined".
  std::string level() const;
  // What Settings → Reviewer access says: "Confined by the system: …", or "Not confined by
  // the system: this kernel has no Landlock", or which part is missing.
  std::string text() const;
};
// Probes the kernel each time (a system call): safe from any thread.
ConfinementSupport confinement_support();

// Folders the confined reviewer may also read and write, from the environment variable
// OVELO_CONFINE_TEST_FOLDERS (absolute paths separated by ':'): the test suites' fakes keep
// their scripts and call logs there. Unset in normal use.
inline constexpr const char* kConfineTestFoldersVariable = "OVELO_CONFINE_TEST_FOLDERS";

// The program that runs the confined start (process/confined_exec.h): "ovelo-confine" beside
// this executable or in its private folder (lib/<architecture>/ovelo/), else this executable with `--confined-exec`; or the
// one tests name (the test programs themselves have no such step).
inline constexpr const char* kConfineProgramName = "ovelo-confine";
void set_confined_exec_program(std::string path);

// One run's confined start: the spawn options that start the exec step in place of `claude`,
// and the run's private temporary folder, removed with this object.
class ConfinedStart {
 public:
  ConfinedStart() = default;
  ~ConfinedStart();
  ConfinedStart(const ConfinedStart&) = delete;
  ConfinedStart& operator=(const ConfinedStart&) = delete;
  ConfinedStart(ConfinedStart&&) noexcept;
  ConfinedStart& operator=(ConfinedStart&&) noexcept;

  SpawnOptions options;
  std::string level;     // ConfinementSupport::level() of the run
  ConfineRules rules;    // what the run is held to (empty when not confined)
  std::string temp_dir;  // the run's TMPDIR; empty when not confined
};

// Turns `options` (claude, found on the tool environment's PATH, in `folder`) into a confined
// start. `write_folder`: the reviewer may change files in `folder` (its access lets it edit,
// and the folder is the pull request's checkout, never the user's clone). On a kernel without
// Landlock, `options` are used as they are; the first such run logs WARN with the missing
// rules. Errors: the temporary folder could not be made.
Result<ConfinedStart> confine_reviewer_start(SpawnOptions options, const std::string& folder,
                                             bool write_folder);

// The rules for a run, from the environment it starts with (HOME, PATH, the API's address),
// the CLI's path, its folder and its private temporary folder. Visible for tests.
ConfineRules reviewer_rules(const std::vector<std::string>& environment,
                            const std::string& cli_path, const std::string& folder,
                            bool write_folder, const std::string& temp_dir);

// The TCP port of ANTHROPIC_BASE_URL in `environment` ("http://127.0.0.1:8080" gives 8080; an
// address without a port gives 443 for https and 80 for http); 443 when it is not set.
int api_port(const std::vector<std::string>& environment);

}  // namespace ovelo
