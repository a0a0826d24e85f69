/*
 * Runs the logger in forked children and compares what they leave in ovelo.log, ovelo.log.1 and
 * standard error with the lines expected. A child sets HOME, and for rotation a size limit, before
 * its first log() call, because the file is opened once per process. in_child hands back the
 * child's exit status, and once that is 0 the parent reads the files, splits them with lines_of
 * and matches them with is_log_line. Only format_log_line is tested in the runner's own process,
 * since it gets its time as an argument.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace ovelo {
namespace {

using ovelo::testing::read_file;
using ovelo::testing::TempDir;
using ovelo::testing::write_file;

// The log file is opened once per process, so every case that depends on where it goes runs
// in a forked child with its own environment. The child's standard error goes to a file.
// Returns the child's exit status (0 when `body` returned normally).
int in_child(const std::string& stderr_path, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 90 marks a failed set-up, as 91 does further down, so that neither is mistaken for the 0 of
    // a body that returned.
    if (fd < 0) _exit(90);
    dup2(fd, STDERR_FILENO);
    ::close(fd);
    body();
    // _exit skips exit handlers and destructors. With a plain return the child would carry on as a
    // second test runner, and its copy of the caller's TempDir would be cleaned up while the
    // parent still needs the folder.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status, so it is reported the way shells do it: signal
  // 11 gives 139, which can never pass for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A final newline adds no empty line: "a\nb\n" gives two entries, and so does "a\nb". Empty lines
// in the middle are kept and counted.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[HH:MM:SS] [LEVEL] " followed by `rest`.
::testing::AssertionResult is_log_line(const std::string& line, const std::string& level,
                                       const std::string& rest) {
  // The pattern ends with the bracket that opens the level, so for "[14:03:27] [INFO] first" the
  // suffix left to compare is "INFO] first".
  static const std::regex prefix(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] \[)");
  std::smatch m;
  if (!std::regex_search(line, m, prefix))
    return ::testing::AssertionFailure() << "no time prefix: " << line;
  // A plain string comparison, so characters special to a regex are harmless in `rest`, and extra
  // text at the end of a line is an error.
  if (m.suffix().str() != level + "] " + rest)
    return ::testing::AssertionFailure() << "unexpected line: " << line;
  return ::testing::AssertionSuccess();
}

// Only the time of day may show, whatever the date. In the third row, 1700000000 leaves 80000 when
// divided by 86400, so subtracting that gives a midnight, to which 14:03:27 is added. A time
// before 1970 is shown as midnight: -30 gives 00:00:00, not 23:59:30.
TEST(FormatLogLine, TimeOfDayInUtc) {
  struct Case {
    int64_t epoch;
    std::string expected;
  } cases[] = {
      {5, "[00:00:05] [INFO] m\n"},
      {19723 * 86400LL + 5, "[00:00:05] [INFO] m\n"},  // five seconds after a later midnight
      {1700000000 - (1700000000 % 86400) + 14 * 3600 + 3 * 60 + 27, "[14:03:27] [INFO] m\n"},
      {86399, "[23:59:59] [INFO] m\n"},
      {-30, "[00:00:00] [INFO] m\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.epoch, "INFO", "m"), c.expected);
  // A line break inside the message passes through without a second prefix, and an empty level
  // still leaves its brackets.
  EXPECT_EQ(format_log_line(0, "WARN", "a\nb"), "[00:00:00] [WARN] a\nb\n");
  EXPECT_EQ(format_log_line(0, "", ""), "[00:00:00] [] \n");
}

TEST(Log, FirstCallCreatesTheFolderAndAppendsToAnExistingFile) {
  struct Case {
    const char* name;
    bool home_set;
    std::string existing;  // earlier content of ovelo.log; "" = no folder at all
  } cases[] = {
      {"fresh home", true, ""},
      {"existing log", true, "[01:02:03] [INFO] from an earlier run\n"},
      {"home unset", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.path() + "/.ovelo";
    if (!c.existing.empty()) {
      std::filesystem::create_directories(folder);
      write_file(folder + "/ovelo.log", c.existing);
    }
    const std::string err = dir.file("stderr.txt");
    int status = in_child(err, [&] {
      if (c.home_set) {
        setenv("HOME", dir.path().c_str(), 1);
      } else {
        // With HOME unset the log goes to .ovelo under the current directory, so the child first
        // moves into the temp folder. Only the child's directory changes, not the runner's.
        unsetenv("HOME");
        if (chdir(dir.path().c_str()) != 0) _exit(91);
      }
      log("INFO", "first");
      log("ERROR", "second: with detail");
    });
    ASSERT_EQ(status, 0);

    std::string content = read_file(folder + "/ovelo.log");
    // Earlier content must still stand at the start, byte for byte. The same length is then cut
    // off, so that only this run's lines are counted.
    ASSERT_EQ(content.substr(0, c.existing.size()), c.existing);
    auto lines = lines_of(content.substr(c.existing.size()));
    ASSERT_EQ(lines.size(), 2u) << content;
    EXPECT_TRUE(is_log_line(lines[0], "INFO", "first"));
    EXPECT_TRUE(is_log_line(lines[1], "ERROR", "second: with detail"));
    // Standard error gets the same bytes as the file, but only for this run: the earlier content
    // is never repeated there.
    EXPECT_EQ(read_file(err), content.substr(c.existing.size()));
  }
}

// The message is one entry in two lines. The second carries no time or level, so code that reads
// the log cannot expect a prefix on every line.
TEST(Log, AMultiLineMessageKeepsOnePrefix) {
  TempDir dir;
  ASSERT_EQ(in_child(dir.file("stderr.txt"),
                     [&] {
                       setenv("HOME", dir.path().c_str(), 1);
                       log("WARN", "claude stderr: line one\nline two");
                     }),
            0);
  auto lines = lines_of(read_file(dir.path() + "/.ovelo/ovelo.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(is_log_line(lines[0], "WARN", "claude stderr: line one"));
  EXPECT_EQ(lines[1], "line two");
}

TEST(Log, WithoutAUsableFolderEveryLineStillReachesStandardError) {
  TempDir dir;
  // A file where the data folder should be: neither the folder nor the log can be made,
  // whatever the user's rights.
  write_file(dir.file(".ovelo"), "not a folder");
  const std::string err = dir.file("stderr.txt");
  int status = in_child(err, [&] {
    setenv("HOME", dir.path().c_str(), 1);
    log("INFO", "one");
    // The file is not retried for the rest of the run, even once the folder could be made.
    std::filesystem::remove(dir.file(".ovelo"));
    // From here on the log file could be created, so its absence at the end shows that the first
    // failure is remembered and not just met again.
    std::filesystem::create_directory(dir.file(".ovelo"));
    log("ERROR", "two");
  });
  ASSERT_EQ(status, 0);
  auto lines = lines_of(read_file(err));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(is_log_line(lines[0], "INFO", "one"));
  EXPECT_TRUE(is_log_line(lines[1], "ERROR", "two"));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".ovelo/ovelo.log")));
}

// Eight threads write 150 lines each, 1200 in all and a little over 3000 bytes per line, so that a
// line written in pieces would probably be split by another thread's. No size limit is set here,
// and the count holds only if the default one leaves room for about 3.6 MB without rotating.
TEST(Log, LinesFromManyThreadsStayWholeInTheFile) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  const std::string padding(3000, 'x');
  int status = in_child(dir.file("stderr.txt"), [&] {
    setenv("HOME", dir.path().c_str(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop changes it while the threads run. The rest is
      // captured by reference, which holds because all threads are joined before the body ends.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          log("INFO", "t" + std::to_string(t) + " n" + std::to_string(i) + " " + padding);
      });
    }
    // The child leaves through _exit as soon as the body returns, so every line has to be written
    // by then.
    for (auto& thread : threads) thread.join();
  });
  ASSERT_EQ(status, 0);
  auto lines = lines_of(read_file(dir.path() + "/.ovelo/ovelo.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  static const std::regex head(R"(^\[\d\d:\d\d:\d\d\] \[INFO\] t(\d+) n(\d+) )");
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, head)) << line.substr(0, 80);
    // The padding must follow complete and with nothing after it, which catches both a cut line
    // and two lines run together.
    ASSERT_EQ(m.suffix().str(), padding) << line.substr(0, 80);
    int t = std::stoi(m[1]);
    // Guards the index into `next`. Each thread's numbers must then count up from 0 without a gap,
    // so a lost, doubled or swapped line shows as a mismatch.
    ASSERT_LT(t, kThreads);
    // Each thread's own lines keep their order.
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
  }
}

// Rotation, with a limit of 200 bytes: each line below is 50 bytes ("[HH:MM:SS] [INFO] " is
// 18 bytes, the message 31 plus the newline), so four fill a file exactly.
std::string message_of(int n) {
  // Exactly large enough: "line " is 5 characters, the padded number 26, and the terminating zero
  // makes 32. A longer text would be cut by snprintf and the byte counts of the rotation cases
  // would be off.
  char text[32];
  std::snprintf(text, sizeof text, "line %026d", n);
  return text;
}

TEST(Log, AFullLogMovesToOveloLog1AndANewOneStarts) {
  struct Case {
    const char* name;
    std::string existing;     // ovelo.log before the run
    std::string previous;     // ovelo.log.1 before the run ("" = none)
    int lines;                // lines logged by the run
    std::vector<int> in_log;  // the run's lines in ovelo.log afterwards
    std::vector<int> in_old;  // the run's lines in ovelo.log.1 afterwards
    bool old_has_existing;    // whether ovelo.log.1 starts with the earlier ovelo.log
  };
  // 180 bytes plus the newline make 181, which is under the limit, but the next 50 would make 231.
  // The size of a file found at start therefore has to count too.
  const std::string earlier(180, 'e');
  const Case cases[] = {
      {"exactly full is not rotated", "", "", 4, {0, 1, 2, 3}, {}, false},
      {"one past rotates once", "", "", 5, {4}, {0, 1, 2, 3}, false},
      {"the older file is replaced, only one is kept", "", "older\n", 9, {8}, {4, 5, 6, 7}, false},
      {"a file left full by an earlier run rotates first", earlier + "\n", "", 1, {0}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(".ovelo/ovelo.log");
    if (!c.existing.empty()) write_file(path, c.existing);
    if (!c.previous.empty()) write_file(path + ".1", c.previous);
    ASSERT_EQ(in_child(dir.file("stderr.txt"),
                       [&] {
                         setenv("HOME", dir.path().c_str(), 1);
                         // Set inside the child, so the limit of the runner and of the other cases
                         // stays as it was.
                         set_log_size_limit(200);
                         for (int i = 0; i < c.lines; ++i) log("INFO", message_of(i));
                       }),
              0);
    // A failed ASSERT leaves only this lambda, so the remaining checks of the case still run.
    const auto check = [](const std::string& text, const std::vector<int>& expected, size_t skip) {
      auto lines = lines_of(text);
      ASSERT_EQ(lines.size(), expected.size() + skip) << text;
      for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(is_log_line(lines[i + skip], "INFO", message_of(expected[i])));
    };
    const std::string current = read_file(path);
    EXPECT_LE(current.size(), 200u);
    check(current, c.in_log, 0);
    // No ovelo.log.1 may appear when nothing was moved and none existed before, which is true of
    // the first case alone.
    if (c.in_old.empty() && !c.old_has_existing && c.previous.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path + ".1"));
    } else {
      const std::string old = read_file(path + ".1");
      EXPECT_EQ(old.find("older"), std::string::npos);
      if (c.old_has_existing) {
        EXPECT_EQ(old, c.existing);
      } else {
        check(old, c.in_old, 0);
      }
    }
    // Standard error still gets every line.
    EXPECT_EQ(lines_of(read_file(dir.file("stderr.txt"))).size(), static_cast<size_t>(c.lines));
  }
}

// Each of the last two lines forces a move. "short" goes to ovelo.log.1 and the long line is
// written whole to the new file, although it exceeds 200 bytes by itself. Then "after" moves the
// long line to ovelo.log.1, where it replaces "short".
TEST(Log, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
  TempDir dir;
  const std::string long_message(500, 'x');
  ASSERT_EQ(in_child(dir.file("stderr.txt"),
                     [&] {
                       setenv("HOME", dir.path().c_str(), 1);
                       set_log_size_limit(200);
                       log("INFO", "short");
                       log("INFO", long_message);
                       log("INFO", "after");
                     }),
            0);
  auto old = lines_of(read_file(dir.file(".ovelo/ovelo.log.1")));
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(is_log_line(old[0], "INFO", long_message));
  auto current = lines_of(read_file(dir.file(".ovelo/ovelo.log")));
  ASSERT_EQ(current.size(), 1u);
  EXPECT_TRUE(is_log_line(current[0], "INFO", "after"));
}

// Twelve lines make 600 bytes, three times the limit, so several moves are due and each is
// refused. All lines must still be in ovelo.log in order: the limit gives way rather than the
// content, and the folder in the way is left as it was.
TEST(Log, ARotationThatCannotHappenLosesNoLine) {
  TempDir dir;
  // A folder that is not empty where ovelo.log.1 would go: the rename is refused.
  write_file(dir.file(".ovelo/ovelo.log.1/keep"), "x");
  ASSERT_EQ(in_child(dir.file("stderr.txt"),
                     [&] {
                       setenv("HOME", dir.path().c_str(), 1);
                       set_log_size_limit(200);
                       for (int i = 0; i < 12; ++i) log("INFO", message_of(i));
                     }),
            0);
  auto lines = lines_of(read_file(dir.file(".ovelo/ovelo.log")));
  ASSERT_EQ(lines.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(is_log_line(lines[i], "INFO", message_of(i)));
  EXPECT_EQ(read_file(dir.file(".ovelo/ovelo.log.1/keep")), "x");
}

}  // namespace
}  // namespace ovelo
