#pragma once

namespace ovelo {

// Builds and runs the application. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace ovelo
