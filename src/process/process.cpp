#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/descriptors.h"
#include "platform/spawning.h"

extern char** environ;

namespace ovelo {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A pipe whose two ends are closed when it goes out of scope, unless taken.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    close_fd(read_end);
    close_fd(write_end);
  }
  int open() {
    int fds[2];
    if (int err = open_pipe(fds)) return err;
    read_end = fds[0];
    write_end = fds[1];
    return 0;
  }
  int take_read() {
    int fd = read_end;
    read_end = -1;
    return fd;
  }
  int take_write() {
    int fd = write_end;
    write_end = -1;
    return fd;
  }
};

// posix_spawn file actions and attributes, destroyed with the scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Sets up one of the child's standard descriptors. A piped stdin is an empty one: the
// parent closes its writing end at once, so the child reads end of file.
int plan_stdio(SpawnSetup& setup, Stdio mode, int target, Pipe& pipe) {
  switch (mode) {
    case Stdio::Inherit:
      return 0;
    case Stdio::Null:
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                              target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stdio::Pipe: {
      if (int err = pipe.open()) return err;
      int child_end = target == STDIN_FILENO ? pipe.read_end : pipe.write_end;
      return posix_spawn_file_actions_adddup2(&setup.actions, child_end, target);
    }
  }
  return EINVAL;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status: " + std::to_string(code);
  std::string text = "signal: " + std::to_string(signal);
  if (const char* name = signal_short_name(signal)) text += std::string(" (SIG") + name + ")";
  return text;
}

std::string ExitStatus::in_words() const {
  if (exited) return "exited with status " + std::to_string(code);
  std::string text = "ended by signal " + std::to_string(signal);
  if (const char* name = signal_short_name(signal)) text += std::string(" (SIG") + name + ")";
  return text;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_stdin();
    close_stdout();
    close_stderr();
    pid_ = other.pid_;
    stdin_fd_ = other.stdin_fd_;
    stdout_fd_ = other.stdout_fd_;
    stderr_fd_ = other.stderr_fd_;
    waited_ = other.waited_;
    status_ = other.status_;
    other.pid_ = -1;
    other.stdin_fd_ = -1;
    other.stdout_fd_ = -1;
    other.stderr_fd_ = -1;
    other.waited_ = false;
  }
  return *this;
}

Child::~Child() {
  close_stdin();
  close_stdout();
  close_stderr();
}

void Child::close_stdin() { close_fd(stdin_fd_); }
void Child::close_stdout() { close_fd(stdout_fd_); }
void Child::close_stderr() { close_fd(stderr_fd_); }

int Child::release_stderr() {
  int fd = stderr_fd_;
  stderr_fd_ = -1;
  return fd;
}

namespace {

ExitStatus decode_wait_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

std::optional<ExitStatus> Child::try_wait() {
  if (waited_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid_, &raw, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid_) return std::nullopt;
  waited_ = true;
  status_ = decode_wait_status(raw);
  return status_;
}

Result<ExitStatus> Child::wait() {
  // A second wait answers from memory: the pid may already belong to another process.
  if (waited_) return status_;
  if (pid_ <= 0) return make_error(system_error_text(ECHILD));
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return make_error(system_error_text(errno));
  }
  waited_ = true;
  status_ = decode_wait_status(raw);
  return status_;
}

Result<Child> spawn(const SpawnOptions& options) {
  SpawnSetup setup;
  Pipe in_pipe, out_pipe, err_pipe;

  int err = 0;
  if (options.cwd)
    err = spawn_change_folder(&setup.actions, options.cwd->c_str());
  if (!err)
    err = plan_stdio(setup, options.input ? Stdio::Pipe : options.stdin_mode, STDIN_FILENO,
                     in_pipe);
  if (!err) err = plan_stdio(setup, options.stdout_mode, STDOUT_FILENO, out_pipe);
  if (!err) err = plan_stdio(setup, options.stderr_mode, STDERR_FILENO, err_pipe);
  // Every descriptor above the standard three is closed in the child, whatever its flags.
  if (!err) err = spawn_close_from(&setup.actions, 3);

  // The child starts with no blocked signals and with SIGPIPE at its default action, even
  // when this process ignores SIGPIPE.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (!err) err = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (!err) err = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (!err) err = posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  if (!err) err = posix_spawnattr_setflags(&setup.attr, flags);
  if (err) return make_error(system_error_text(err));

  // With an environment of its own, the program is found through that environment's PATH.
  std::string program = options.program;
  std::vector<char*> envp;
  if (options.environment) {
    std::string path_list;
    for (const auto& entry : *options.environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
      if (entry.rfind("PATH=", 0) == 0) path_list = entry.substr(5);
    }
    envp.push_back(nullptr);
    auto found = find_program(options.program, path_list);
    if (!found) return make_error(system_error_text(ENOENT));
    program = *found;
  }

  std::vector<char*> argv;
  argv.reserve(options.args.size() + 2);
  argv.push_back(const_cast<char*>(options.program.c_str()));  // the name it was asked by
  for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (options.environment) {
    err = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                      envp.data());
  } else {
    err = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  }
  if (err) return make_error(system_error_text(err));

  Child child;
  child.pid_ = pid;
  if (options.input) {
    child.stdin_fd_ = in_pipe.take_write();
    ::fcntl(child.stdin_fd_, F_SETFL, ::fcntl(child.stdin_fd_, F_GETFL) | O_NONBLOCK);
  }
  if (options.stdout_mode == Stdio::Pipe) child.stdout_fd_ = out_pipe.take_read();
  if (options.stderr_mode == Stdio::Pipe) child.stderr_fd_ = err_pipe.take_read();
  // The remaining pipe ends (the child's sides, and the writing end of an empty stdin) are
  // closed by the Pipe destructors.
  return child;
}

