// Small helpers shared by the benchmarks: a monotonic clock, order statistics over repeated
// samples, a scratch folder removed at the end, and the one-line figure format.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <ctime>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time used so far by the calling thread, in milliseconds. On a machine shared with other
// work, this is what a single-threaded operation costs; wall time adds the waits for a core.
inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The q-quantile (0..1) by nearest rank of a copy of the samples.
inline double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(rank, samples.size() - 1)];
}

inline double median(std::vector<double> samples) { return quantile(std::move(samples), 0.5); }

// A folder under $OVELO_BENCH_DIR (default: the system's temp folder), removed on exit.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    const char* base = std::getenv("OVELO_BENCH_DIR");
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
    std::string pattern = (root / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One figure per line: "<bench> <figure> <value> <unit> [goal <goal>: met|NOT met] [note]".
// verdict: 1 met, 0 not met, -1 no goal.
inline void figure(const std::string& bench, const std::string& name, double value,
                   const std::string& unit, const std::string& goal = "", int verdict = -1,
                   const std::string& note = "") {
  std::printf("%-7s %-40s %11.3f %-6s", bench.c_str(), name.c_str(), value, unit.c_str());
  if (!goal.empty()) {
    std::printf("  goal %s: %s", goal.c_str(), verdict > 0 ? "met" : "NOT met");
  }
  if (!note.empty()) std::printf("  (%s)", note.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

inline std::string fixed(double value, int decimals = 2) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

[[noreturn]] inline void die(const std::string& message) {
  std::fprintf(stderr, "benchmark failed: %s\n", message.c_str());
  std::exit(1);
}

// `command_line` run by the shell; the benchmark ends if it fails.
inline void sh(const std::string& command_line) {
  if (std::system(command_line.c_str()) != 0) die("command failed: " + command_line);
}

// The output of `command_line`, run by the shell, without its trailing newlines and spaces;
// the benchmark ends if it fails.
inline std::string sh_output(const std::string& command_line) {
  FILE* pipe = popen(command_line.c_str(), "r");
  if (!pipe) die("popen failed: " + command_line);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (pclose(pipe) != 0) die("command failed: " + command_line);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace bench
