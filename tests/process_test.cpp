/*
 * Runs real child processes, mostly small `sh` scripts, and checks what the process layer reports
 * about their start, exit, streams and inherited descriptors. Most cases build options, let
 * `run_to_end` feed input and collect both outputs, then compare the resulting `Output`; others
 * call `spawn` directly and read or wait on the child themselves. Line splitting is tested on a
 * plain file as well as on a live pipe. The last tests cover the text helpers without a child,
 * including the system error wording that the failed-start test expects.
 */
#include "base/text.h"
#include "process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/fixtures.h"

namespace ovelo {
namespace {

using ovelo::testing::TempDir;

// Stdin is set to null so that a script which reads it meets end of file instead of depending on
// how the tests were started.
SpawnOptions sh_options(const std::string& script) {
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", script};
  options.stdin_mode = Stdio::Null;
  return options;
}

// A run that cannot be carried out is recorded as a non-fatal failure and yields a default
// `Output`, so the calling test goes on and may report further mismatches.
Output run_sh(const std::string& script, std::optional<std::string> cwd = std::nullopt) {
  SpawnOptions options = sh_options(script);
  options.cwd = std::move(cwd);
  auto output = run_to_end(options);
  EXPECT_TRUE(output.ok()) << output.error();
  return output.ok() ? output.value() : Output{};
}

// A bare name needs a PATH search while the second has its full path; both must fail in `spawn`
// itself, not as a later exit status of the child. A missing working folder gives the same text
// although the program exists, so the message alone doesn't tell the two causes apart.
TEST(Spawn, MissingProgramIsReportedWithTheSystemsText) {
  for (const std::string program : {"ovelo-no-such-program", "/nonexistent/dir/prog"}) {
    SpawnOptions options;
    options.program = program;
    auto child = spawn(options);
    ASSERT_FALSE(child.ok()) << program;
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  }
  SpawnOptions in_missing_dir;
  in_missing_dir.program = "true";
  in_missing_dir.cwd = "/nonexistent/dir";
  auto child = spawn(in_missing_dir);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(Spawn, ExitCodesAndSignalsAreReported) {
  Output ok = run_sh("exit 0");
  EXPECT_TRUE(ok.status.success());
  EXPECT_EQ(ok.status.describe(), "exit status: 0");

  Output three = run_sh("exit 3");
  EXPECT_TRUE(three.status.exited);
  EXPECT_EQ(three.status.code, 3);
  EXPECT_FALSE(three.status.success());
  EXPECT_EQ(three.status.describe(), "exit status: 3");

  // `$$` is the shell's own process id, so the shell ends itself by a signal and has no exit code
  // to report.
  Output killed = run_sh("kill -TERM $$");
  EXPECT_FALSE(killed.status.exited);
  EXPECT_FALSE(killed.status.success());
  EXPECT_EQ(killed.status.signal, 15);
  EXPECT_EQ(killed.status.describe(), "signal: 15 (SIGTERM)");
}

TEST(Spawn, RunsInTheGivenFolderWithArgumentsUnchanged) {
  TempDir dir;
  // With `sh -c` and no further arguments, `$0` is the name the shell was started under, which
  // shows that `program` is also passed as argument zero.
  Output out = run_sh("pwd; printf '[%s]' \"$0\"", dir.path());
  EXPECT_EQ(out.stdout_text, dir.path() + "\n[sh]");

  SpawnOptions options;
  options.program = "printf";
  // printf repeats its format for each remaining argument, so the four give four pieces ending in
  // `|`, and the empty last one shows as the second bar of `||`. No shell is involved, hence
  // `$(x)` stays literal.
  options.args = {"%s|", "two words", "it's", "$(x)", ""};
  auto output = run_to_end(options);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->stdout_text, "two words|it's|$(x)||");
}

TEST(Spawn, ChildGetsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a library might, must not reach a child.
  int stray = ::open("/dev/null", O_RDONLY);
  // Below 3 the descriptor would be one of the standard numbers, and the check below couldn't tell
  // a leak from a normal stream.
  ASSERT_GE(stray, 3);
  Output out = run_sh("ls /proc/$$/fd");
  ::close(stray);
  std::istringstream names(out.stdout_text);
  std::vector<std::string> fds;
  for (std::string name; names >> name;) fds.push_back(name);
  std::sort(fds.begin(), fds.end());
  // ls writes straight into our pipe, so the shell itself holds exactly 0, 1 and 2.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << out.stdout_text;
}

TEST(Spawn, StdinNullAndPipeAreEmptyAndOutputsAreCapturedSeparately) {
  // In pipe mode without input the write end has to be closed, or `cat` would wait forever and the
  // echoes after it would never run.
  for (Stdio mode : {Stdio::Null, Stdio::Pipe}) {
    SpawnOptions options = sh_options("cat; echo out; echo err >&2");
    options.stdin_mode = mode;
    auto output = run_to_end(options);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(output->stdout_text, "out\n");
    EXPECT_EQ(output->stderr_text, "err\n");
  }
}

TEST(RunToEnd, LargeOutputOnBothStreamsDoesNotStallTheChild) {
  // Far more than a pipe holds on each stream, written stderr first: reading one stream to
  // its end before the other would leave the child blocked on the full stderr pipe.
  Output out = run_sh(
      "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o");
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.stderr_text, std::string(300000, 'e'));
  EXPECT_EQ(out.stdout_text, std::string(200000, 'o'));
}

TEST(RunToEnd, InputIsWrittenWhileTheOutputIsRead) {
  struct Case {
    const char* name;
    const char* script;
    std::string input;
    std::string expected_stdout;
  };
  // Far more than a pipe holds: a child that echoes its input as it reads would stall if the
  // input were written before the output is read.
  std::string big(400000, 'x');
  // A zero byte in the middle makes the echo case fail if the input is ever handled as a C string,
  // which would end after 1234 bytes.
  big[1234] = '\0';
  const Case cases[] = {
      {"echoed in full", "cat", big, big},
      {"empty input is end of file at once", "wc -c", "", "0\n"},
      // The child stops reading after one line and exits: writing the rest must neither raise
      // SIGPIPE in this process nor fail the run.
      {"a child that closes its input early", "head -c 3; exec 0<&-; sleep 0.2", big, "xxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options = sh_options(c.script);
    // `sh_options` leaves stdin at null, so the `cat` case passes only if a given input takes
    // precedence over that mode.
    options.input = c.input;
    auto output = run_to_end(options);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_TRUE(output->status.success()) << output->stderr_text;
    EXPECT_EQ(output->stdout_text, c.expected_stdout);
  }
}

// The system hands out a child's status only once, so the second call has to answer from what the
// first one kept.
TEST(Child, WaitingTwiceGivesTheSameStatus) {
  auto child = spawn(sh_options("exit 7"));
  ASSERT_TRUE(child.ok()) << child.error();
  auto first = child->wait();
  auto second = child->wait();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->code, 7);
  EXPECT_EQ(second->code, 7);
}

// Passes the content through a real descriptor, which is opened and closed here, around the
// reader's use. The extra read after the loop checks that end of input stays the end when asked
// again.
std::vector<std::string> read_lines(const std::string& content) {
  TempDir dir;
  ovelo::testing::write_file(dir.file("lines"), content);
  int fd = ::open(dir.file("lines").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  LineReader reader(fd);
  std::vector<std::string> lines;
  while (auto line = reader.next_line()) lines.push_back(*line);
  EXPECT_FALSE(reader.next_line().has_value());
  ::close(fd);
  return lines;
}

TEST(LineReader, SplitsLinesOfEveryShape) {
  const std::string long_line(20000, 'x');
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // A newline ends a line rather than separating two, so `"\n\r\n\n"` gives three empty lines, not
  // four, and text after the last newline still counts as a line. A carriage return is dropped
  // only directly before a newline.
  const std::vector<Case> cases = {
      {"", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"crlf\r\nlf\n", {"crlf", "lf"}},
      {"\n\r\n\n", {"", "", ""}},
      {"first\nlast without ending", {"first", "last without ending"}},
      {"a\r\n" + long_line + "\r\n" + long_line + "b", {"a", long_line, long_line + "b"}},
      {"inner\rcarriage\n", {"inner\rcarriage"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_lines(c.content), c.lines) << c.content.substr(0, 40);
}

// The pause makes `c` arrive in a later write, without a newline: the reader must wait through the
// gap and still deliver the unfinished line once the pipe closes.
TEST(LineReader, ReadsAPipeUntilTheWriterCloses) {
  auto child = spawn(sh_options("printf 'a\\r\\nb\\n'; sleep 0.1; printf 'c'"));
  ASSERT_TRUE(child.ok()) << child.error();
  LineReader reader(child->stdout_fd());
  std::vector<std::string> lines;
  while (auto line = reader.next_line()) lines.push_back(*line);
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Text, Utf8LossyReplacesEachInvalidSequence) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
    bool valid;
  };
  // A prefix that could still have become a character is replaced as one unit: E2 82 before `A`
  // gives one mark. Where the second byte is already impossible, as in ED A0 80, each byte gets
  // its own mark, here three. `"a\xFF" "b"` is split because a hex escape would otherwise take in
  // the `b`.
  const std::vector<Case> cases = {
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"a\xFF" "b", "a" + r + "b", false},              // byte that never starts a sequence
      {"\xE2\x82" "A", r + "A", false},                  // truncated: one replacement
      {"end\xF0\x9F\x98", "end" + r, false},             // truncated at the end
      {"\xC0\x80", r + r, false},                        // overlong form
      {"\xED\xA0\x80", r + r + r, false},                // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},        // above U+10FFFF
      {"\x80\x80", r + r, false},                        // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(Text, TrimStripsWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim(" \t\n\v\f\r a b \r\n"), "a b");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("x"), "x");
}

TEST(Text, SystemErrorText) {
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace ovelo
