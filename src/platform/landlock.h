// Landlock, the kernel's confinement for unprivileged processes: what this kernel offers, and
// a set of rules that this process puts on itself and on everything it starts from then on.
// Once set, no rule can be lifted, by this process or by any of its children.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace ovelo {

// Set to "1", makes the probe report that the kernel has no Landlock, as on a kernel built
// without it (for tests of the degraded path).
inline constexpr const char* kNoLandlockVariable = "OVELO_TEST_NO_LANDLOCK";

// The Landlock ABI version of the running kernel: 0 when it has none (or when it is disabled,
// or the test switch above is set). 1 to 3: file rules; 4 and later: TCP connect rules too.
int landlock_abi();

// What a kernel of that ABI cannot enforce of the rules below, in words, each a short noun
// phrase ("file rules", "network rules", "truncation rules"); empty when it enforces all.
std::vector<std::string> landlock_missing_rules(int abi);

// What a confined process may do. Everything else of the file system is refused: reading,
// running and writing outside these folders, as far as the ABI knows how to refuse it.
struct ConfineRules {
  std::vector<std::string> read;        // read, list and run beneath these (files or folders)
  std::vector<std::string> write;       // all of the above, and create, change and remove
  std::vector<std::string> devices;     // read and write existing files (no creating): /dev
  std::vector<int> connect_ports;       // TCP connections only to these ports (ABI 4 and later)
};

// Puts the rules on this process (no_new_privs first, which Landlock needs and which keeps a
// set-user-id program from running with other rights), as far as the kernel's ABI can enforce
// them, whatever the test switch says. A path that does not exist is left out. Errors: the
// system's description of a failing call. On a kernel without Landlock, nothing is done and the
// answer is success: the caller has been told by landlock_abi().
Status confine_this_process(const ConfineRules& rules);

}  // namespace ovelo
