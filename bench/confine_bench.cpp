// What the system's confinement of the reviewer costs at its start: from run_reviewer's call
// to the reviewer's first line of output, with the confined start (`ovelo --confined-exec`,
// Landlock rules, then the reviewer) and without it (the probe's test switch), in the same
// run, pairs alternating which side goes first. The stand-in reviewer is a small program
// that prints one line and ends (/bin/echo, linked as `claude`), so the figure is the start
// alone, not the CLI's own start-up.
//
// Usage: bench_confine --step PATH [--pairs N], PATH being build/ovelo-confine (or build/ovelo,
// whose `--confined-exec` runs the same step, for comparison).
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "claude/reviewer_confinement.h"
#include "claude/reviewer_process.h"
#include "platform/landlock.h"
#include "tools/tool_command.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// One run: milliseconds from the call to the first line.
double spawn_to_first_line(int64_t review_id, const std::string& folder) {
  if (!ovelo::reserve_run(review_id, ovelo::RunKind::Review)) bench::die("run already reserved");
  double first = -1;
  const auto start = Clock::now();
  auto run = ovelo::run_reviewer(
      review_id, {"{\"type\":\"system\",\"subtype\":\"init\"}"}, folder,
      [&](int fd, const std::function<void()>& on_output, int stop_fd) {
        ovelo::LineReader reader(fd, stop_fd);
        while (auto line = reader.next_line()) {
          if (first < 0) first = bench::ms_since(start);
          on_output();
        }
      });
  if (!run) bench::die(run.error());
  if (!run->status.success()) bench::die("the stand-in reviewer failed");
  if (first < 0) bench::die("no line from the stand-in reviewer");
  return first;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ovelo_path;
  int pairs = 40;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--step") ovelo_path = fs::absolute(value).string();  // the child starts elsewhere
    else if (key == "--pairs") pairs = std::stoi(value);
    else bench::die("unknown option " + key);
  }
  if (ovelo_path.empty()) bench::die("--step needed");

  bench::ScratchDir dir("ovelo-confine");
  const fs::path bin = dir.path() / "bin", home = dir.path() / "home", folder = dir.path() / "pr";
  fs::create_directories(bin);
  fs::create_directories(home / ".claude");
  fs::create_directories(folder);
  fs::create_symlink("/bin/echo", bin / "claude");
  ovelo::set_tool_environment({"PATH=" + bin.string() + ":/usr/bin:/bin", "HOME=" + home.string(),
                               "TMPDIR=" + dir.path().string()});
  ovelo::set_confined_exec_program(ovelo_path);

  const int abi = ovelo::landlock_abi();
  if (abi == 0) std::fprintf(stderr, "confine: this kernel has no Landlock; both sides unconfined\n");
  std::vector<double> confined, plain;
  int64_t id = 1;
  for (int pair = 0; pair < pairs; ++pair) {
    for (int side = 0; side < 2; ++side) {
      const bool confine = (pair + side) % 2 == 0;
      if (confine) unsetenv(ovelo::kNoLandlockVariable);
      else setenv(ovelo::kNoLandlockVariable, "1", 1);
      (confine ? confined : plain).push_back(spawn_to_first_line(id++, folder.string()));
    }
  }
  unsetenv(ovelo::kNoLandlockVariable);
  const double added = bench::median(confined) - bench::median(plain);
  const std::string note = "confined " + bench::fixed(bench::median(confined)) + " ms, plain " +
                           bench::fixed(bench::median(plain)) + " ms, medians of " +
                           std::to_string(pairs) + "; Landlock ABI " + std::to_string(abi);
  bench::figure("confine", "spawn -> first line, added by confinement", added, "ms", "<= 5",
                added <= 5 ? 1 : 0, note);
  return 0;
}
