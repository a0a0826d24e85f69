// Reviewer output -> stored and streamed messages. The input is split into lines the way the
// runner splits the reviewer's output; every line, valid UTF-8 or not, goes to the parser.
// Besides crashes and sanitizer reports, the target checks that every streamed message was
// stored with the same kind and content, in the same order, and that a returned session id
// is the one now stored on the pull request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "claude/stream_parser.h"
#include "db/database.h"

namespace {

using namespace ovelo;

struct Streamed {
  std::string kind;
  std::string content;
};

// Keeps what was streamed; the tray and window calls do nothing.
class CollectingApp : public AppHandle {
 public:
  bool emit(const std::string& event, const Json& payload) override {
    if (event != "review-stream") return true;
    streamed.push_back(
        {payload.at("msg_type").get<std::string>(), payload.at("content").get<std::string>()});
    return true;
  }
  bool set_tray_menu(std::vector<TrayMenuItem>, TrayClickHandler) override { return false; }
  bool show_main_window() override { return false; }
  bool focus_main_window() override { return false; }
  void set_window_color(double, double, double) override {}
  void quit(int) override {}
  std::vector<Streamed> streamed;
};

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "stream parser check failed: %s\n", what);
  std::abort();
}

template <typename T>
T value_or_die(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().c_str());
    std::abort();
  }
  return std::move(result).value();
}

// A fresh in-memory store now and then, so that it does not grow through a long run.
struct World {
  DatabasePtr db;
  int64_t pr_id = 0;
  int64_t review_id = 0;
  int runs = 0;

  void renew() {
    db = value_or_die(Database::open(":memory:"), "open");
    int64_t repo_id = value_or_die(db->add_repo("/tmp/clone", "acme/tools"), "add_repo");
    pr_id = value_or_die(db->upsert_pull_request(repo_id, 1, "t", "u", std::nullopt), "pr").id;
    review_id = value_or_die(db->create_review(pr_id, std::nullopt), "review");
    runs = 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (!world.db || ++world.runs > 2000) world.renew();

  // Each input is its own review, so its messages can be compared on their own.
  const int64_t review_id =
      value_or_die(world.db->create_review(world.pr_id, std::nullopt), "create_review");
  CollectingApp app;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<std::string> session =
        process_stream_line(line, app, *world.db, review_id, world.pr_id);
    if (session) {
      auto pr = value_or_die(world.db->get_pull_request(world.pr_id), "get_pull_request");
      check(pr && pr->session_id == *session, "returned session id is stored");
    }
    start = end + 1;
  }

  auto stored = value_or_die(world.db->get_review_messages(review_id), "get_review_messages");
  check(stored.size() == app.streamed.size(), "every streamed message is stored");
  for (size_t i = 0; i < stored.size(); ++i) {
    check(stored[i].msg_type == app.streamed[i].kind, "stored kind matches the streamed one");
    check(stored[i].content == app.streamed[i].content, "stored content matches the streamed");
  }
  return 0;
}
