#include "claude/followup.h"

#include "base/events.h"
#include "base/workers.h"
#include "claude/allowed_tools.h"
#include "claude/runner.h"
#include "claude/stream_parser.h"
#include "logger/logger.h"
#include "process/process.h"

namespace ovelo {

std::vector<std::string> build_followup_args(const std::string& question,
                                             const std::string& session_id,
                                             const std::string& tools) {
  return {"-p",          question,    "--resume",       session_id, "--output-format",
          "stream-json", "--verbose", "--allowedTools", tools};
}

Status send_followup(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                     const std::string& session_id, const std::string& local_path,
                     const std::string& question) {
  Result<int64_t> stored = db->add_review_message(review_id, "user", question);
  if (!stored) return stored.take_error();

  SpawnOptions options;
  options.program = "claude";
  options.args = build_followup_args(question, session_id, allowed_tools(reviewer_access(*db)));
  options.cwd = local_path;
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Pipe;
  // Nobody reads a follow-up's standard error; the null device keeps it from ever stalling.
  options.stderr_mode = Stdio::Null;
  Result<Child> spawned = spawn(options);
  if (!spawned) return make_error("Failed to spawn claude: " + spawned.error());
  Child child = std::move(spawned).value();

  stream_reviewer_output(child.stdout_fd(), *app, *db, review_id, pr_id);
  child.close_stdout();
  (void)child.wait();  // the answer is shown whatever the reviewer's exit

  emit_review_done(*app, review_id);
  return Status{};
}

void spawn_followup(AppHandlePtr app, DatabasePtr db, int64_t review_id, int64_t pr_id,
                    std::string session_id, std::string local_path, std::string question) {
  auto report = [](AppHandle& app, const std::string& error) {
    log("ERROR", "Followup failed: " + error);
    emit_review_error(app, "Follow-up failed: " + error);
  };
  bool started = spawn_worker([=] {
    Status result = send_followup(app, db, review_id, pr_id, session_id, local_path, question);
    if (!result) report(*app, result.error());
  });
  if (!started) report(*app, "failed to spawn thread");
}

}  // namespace ovelo
