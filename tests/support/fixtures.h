// Shared test fixtures: temp folders, environment changes that are undone, the fakes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ovelo::testing {

// A fresh folder under the system's temp folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or unsets, with nullopt) an environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string fakes_dir();    // tests/fakes: executable fakes of gh, claude and a login shell
std::string fixtures_dir();  // tests/fixtures

// PATH with the fakes folder first; SHELL set to the fake login shell.
class FakeTools {
 public:
  FakeTools();

 private:
  ScopedEnv path_;
  ScopedEnv shell_;
};

// Creates the parent folders when missing.
void write_file(const std::string& path, const std::string& content, bool executable = false);
std::string read_file(const std::string& path);
// Runs a command line with /bin/sh and returns its exit status (for setting up git clones).
int sh(const std::string& command_line);

// Polls `condition` every 20 ms until it holds or `limit` passes; its last answer. For waiting
// on other threads and processes, which offer nothing to block on.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// A value as one word of such a command line (single quotes, '\'' for a quote inside).
std::string shell_word(const std::string& value);

}  // namespace ovelo::testing
