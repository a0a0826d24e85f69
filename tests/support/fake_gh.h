// Reading what the fake gh (tests/fakes/gh) was called with.
#pragma once

#include <string>
#include <vector>

namespace ovelo::testing {

// Every call recorded in "<dir>/calls.log", in order, each as its decoded argument list.
// No log (no call yet) gives an empty list.
std::vector<std::vector<std::string>> read_fake_gh_calls(const std::string& dir);
// What each `gh api --input -` call read on its standard input ("<dir>/api-input.log").
std::vector<std::string> read_fake_gh_inputs(const std::string& dir);

}  // namespace ovelo::testing