std::optional<std::string> find_program(const std::string& program, const std::string& path_list) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    const std::string folder = path_list.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries would mean a folder relative to wherever the lookup happens
    // (a clone under review, for one): they are skipped.
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + (folder.back() == '/' ? "" : "/") + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

namespace {

// The group that `leader` leads got SIGTERM: waits until nothing of it is left, or until the
// deadline, when what is left gets SIGKILL.
void await_group_end(Child& leader, std::chrono::steady_clock::time_point deadline) {
  const pid_t group = leader.pid();
  for (;;) {
    // Reaping the leader once it has ended lets the probe below see only the living.
    (void)leader.try_wait();
    if (::kill(-group, 0) != 0) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-group, SIGKILL);
}

// Writes as much of `text` from `offset` as the pipe takes now. A child that closed its input
// early ends the writing (false) without this process getting SIGPIPE: the signal is blocked
// on this thread for the write, and one it raised is taken back before it is unblocked.
bool write_some(int fd, const std::string& text, size_t& offset) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const ssize_t n = ::write(fd, text.data() + offset, text.size() - offset);
  const int error = errno;
  if (n < 0 && error == EPIPE) take_pending_signal(SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (n > 0) offset += static_cast<size_t>(n);
  return n >= 0 || error == EAGAIN || error == EINTR;
}

// The file name of a program, for messages: "gh" for "/usr/bin/gh".
std::string program_name(const std::string& program) {
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

Result<Output> run_to_end(SpawnOptions options, std::optional<std::chrono::milliseconds> time_limit) {
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  if (time_limit) options.new_process_group = true;
  auto spawned = spawn(options);
  if (!spawned) return spawned.take_error();
  Child child = std::move(spawned).value();

  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::seconds(5);
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;
  bool timed_out = false;
  bool killed = false;

  Output output;
  // The input is written while the output is read: neither side can stall the other.
  const std::string input = options.input.value_or("");
  size_t written = 0;
  if (input.empty()) child.close_stdin();
  struct pollfd fds[3] = {{child.stdout_fd(), POLLIN, 0},
                          {child.stderr_fd(), POLLIN, 0},
                          {child.stdin_fd(), POLLOUT, 0}};
  std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        if (!timed_out) {
          // The limit has passed: the whole group is asked to end, then made to.
          timed_out = true;
          ::kill(-child.pid(), SIGTERM);
          deadline = Clock::now() + kGrace;
          continue;
        }
        ::kill(-child.pid(), SIGKILL);
        killed = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const bool more = (fds[2].revents & POLLOUT) && write_some(fds[2].fd, input, written);
      if (!more || written == input.size()) {
        child.close_stdin();  // end of file for the child
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of stream (or a broken pipe): stop watching it
        --open_count;
      }
    }
  }
  child.close_stdin();
  child.close_stdout();
  child.close_stderr();
  // After SIGTERM the group may still hold members that closed their output: they get the
  // rest of the grace period, then SIGKILL.
  if (timed_out && !killed) await_group_end(child, *deadline);

  auto status = child.wait();
  if (timed_out) {
    return make_error(program_name(options.program) + " timed out after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*time_limit)
                                         .count()) +
                      " s");
  }
  if (!status) return status.take_error();
  output.status = status.value();
  return output;
}

LineReader::LineReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

std::optional<std::string> LineReader::next_line() {
  for (;;) {
    size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      size_t end = newline;
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      std::string line = buffer_.substr(start_, end - start_);
      start_ = scanned_ = newline + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (eof_) {
      if (start_ >= buffer_.size()) return std::nullopt;
      std::string line = buffer_.substr(start_);
      start_ = scanned_ = buffer_.size();
      return line;
    }
    // Drop the lines already handed out before reading more.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    if (stop_fd_ >= 0) {
      // Once stopped, only what is already in the pipe is read: nothing more is waited for.
      struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        eof_ = true;
        continue;
      }
      if (fds[1].revents != 0 && fds[0].revents == 0) {
        eof_ = true;
        continue;
      }
    }
    char chunk[8192];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      eof_ = true;
    } else if (errno != EINTR) {
      eof_ = true;
      buffer_.clear();
      start_ = scanned_ = 0;
      return std::nullopt;
    }
  }
}

}  // namespace ovelo
