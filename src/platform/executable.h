// The running executable's own path.
#pragma once

#include <string>

#include "base/result.h"

namespace ovelo {

// The running executable's path, symbolic links resolved. After the file was replaced while
// running (a package upgrade), the path it was started from when a file is there again (the
// new version), not the system's "<path> (deleted)".
Result<std::string> executable_path();

}  // namespace ovelo
