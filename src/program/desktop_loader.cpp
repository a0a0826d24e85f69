#include "program/desktop_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovelo {

Result<std::string> desktop_module_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    return make_error(std::string("cannot find the folder of the running program: ") +
                      std::strerror(errno));
  }
  std::string path(exe, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return make_error("cannot find the folder of the running program: " + path);
  path.resize(slash + 1);
  return path + kDesktopModuleName;
}

Result<DesktopEntry> load_desktop() {
  auto path = desktop_module_path();
  if (!path) return path.take_error();
  const std::string prefix = "cannot load the desktop shell " + path.value() + ": ";
  // Only an absolute path: the loader never searches the working folder, the library path or
  // the environment for it.
  void* module = dlopen(path.value().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    return make_error(prefix + (why != nullptr ? why : "unknown error"));
  }
  dlerror();
  void* entry = dlsym(module, kDesktopEntryName);
  if (entry == nullptr) {
    const char* why = dlerror();
    dlclose(module);
    return make_error(prefix + (why != nullptr ? why : std::string("no entry point ") +
                                                           kDesktopEntryName));
  }
  return reinterpret_cast<DesktopEntry>(entry);
}

}  // namespace ovelo
