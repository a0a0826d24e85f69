// A small POSIX layer for child programs: start a program with an argument vector (never
// through a shell unless the program is one), a working directory and pipes; read a pipe
// line by line; wait for the end. Descriptors never leak into children.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/descriptors.h"  // system_error_text

namespace ovelo {

enum class Stdio { Inherit, Pipe, Null };

struct SpawnOptions {
  // Looked up in the search path when it holds no slash: the PATH of `environment` when one is
  // given (its absolute folders only), else this process's PATH.
  std::string program;
  std::vector<std::string> args;   // arguments after the program name
  std::optional<std::string> cwd;  // working directory; inherited when absent
  // The child's whole environment ("NAME=value" entries); this process's when absent.
  std::optional<std::vector<std::string>> environment;
  Stdio stdin_mode = Stdio::Inherit;
  // Standard input given as text: the child reads it, then end of file (stdin_mode is then not
  // used). Only run_to_end writes it; a child started with spawn gets its pipe (stdin_fd).
  std::optional<std::string> input;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // The child leads a process group of its own, so that it can be ended with everything it
  // started (a signal to the negative pid).
  bool new_process_group = false;
};

struct ExitStatus {
  bool exited = false;  // ended normally (then `code` is valid), else by `signal`
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
  // "exit status: 1", or "signal: 15 (SIGTERM)".
  std::string describe() const;
  // For people: "exited with status 1", or "ended by signal 15 (SIGTERM)".
  std::string in_words() const;
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // closes any open pipe; does not wait (callers always wait)

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }  // the writing end, non-blocking; -1 when none
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();
  // Hands the pipe over to the caller, who then closes it.
  int release_stderr();

  // Waits for the child to end (retrying on EINTR). Error text: the system's description.
  Result<ExitStatus> wait();
  // The exit status when the child has ended (reaping it), nothing while it runs.
  std::optional<ExitStatus> try_wait();

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool waited_ = false;
  ExitStatus status_;
};

// Error text: the system's description of the failure, e.g. "No such file or directory
// (os error 2)".
Result<Child> spawn(const SpawnOptions& options);

struct Output {
  ExitStatus status;
  std::string stdout_text;  // raw bytes
  std::string stderr_text;  // raw bytes
};

// Runs the program to its end with stdout and stderr captured in full (read together, so
// neither pipe can stall the child). Standard input as given by options.stdin_mode, or
// options.input written to it while the output is read.
//
// With a time limit the child leads a process group of its own; when the limit passes, the
// group gets SIGTERM and, if anything of it is still there 5 s later, SIGKILL, and the error
// is "<program> timed out after <n> s" (the program's file name).
Result<Output> run_to_end(SpawnOptions options,
                          std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// The search path lookup of `program` in `path_list` (a PATH value): the first absolute
// folder holding an executable regular file of that name. A name with a slash is returned
// as it is. Nothing when no folder has it.
std::optional<std::string> find_program(const std::string& program, const std::string& path_list);

// Reads a descriptor line by line through an 8 KiB buffer. A line is returned without its
// "\n" or "\r\n" ending; a last line without an ending is returned too. Does not own fd.
class LineReader {
 public:
  // When `stop_fd` is given, the reader also ends once that descriptor has become readable
  // (another thread's way to stop it while the stream is still open) and nothing more is in
  // the stream right now: what is already there is read and given out; the last line may be
  // cut.
  explicit LineReader(int fd, int stop_fd = -1);
  // The next line, or nothing at the end of the stream (or on a read error other than EINTR).
  std::optional<std::string> next_line();

 private:
  int fd_;
  int stop_fd_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins in buffer_
  size_t scanned_ = 0;  // buffer_ holds no "\n" between start_ and here
  bool eof_ = false;
};

}  // namespace ovelo
