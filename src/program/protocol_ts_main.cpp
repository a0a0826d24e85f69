// ovelo-protocol-ts: the interface's TypeScript of the protocol (commands/protocol_ts.h), made
// from the core's declarations. A build tool, never installed.
//
//   ovelo-protocol-ts                 prints it
//   ovelo-protocol-ts --write <file>  writes it there when it differs (so that an unchanged
//                                     file keeps its time and nothing rebuilds)
//   ovelo-protocol-ts --check <file>  fails, saying so, when the file differs from it
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/protocol_ts.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line where the two texts differ, from 1.
size_t first_different_line(const std::string& a, const std::string& b) {
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '\n') ++line;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const ovelo::Result<std::string> made = ovelo::protocol_typescript();
  if (!made) {
    std::cerr << "ovelo-protocol-ts: " << made.error() << "\n";
    return 1;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) {
    std::cout << *made;
    return 0;
  }
  if ((mode != "--write" && mode != "--check") || argc != 3) {
    std::cerr << "usage: ovelo-protocol-ts [--write <file> | --check <file>]\n";
    return 2;
  }
  const std::string path = argv[2];
  const std::string current = read_file(path);
  if (current == *made) return 0;
  if (mode == "--check") {
    std::cerr << path << " differs from the core's declaration of the protocol (first at line "
              << first_different_line(current, *made)
              << "): run `make protocol` and commit the result; never edit it by hand.\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *made;
  out.close();
  if (!out) {
    std::cerr << "ovelo-protocol-ts: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
