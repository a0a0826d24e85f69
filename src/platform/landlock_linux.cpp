#include "platform/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/descriptors.h"

// Debian 12's kernel headers describe ABI 2; what later kernels added is defined here with the
// kernel's own values.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif

namespace ovelo {

namespace {

// The ruleset's attributes as ABI 4 knows them; the kernel is given only the part its ABI
// reads (a kernel refuses members it does not know unless they are zero).
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
};

// LANDLOCK_RULE_NET_PORT's attribute (ABI 4).
struct NetPortAttr {
  uint64_t allowed_access = 0;
  uint64_t port = 0;
};
constexpr int kRuleNetPort = 2;

constexpr uint64_t kRead =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// The rights that apply to a file (not a folder): a rule on a file may hold only these.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                                 LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                 LANDLOCK_ACCESS_FS_IOCTL_DEV;

// Every file right the ABI knows.
uint64_t fs_rights(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

Status system_failure(const char* what) {
  return make_error(std::string(what) + ": " + system_error_text(errno));
}

// Adds one path rule; a missing path is left out.
Status add_path(int ruleset, const std::string& path, uint64_t access) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return Status{};
    return system_failure(("open " + path).c_str());
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) access &= kFileRights;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  const long added = ::syscall(__NR_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int saved = errno;
  ::close(fd);
  if (added != 0) {
    errno = saved;
    return system_failure(("landlock rule for " + path).c_str());
  }
  return Status{};
}

// The kernel's own answer, whatever the test switch says.
int kernel_abi() {
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0,
                             LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

}  // namespace

int landlock_abi() {
  const char* off = std::getenv(kNoLandlockVariable);
  if (off && std::strcmp(off, "1") == 0) return 0;
  return kernel_abi();
}

std::vector<std::string> landlock_missing_rules(int abi) {
  if (abi <= 0) return {"file rules", "network rules"};
  std::vector<std::string> missing;
  if (abi < 3) missing.push_back("truncation rules");
  if (abi < 4) missing.push_back("network rules");
  return missing;
}

Status confine_this_process(const ConfineRules& rules) {
  // The caller chose to confine (after asking landlock_abi()): the rules are set whenever the
  // kernel can enforce them.
  const int abi = kernel_abi();
  if (abi <= 0) return Status{};
  const uint64_t all = fs_rights(abi);
  RulesetAttr attr;
  attr.handled_access_fs = all;
  size_t attr_size = sizeof(uint64_t);
  if (abi >= 4) {
    attr.handled_access_net = LANDLOCK_ACCESS_NET_CONNECT_TCP;
    attr_size = sizeof(RulesetAttr);
  }
  const long made = ::syscall(__NR_landlock_create_ruleset, &attr, attr_size, 0);
  if (made < 0) return system_failure("landlock_create_ruleset");
  const int ruleset = static_cast<int>(made);
  auto fail = [ruleset](Status status) {
    ::close(ruleset);
    return status;
  };

  for (const std::string& path : rules.read)
    if (Status added = add_path(ruleset, path, kRead); !added) return fail(added);
  for (const std::string& path : rules.write)
    if (Status added = add_path(ruleset, path, all); !added) return fail(added);
  const uint64_t device_rights = (kRead | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                  LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV) &
                                 all;
  for (const std::string& path : rules.devices)
    if (Status added = add_path(ruleset, path, device_rights); !added) return fail(added);
  if (abi >= 4) {
    for (int port : rules.connect_ports) {
      NetPortAttr rule;
      rule.allowed_access = LANDLOCK_ACCESS_NET_CONNECT_TCP;
      rule.port = static_cast<uint64_t>(port);
      if (::syscall(__NR_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0) != 0)
        return fail(system_failure("landlock port rule"));
    }
  }

  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(system_failure("no_new_privs"));
  if (::syscall(__NR_landlock_restrict_self, ruleset, 0) != 0)
    return fail(system_failure("landlock_restrict_self"));
  ::close(ruleset);
  return Status{};
}

}  // namespace ovelo
