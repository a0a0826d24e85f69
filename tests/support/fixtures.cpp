#include "support/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>
#include <stdexcept>

#include "claude/reviewer_confinement.h"

namespace ovelo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ovelo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string fakes_dir() { return OVELO_TEST_FAKES_DIR; }
std::string fixtures_dir() { return OVELO_TEST_FIXTURES_DIR; }

namespace {
// A test program has no confined start of its own: the reviewers it starts go through the
// application's small program for it. The fakes keep their scripts and call logs in temp folders and
// in tests/fakes, which stay open to the confined reviewer (tests of the confinement itself
// close them again with ScopedEnv).
const bool kConfinedStartForTests = [] {
  set_confined_exec_program(OVELO_CONFINE_BINARY);
  const std::string folders = std::filesystem::temp_directory_path().string() + ":" + fakes_dir() + ":" + fixtures_dir();
  setenv(kConfineTestFoldersVariable, folders.c_str(), /*overwrite=*/0);
  return true;
}();
}  // namespace

static std::string path_with_fakes() {
  const char* old = std::getenv("PATH");
  return fakes_dir() + ":" + (old ? old : "/usr/bin:/bin");
}

FakeTools::FakeTools()
    : path_("PATH", path_with_fakes()), shell_("SHELL", fakes_dir() + "/login-shell") {}

void write_file(const std::string& path, const std::string& content, bool executable) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) chmod(path.c_str(), 0755);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int sh(const std::string& command_line) {
  int status = std::system(command_line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_word(const std::string& value) {
  std::string word = "'";
  for (char c : value) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace ovelo::testing
