// The changes of a reviewed commit for the Changes view, through the real code path
// (review_diff: the commit and base branch checked, git merge-base, git diff with its list of
// files, the line counts, parsing, and the JSON text the command answers with).
//
// Generates a repository whose pull request changes --lines lines in --files files: half the
// files modified (every other line replaced) and half added, on top of a main branch that
// moved on after the pull request forked. Each round computes the whole diff and its JSON
// text; the rounds are run with the repository's objects loose, then packed.
//
// Usage: bench_review_diff [--files N] [--lines N] [--rounds N]
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench_util.h"
#include "repos/review_diff.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  int files = 200;
  int lines = 20000;
  int rounds = 15;
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A line of plausible code.
std::string code_line(int file, int line, const char* variant) {
  return "  int value_" + std::to_string(line) + " = compute(" + std::to_string(file) + ", " +
         std::to_string(line) + ", \"" + variant + "\");  // step " + std::to_string(line) + "\n";
}

// CPU time so far of this process and of its waited-for children (the git runs), in ms. On a
// machine shared with other work this is what a round costs; wall time adds the waits for a
// core.
double cpu_ms() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
             usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--files") options.files = value;
    else if (flag == "--lines") options.lines = value;
    else if (flag == "--rounds") options.rounds = value;
    else bench::die("unknown option " + flag);
  }
  bench::ScratchDir scratch("ovelo-bench-diff");
  const fs::path repo = scratch.path() / "repo";
  const std::string git = "git -C '" + repo.string() +
                          "' -c user.name=Bench -c user.email=bench@example.com ";
  bench::sh("git init -q -b main '" + repo.string() + "'");

  // Each file changes lines_per_file lines: a modified file replaces every other line of twice
  // as many (one removed and one added line each), an added file adds them all.
  const int lines_per_file = options.lines / options.files;
  const int modified = options.files / 2;
  for (int f = 0; f < modified; ++f) {
    std::string text;
    for (int l = 0; l < lines_per_file; ++l) text += code_line(f, l, "old");
    write(repo / ("src/module_" + std::to_string(f) + ".cc"), text);
  }
  bench::sh(git + "add -A && " + git + "commit -q -m base");
  bench::sh(git + "checkout -q -b pr");
  for (int f = 0; f < modified; ++f) {
    std::string text;
    for (int l = 0; l < lines_per_file; ++l) text += code_line(f, l, l % 2 == 0 ? "new" : "old");
    write(repo / ("src/module_" + std::to_string(f) + ".cc"), text);
  }
  for (int f = modified; f < options.files; ++f) {
    std::string text;
    for (int l = 0; l < lines_per_file; ++l) text += code_line(f, l, "added");
    write(repo / ("src/added_" + std::to_string(f) + ".cc"), text);
  }
  bench::sh(git + "add -A && " + git + "commit -q -m change");
  const std::string head = bench::sh_output(git + "rev-parse HEAD");
  bench::sh(git + "checkout -q main");
  write(repo / "later.txt", "main moved on\n");
  bench::sh(git + "add -A && " + git + "commit -q -m later");
  bench::sh(git + "update-ref refs/ovelo/base/7 main");
  bench::sh(git + "checkout -q --detach " + head);

  const ovelo::DiffSource source{repo.string(), 7, head};
  // The objects as the commits above left them (loose, one file each), then packed as a
  // clone's fetch of such a pull request leaves them (a fetch of 100 objects or more is kept as
  // a pack): reading loose objects is most of git's time.
  for (const bool packed : {false, true}) {
    if (packed) bench::sh(git + "repack -adq");
    const std::string objects = packed ? "packed objects" : "loose objects";
    std::vector<double> wall;
    std::vector<double> cpu;
    size_t files = 0;
    int64_t changed = 0;
    size_t json_bytes = 0;
    for (int round = 0; round < options.rounds; ++round) {
      const auto start = bench::Clock::now();
      const double cpu_start = cpu_ms();
      auto diff = ovelo::review_diff(source);
      if (!diff) bench::die(diff.error());
      files = diff->files.size();
      changed = 0;
      for (const auto& file : diff->files) changed += file.additions + file.deletions;
      const std::string json = ovelo::to_json(std::move(*diff)).dump();
      wall.push_back(bench::ms_since(start));
      cpu.push_back(cpu_ms() - cpu_start);
      json_bytes = json.size();
    }
    const std::string note = std::to_string(files) + " files, " + std::to_string(changed) +
                             " changed lines, " + bench::fixed(json_bytes / 1e6) +
                             " MB of JSON, " + std::to_string(options.rounds) + " rounds";
    const double p50 = bench::median(wall);
    const double p95 = bench::quantile(wall, 0.95);
    bench::figure("diff", "get_review_diff median, " + objects, p50, "ms", "<= 150 ms", p50 <= 150,
                  note);
    bench::figure("diff", "get_review_diff p95, " + objects, p95, "ms", "<= 150 ms", p95 <= 150);
    const double cpu50 = bench::median(cpu);
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    loadavg >> load;
    bench::figure("diff", "get_review_diff CPU+git median, " + objects, cpu50, "ms", "", -1,
                  "load average " + load + " on " +
                      std::to_string(std::thread::hardware_concurrency()) + " cores");
  }
  return 0;
}
