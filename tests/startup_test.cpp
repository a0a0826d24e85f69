/*
 * Checks where the program keeps its files, how it opens its store at start-up and what it does
 * with reviews left running. The tests steer it through HOME, SHELL and the working directory,
 * which belong to the whole process, so scoped helpers change them and put them back. The last
 * test starts the real program and replaces its executable while it runs.
 */
#include "startup/startup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "base/config.h"
#include "platform/folders.h"
#include "support/review_states.h"
#include "support/fixtures.h"
#include "support/serve_process.h"

namespace ovelo {
namespace {

using ovelo::testing::read_file;
using ovelo::testing::ScopedEnv;
using ovelo::testing::ServeProcess;
using ovelo::testing::TempDir;
using ovelo::testing::write_file;

// Runs in another working directory and comes back.
class ScopedCwd {
 public:
  // The old directory is saved by the initialiser, before the body changes it.
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Sends this process's standard error to a file until destroyed.
class CapturedStderr {
 public:
  // dup keeps a second descriptor for the original standard error; without it the destructor would
  // have nothing to restore.
  explicit CapturedStderr(const std::string& path) : saved_(dup(STDERR_FILENO)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // From here descriptor 2 refers to the file by itself, so fd can be closed.
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(Paths, DataFolderAndLoginShell) {
  {
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(data_folder(), "/home/ada/.ovelo");
    EXPECT_EQ(store_path(), "/home/ada/.ovelo/data.db");
    EXPECT_EQ(log_path(), "/home/ada/.ovelo/ovelo.log");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    // Without HOME the folder is relative, so the store depends on where the program was started.
    EXPECT_EQ(store_path(), "./.ovelo/data.db");
  }
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
  // the a of "ash" is one.
  struct Case {
    std::optional<std::string> shell;
    std::string expected;
  } cases[] = {
      {std::nullopt, "/bin/zsh"},
      {"", "/bin/zsh"},
      {"/bin/b\xff" "ash", "/bin/zsh"},        // not valid UTF-8
      {"/bin/\xc0\xaf" "sh", "/bin/zsh"},      // overlong form
      {"/bin/bash", "/bin/bash"},
      {"/opt/f\xc3\xafsh/bin/fish", "/opt/f\xc3\xafsh/bin/fish"},
  };
  for (const auto& c : cases) {
    ScopedEnv shell("SHELL", c.shell);
    EXPECT_EQ(login_shell_program(), c.expected) << c.shell.value_or("<unset>");
  }
}

TEST(OpenStore, WithoutHomeTheStoreLivesUnderTheWorkingDirectory) {
  TempDir dir;
  ScopedEnv home("HOME", std::nullopt);
  // Declared after dir so that it is destroyed first: the process leaves the folder before dir
  // goes.
  ScopedCwd cwd(dir.path());
  auto store = open_store();
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() + "/.ovelo/data.db"));
}

TEST(OpenStore, AFileInPlaceOfTheDataFolderIsFatal) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  // An empty regular file takes the name the data folder needs, so the store cannot be created
  // inside it.
  write_file(dir.file(".ovelo"), "");
  auto store = open_store();
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "Failed to initialize database: unable to open database file");
}

TEST(OpenStore, ASecondStartKeepsTheData) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path() + "/nested/home");  // ancestors are created too
  {
    // The block drops the first handle, so the second open has to find the repository in the file.
    auto store = open_store();
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE(store.value()->add_repo("/src/a", "octo/a").ok());
  }
  auto again = open_store();
  ASSERT_TRUE(again.ok()) << again.error();
  auto repos = again.value()->list_repos();
  ASSERT_TRUE(repos.ok());
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ((*repos)[0].local_path, "/src/a");
}

TEST(RecoverStuckReviews, RunningReviewsBecomeFailedWithAWarning) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  auto store = open_store();
  ASSERT_TRUE(store.ok()) << store.error();
  Database& db = *store.value();
  int64_t pr = db.upsert_pull_request(*db.add_repo("/src/a", "octo/a"), 1, "t", "u",
                                      std::nullopt)->id;
  // The first review is never claimed and must keep its status; only the two claimed below count
  // as running.
  int64_t queued = *db.create_review(pr, std::nullopt);
  int64_t stuck1 = *db.create_review(pr, std::nullopt);
  int64_t stuck2 = *db.create_review(pr, std::nullopt);
  ASSERT_TRUE(*testing::claim(db, stuck1));
  ASSERT_TRUE(*testing::claim(db, stuck2));

  const std::string err = dir.file("stderr.txt");
  {
    CapturedStderr capture(err);
    recover_stuck_reviews(db);
  }
  std::istringstream lines(read_file(err));
  std::string line;
  // Each captured line has to match from start to end, so any other output during the recovery
  // fails the test too.
  static const std::regex warn(
      R"(^\[\d\d:\d\d:\d\d\] \[WARN\] Review (\d+) was still in progress at start-up, marked failed$)");
  std::vector<int64_t> warned;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, warn)) << line;
    warned.push_back(std::stoll(m[1]));
  }
  // One warning for each running review, in the order they were created.
  EXPECT_EQ(warned, (std::vector<int64_t>{stuck1, stuck2}));
  EXPECT_EQ((*db.get_review(stuck1))->status, "failed");
  EXPECT_EQ((*db.get_review(stuck2))->status, "failed");
  EXPECT_EQ((*db.get_review(queued))->status, "queued");
}


// A package upgrade replaces the executable while Ovelo runs; what it records of its own path
// (the start-at-login entry) is still the installed path, not the system's "... (deleted)".
TEST(ExecutablePath, AnUpgradedExecutableStillNamesItsInstalledPath) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
  std::filesystem::create_directories(dir.file("bin"));
  const std::string installed = dir.file("bin/ovelo");
  // The test works on a copy because it replaces the file later.
  std::filesystem::copy_file(OVELO_BINARY, installed);
  ServeProcess server({}, {}, installed);
  ASSERT_TRUE(server.started());

  // The upgrade: the new file is written beside the old one and renamed over it.
  std::filesystem::copy_file(OVELO_BINARY, dir.file("bin/ovelo.new"));
  // A rename gives the name to the new file while the process keeps running from the old one,
  // which no longer has a name. Linux therefore adds " (deleted)" to the link under /proc.
  std::filesystem::rename(dir.file("bin/ovelo.new"), installed);
  const std::string seen = std::filesystem::read_symlink(
      "/proc/" + std::to_string(server.pid()) + "/exe");
  EXPECT_EQ(seen, installed + " (deleted)");  // what the system says of the running file

  // Sent after the upgrade, so the entry is written while the system already reports the deleted
  // path.
  server.command("set_setting", {{"key", "start_at_login"}, {"value", true}});
  std::ifstream entry(dir.file("config/autostart/") + config::kAppId + ".desktop");
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_NE(text.str().find("\nExec=" + installed + " --hidden\n"), std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("deleted"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace ovelo
