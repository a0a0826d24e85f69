// ovelo-confine: the confined start of the reviewer as a program of its own (the same step as
// `ovelo --confined-exec`, process/confined_exec.h). It holds only what the step needs and is
// linked statically, so that it starts at once; the application's executable, which exports
// the whole core, takes tens of milliseconds to load.
#include <string>
#include <vector>

#include "process/confined_exec.h"

int main(int argc, char** argv) {
  return ovelo::confined_exec_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
