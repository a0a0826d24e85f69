/*
 * Turns the fake gh's logs back into values: one record a line, its fields hex-encoded so that
 * spaces and newlines inside them cannot be taken for separators.
 */
#include "support/fake_gh.h"

#include <fstream>
#include <stdexcept>

namespace ovelo::testing {

static std::string decode_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("fake gh log: odd hex field: " + hex);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::vector<std::string>> read_fake_gh_calls(const std::string& dir) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(dir + "/calls.log");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> args;
    // An empty line still counts as a call, one without arguments.
    if (!line.empty()) {
      size_t start = 0;
      for (;;) {
        size_t space = line.find(' ', start);
        // For the last field `space` is npos, and the huge count makes substr take the rest of the
        // line: "6170 69" gives "ap" and "i".
        args.push_back(decode_hex(line.substr(start, space - start)));
        if (space == std::string::npos) break;
        start = space + 1;
      }
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

std::vector<std::string> read_fake_gh_inputs(const std::string& dir) {
  std::vector<std::string> inputs;
  std::ifstream in(dir + "/api-input.log");
  std::string line;
  while (std::getline(in, line)) inputs.push_back(decode_hex(line));
  return inputs;
}

}  // namespace ovelo::testing
