#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>

#include "platform/folders.h"

namespace ovelo {

namespace {

// The log file, opened on the first call and kept for the life of the process; -1 when it
// could not be opened (the run then logs to standard error only).
struct LogFile {
  std::once_flag once;
  std::mutex mutex;
  int fd = -1;
  uint64_t size = 0;  // what the file holds, as far as this process knows
  // The size at which the next rotation is tried: the limit, or past it after a rotation
  // that failed (so that a folder that refuses renames is not asked again on every line).
  uint64_t rotate_at = 0;
};

std::atomic<uint64_t> size_limit{kLogSizeLimit};

LogFile& log_file() {
  static LogFile* file = new LogFile;  // never destroyed: threads may log during exit
  return *file;
}

void open_log_file(LogFile& file) {
  try {
    std::error_code ignored;
    std::filesystem::create_directories(data_folder(), ignored);
    file.fd = ::open(log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } catch (...) {
    file.fd = -1;
  }
  struct stat info {};
  file.size =
      file.fd >= 0 && ::fstat(file.fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  file.rotate_at = size_limit.load();
}

// Moves the full log aside as "ovelo.log.1" and starts an empty one. When the move fails the
// current file goes on growing until it is a limit further; when the new file cannot be
// opened the run goes on with standard error only. Under the file's mutex.
void rotate(LogFile& file) {
  try {
    const std::string path = log_path();
    if (::rename(path.c_str(), (path + ".1").c_str()) != 0) {
      file.rotate_at = file.size + size_limit.load();
      return;
    }
    ::close(file.fd);
    file.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    file.size = 0;
    file.rotate_at = size_limit.load();
  } catch (...) {
    // Logging never fails its caller.
  }
}

// Writes all of `data`, continuing after partial writes and interruptions. Gives up on the
// rest at any other error.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

int64_t now_epoch_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

}  // namespace

std::string format_log_line(int64_t epoch_seconds, const std::string& level,
                            const std::string& message) {
  if (epoch_seconds < 0) epoch_seconds = 0;
  int hours = static_cast<int>((epoch_seconds % 86400) / 3600);
  int minutes = static_cast<int>((epoch_seconds % 3600) / 60);
  int seconds = static_cast<int>(epoch_seconds % 60);
  char time_text[16];
  std::snprintf(time_text, sizeof time_text, "%02d:%02d:%02d", hours, minutes, seconds);
  std::string line;
  line.reserve(level.size() + message.size() + 16);
  line += '[';
  line += time_text;
  line += "] [";
  line += level;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void set_log_size_limit(uint64_t bytes) {
  size_limit = bytes;
  LogFile& file = log_file();
  std::lock_guard<std::mutex> lock(file.mutex);
  file.rotate_at = bytes;
}

void log(const std::string& level, const std::string& message) {
  try {
    std::string line = format_log_line(now_epoch_seconds(), level, message);
    write_all(STDERR_FILENO, line.data(), line.size());

    LogFile& file = log_file();
    std::call_once(file.once, open_log_file, std::ref(file));
    std::lock_guard<std::mutex> lock(file.mutex);
    if (file.fd < 0) return;
    // A file that is not empty is rotated before it would pass the limit; a single line longer
    // than the limit still goes into a file of its own.
    if (file.size > 0 && file.size + line.size() > file.rotate_at) rotate(file);
    if (file.fd < 0) return;
    write_all(file.fd, line.data(), line.size());
    file.size += line.size();
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace ovelo
