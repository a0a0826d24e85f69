/*
 * Works out where a shared module lies from the running executable's own path, opens it and hands
 * back its entry point as a callable function. load_desktop takes the path from
 * desktop_module_path, so a missing file is reported before the loader is asked. Nothing is kept
 * between calls.
 */
#include "program/desktop_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "platform/executable.h"

namespace ovelo {

Result<std::string> desktop_module_path() {
  OVELO_TRY(const std::string program, executable_path());
  // The slash is kept: "/opt/x/bin/prog" gives "/opt/x/bin/".
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  const std::string beside = folder + kDesktopModuleName;
  const std::string installed =
      std::filesystem::path(folder + kDesktopModuleFolder + "/" + kDesktopModuleName)
          .lexically_normal()
          .string();
  for (const std::string& path : {beside, installed}) {
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return make_error("cannot load the desktop shell: neither " + beside + " nor " + installed +
                    " exists");
}

Result<DesktopEntry> load_desktop() {
  auto path = desktop_module_path();
  if (!path) return path.take_error();
  const std::string prefix = "cannot load the desktop shell " + path.value() + ": ";
  // Only an absolute path: the loader never searches the working folder, the library path or
  // the environment for it.
  void* module = dlopen(path.value().c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW binds the module's symbols at load, so an unresolved one ends here as an error and
  // not at its first call.
  if (module == nullptr) {
    const char* why = dlerror();
    return make_error(prefix + (why != nullptr ? why : "unknown error"));
  }
  // Clears any older loader error, so that a message read after dlsym is about this lookup.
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
