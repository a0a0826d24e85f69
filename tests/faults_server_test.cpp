// Browser mode under faults, load and abuse, driven from outside: the real `ovelo --serve`
// with the fake `gh` and `claude`, raw HTTP and event-stream clients, and /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/fake_claude.h"
#include "support/raw_http.h"

namespace ovelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Going through Json rather than joining strings escapes quotes and line breaks, so a message
// stays on one line of the script: the text "a", line break, "b" comes out as a\nb inside the
// quotes.
std::string text_line(const std::string& text) {
  Json line = {{"type", "assistant"},
               {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
  return line.dump();
}

// The texts keep the order in which the store returns the messages. Messages of all types go in,
// so a count of texts is a count of stored rows.
struct StoredReview {
  int64_t id;
  std::string status;
  std::vector<std::string> texts;
};

// The tests run the server as a separate process and look at it from two sides: over HTTP, and
// through a second connection to the same database file. What is read here has therefore been
// written to the store by the server, not just held in its memory.
class ServerFaults : public ReviewWorld {
 protected:
  ServerFaults() {
    // SQLite creates a missing database file but not a missing folder, so the folder comes first.
    fs::create_directories(dir_.file(".ovelo"));
    store_ = Database::open(store_path()).value();
  }

  // Writes the repository straight into the store, with its GitHub name given. Call it before the
  // server starts, so that the first polling pass finds it; no command is sent for it.
  void add_server_repo() { store_->add_repo(repo_.local_path, "acme/tools").value(); }

  std::string store_path() const { return dir_.file(".ovelo/data.db"); }
  std::string server_log() const { return dir_.file("server-stderr.log"); }

  // Lists the numbers from first_number up to first_number + count - 1: list_prs(20) gives 1 to
  // 20, list_prs(1, 42) gives just 42. The file name is the repository name with "/" turned into
  // "__". A second call replaces the listing.
  void list_prs(int count, int first_number = 1) {
    Json listing = Json::array();
    for (int i = 0; i < count; ++i) {
      const int number = first_number + i;
      listing.push_back({{"number", number},
                         {"title", "PR " + std::to_string(number)},
                         {"url", "https://github.com/acme/tools/pull/" + std::to_string(number)},
                         {"author", {{"login", "octocat"}}},
                         {"headRefOid", "head" + std::to_string(number)}});
    }
    write_file(gh_dir() + "/list/acme__tools.json", listing.dump());
  }

  // Every review of the server's store, read through its own connection.
  std::vector<StoredReview> stored_reviews() {
    std::vector<StoredReview> out;
    // The lists get names before they are looped over: a range-for directly over value() of a
    // temporary result could be left with a reference into a destroyed object.
    const std::vector<PullRequest> prs = store_->list_pull_requests().value();
    for (const PullRequest& pr : prs) {
      const std::vector<Review> reviews = store_->list_reviews_for_pr(pr.id).value();
      for (const Review& review : reviews) {
        StoredReview stored{review.id, review.status, {}};
        const std::vector<ReviewMessage> messages = store_->get_review_messages(review.id).value();
        for (const ReviewMessage& m : messages) stored.texts.push_back(m.content);
        out.push_back(std::move(stored));
      }
    }
    return out;
  }

  // Returns "ok" for a sound file. If opening, preparing or stepping fails, "<no answer>" stays in
  // place, so a comparison with "ok" fails as well. The read-only open cannot create an empty
  // database that would then pass.
  std::string integrity_check() {
    sqlite3* db = nullptr;
    std::string answer = "<no answer>";
    if (sqlite3_open_v2(store_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW)
        answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      // The answer was copied before this, because finalizing invalidates the column text.
      // Finalizing comes before closing, as sqlite3_close refuses a connection that still has a
      // statement. Both calls accept null.
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return answer;
  }

  // review id -> contents of its "review-stream" events, in arrival order.
  static std::map<int64_t, std::vector<std::string>> streamed(SseClient& client) {
    // A review gets an entry with its first message, so the size of the map is the number of
    // reviews the client saw something of.
    std::map<int64_t, std::vector<std::string>> out;
    for (const SseEvent& event : client.events())
      if (event.name == "review-stream")
        out[event.payload["review_id"].get<int64_t>()].push_back(
            event.payload["content"].get<std::string>());
    return out;
  }

  DatabasePtr store_;
};

// Kills the server after a client has seen 30 of 400 messages, restarts it on the same store and
// compares three things: what the client received, what was stored at the restart and what is
// stored after a normal stop.
TEST_F(ServerFaults, KilledMidReviewKeepsEveryStreamedMessageAndRecoversOnRestart) {
  std::string script_text;
  // The numbers make each text unique, which the search for order at the end relies on.
  for (int i = 0; i < 400; ++i) script_text += text_line("streamed " + std::to_string(i)) + "\n";
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", script(repo_.local_path, script_text));
  // Slows the reviewer down so that the kill lands in the middle of the review. The check for
  // fewer than 400 messages below catches a run where it did not.
  ScopedEnv delay("FAKE_CLAUDE_LINE_DELAY", "0.01");
  add_server_repo();
  list_prs(1, 42);

  // Declared outside the block because the server and the client end with it.
  std::vector<std::string> received;
  {
    ServeProcess server({"--port", "0"}, server_log());
    ASSERT_TRUE(server.started()) << read_file(server_log());
    SseClient client(server);
    ASSERT_EQ(client.status(), 200);
    ASSERT_TRUE(client.wait_for("review-stream", 30, 60s)) << read_file(server_log());
    // SIGKILL cannot be caught, so the server gets no chance to flush or mark anything. The signal
    // check shows that it was still running until then.
    ExitStatus killed = server.stop(SIGKILL);
    EXPECT_EQ(killed.signal, SIGKILL);
    // Collected after the kill, so messages that arrived between the thirtieth and the kill count
    // too.
    for (auto& [id, texts] : streamed(client))
      received.insert(received.end(), texts.begin(), texts.end());
  }
  ASSERT_GE(received.size(), 30u);
  ASSERT_LT(received.size(), 400u) << "the review ended before the kill";
  auto pids = read_fake_claude_pids(claude_dir());
  ASSERT_EQ(pids.size(), 1u);
  const pid_t orphan = std::stoi(pids[0]);

  ServeProcess restarted({"--port", "0"}, server_log());
  ASSERT_TRUE(restarted.started()) << read_file(server_log());
  // The orphaned reviewer dies at its next write into the pipe nobody reads any more.
  EXPECT_TRUE(eventually([&] { return process_ended(orphan); }, 10s));
  // Taken once the orphan is gone and while the new server still runs; the comparison below then
  // shows that nothing was added or lost up to the stop.
  auto at_restart = stored_reviews();
  ExitStatus stopped = restarted.stop(SIGTERM);
  EXPECT_TRUE(stopped.success()) << stopped.describe();

  EXPECT_EQ(integrity_check(), "ok");
  auto reviews = stored_reviews();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].status, "failed");
  EXPECT_EQ(reviews[0].texts, at_restart[0].texts) << "the store changed after the restart";
  // Every message a client saw is stored, in the same order.
  size_t next = 0;
  // `next` moves forward only, so a text out of order runs it to the end and fails. Gaps are
  // allowed, since a message may be stored without reaching the client: with 0, 1, 2, 3 stored and
  // 1, 3 received, it stops at 1 and then at 3.
  for (const std::string& text : received) {
    while (next < reviews[0].texts.size() && reviews[0].texts[next] != text) ++next;
    ASSERT_LT(next, reviews[0].texts.size()) << "streamed but not stored: " << text;
  }
  EXPECT_NE(read_file(server_log()).find("was still in progress at start-up, marked failed"),
            std::string::npos);
  EXPECT_EQ(read_fake_claude_pids(claude_dir()).size(), 1u) << "the review was started again";
}

TEST_F(ServerFaults, TwentyReviewsEightAtATimeStoreAndDeliverEverythingAndLeaveNothingBehind) {
  constexpr int kReviews = 20;
  constexpr int kLines = 1000;
  const std::string big(1 << 20, 'x');
  auto content = [&](int i) {
    return i % 250 == 125 ? "big " + std::to_string(i) + " " + big : "line " + std::to_string(i);
  };
  std::string script_text;
  for (int i = 0; i < kLines; ++i) script_text += text_line(content(i)) + "\n";
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", script(repo_.local_path, script_text));
  list_prs(kReviews);
  // The add_repo command below sends just a path, so the GitHub name has to come from the origin
  // of a real clone.
  ASSERT_EQ(sh("git init -q '" + repo_.local_path + "' && git -C '" + repo_.local_path +
               "' remote add origin https://github.com/acme/tools.git"),
            0);

  // No repository yet: the first polling pass has nothing to do, so the server is at rest.
  ServeProcess server({"--port", "0"}, server_log());
  ASSERT_TRUE(server.started()) << read_file(server_log());
  SseClient client(server);
  ASSERT_EQ(client.status(), 200);
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(server_log()).find("Polling for review requests") != std::string::npos;
      },
      10s));
  // Measured with the event client already connected, so its socket is part of the baseline and
  // does not look like a leak later.
  const size_t fds_before = open_fd_count(server.pid());
  const size_t rss_before = resident_kib(server.pid());

  // As many reviews at once as the setting allows; adding the repository runs a pass over it
  // at once, which queues all twenty.
  HttpReply cap = call_command(server, "set_setting", R"({"key":"reviews_at_once","value":8})");
  // The setting has to be in place before the next command, which starts the reviews.
  ASSERT_EQ(cap.status, 200) << cap.body;
  HttpReply added = call_command(server, "add_repo", Json{{"path", repo_.local_path}}.dump());
  ASSERT_EQ(added.status, 200) << added.body;
  ASSERT_TRUE(client.wait_for("review-done", kReviews, 180s))
      << client.count("review-stream") << " events; " << read_file(server_log()).substr(0, 4000);
  // One sample right after the last review, not a running maximum. It is printed and not checked.
  size_t rss_peak = resident_kib(server.pid());

  auto reviews = stored_reviews();
  ASSERT_EQ(reviews.size(), static_cast<size_t>(kReviews));
  auto delivered = streamed(client);
  for (const StoredReview& review : reviews) {
    SCOPED_TRACE("review " + std::to_string(review.id));
    EXPECT_EQ(review.status, "completed");
    ASSERT_EQ(review.texts.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(review.texts[i], content(i)) << "line " << i;
    // Compared inside EXPECT_TRUE so that a mismatch prints a count instead of megabytes of text.
    // A review the client never saw gives an empty list here and fails.
    EXPECT_TRUE(delivered[review.id] == review.texts)
        << delivered[review.id].size() << " delivered";
  }

  // Retried because a review can be reported done shortly before its process is reaped.
  EXPECT_TRUE(eventually([&] { return children_of(server.pid()).empty(); }, 10s))
      << children_of(server.pid()).size() << " children left, "
      << zombie_children_of(server.pid()).size() << " of them zombies";
  // Nothing left open by the reviews. (The count before may still hold a descriptor of the
  // start-up's own work, closed since; fewer now is no leak.)
  EXPECT_TRUE(eventually([&] { return open_fd_count(server.pid()) <= fds_before; }, 10s))
      << open_fd_count(server.pid()) << " descriptors open, " << fds_before << " before";
  // All figures are in KiB, so the allowance of 48 * 1024 is 48 MiB. It is not zero because an
  // allocator may keep freed memory for reuse.
  const size_t rss_after = resident_kib(server.pid());
  std::printf("resident memory: %zu KiB before, %zu KiB at the end of the reviews, %zu KiB after\n",
              rss_before, rss_peak, rss_after);
  // About 100 MB passed through the server; what stays must be far less than that.
  EXPECT_LT(rss_after, rss_before + 48 * 1024);

  ExitStatus stopped = server.stop(SIGTERM);
  EXPECT_TRUE(stopped.success()) << stopped.describe();
}

// First sends requests that must be refused, then fills the event streams with clients that never
// read, and lets a review produce more than they can hold. A client that does read must still get
// everything.
TEST_F(ServerFaults, AbusiveClientsAreRefusedOrDroppedWithoutHurtingOthers) {
  // The reviewer waits for this file, so no message is sent until the stalled clients are all
  // connected.
  const std::string go = dir_.file("go");
  const std::string chunk(256 * 1024, 'y');
  std::string script_text = "@wait-for-file " + go + "\n";
  constexpr int kLines = 100;  // 25 MiB: more than a stalled client's socket and queue hold
  for (int i = 0; i < kLines; ++i) script_text += text_line(std::to_string(i) + " " + chunk) + "\n";
  ScopedEnv script_env("FAKE_CLAUDE_SCRIPT", script(repo_.local_path, script_text));
  add_server_repo();
  list_prs(1, 7);

  ServeProcess server({"--port", "0"}, server_log());
  ASSERT_TRUE(server.started()) << read_file(server_log());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string bearer = "Authorization: Bearer " + server.token() + "\r\n";
  // `headers` must end with a line break of its own, as the next header follows directly.
  // "Connection: close" makes the server end the connection after its reply.
  auto post = [&](const std::string& headers, const std::string& body) {
    return "POST /api/commands/list_repos HTTP/1.1\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Balanced brackets, so the syntax is valid and the 400 has to come from the depth. At 800,000
  // bytes it stays below 1 MiB, as does the unclosed case at 1,048,575; the 2 MiB body is the one
  // that gets 413.
  const std::string deep_closed = std::string(400'000, '[') + std::string(400'000, ']');
  const std::vector<Case> cases = {
      {"no token", post(host, "{}"), 401},
      {"wrong token", post(host + "Authorization: Bearer " + std::string(64, '0') + "\r\n", "{}"),
       401},
      {"token of another length", post(host + "Authorization: Bearer x\r\n", "{}"), 401},
      {"wrong cookie",
       post(host + "Cookie: ovelo_session_" + std::to_string(server.port()) + "=abc\r\n", "{}"),
       401},
      {"token in the query only",
       "POST /api/commands/list_repos?token=" + server.token() + " HTTP/1.1\r\n" + host +
           "Content-Length: 0\r\nConnection: close\r\n\r\n",
       401},
      {"bad Host",
       post("Host: evil.example:" + std::to_string(server.port()) + "\r\n" + bearer, "{}"), 421},
      {"no Host", post(bearer, "{}"), 421},
      {"foreign Origin", post(host + bearer + "Origin: http://evil.example\r\n", "{}"), 403},
      {"events without token", "GET /api/events HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       401},
      {"oversized body", post(host + bearer, std::string(2 << 20, ' ')), 413},
      {"deep nesting, unclosed", post(host + bearer, std::string((1 << 20) - 1, '[')), 400},
      {"deep nesting, closed", post(host + bearer, deep_closed), 400},
      {"allowed", post(host + bearer, "{}"), 200},
  };
  // The last case is the control: the same Host and token headers with nothing wrong are accepted,
  // so the refusals come from what the other cases change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = http_exchange(server.port(), c.request);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
  }

  // One client that reads, then clients that never read until every stream slot is taken.
  SseClient reader(server);
  // The reader connects before the loop below, which would otherwise leave it no slot.
  ASSERT_EQ(reader.status(), 200);
  std::vector<int> stalled;
  for (;;) {
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    const std::string request = events_request(server);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // A refused stream is answered at once; an accepted one first says ": connected".
    char head[512];
    // Waiting for the first bytes settles whether this stream was accepted before the next one is
    // tried.
    ssize_t n = ::recv(fd, head, sizeof head, 0);
    ASSERT_GT(n, 0);
    if (std::string(head, static_cast<size_t>(n)).find(" 503 ") != std::string::npos) {
      ::close(fd);
      break;
    }
    stalled.push_back(fd);
    ASSERT_LT(stalled.size(), 100u) << "event streams are not limited";
  }
  EXPECT_GE(stalled.size(), 8u);

  // Releases the reviewer, now that all slots are taken.
  write_file(go, "");
  // Commands are answered while the stalled clients hold their streams.
  HttpReply during = call_command(server, "list_repos", "{}");
  EXPECT_EQ(during.status, 200);

  ASSERT_TRUE(reader.wait_for("review-done", 1, 120s)) << reader.count("review-stream");
  auto delivered = streamed(reader);
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_EQ(delivered.begin()->second.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i)
    ASSERT_EQ(delivered.begin()->second[i], std::to_string(i) + " " + chunk);

  // Each stalled client is dropped: its stream ends (after what its socket buffered).
  size_t dropped = 0;
  // Drains what the socket had buffered until recv returns 0, the orderly end of the stream. The
  // 30 s limit applies to each recv; a timeout or a reset returns -1, is not counted as dropped
  // and fails the check below.
  for (int fd : stalled) {
    struct timeval wait_limit = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait_limit, sizeof wait_limit);
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    if (n == 0) ++dropped;
    ::close(fd);
  }
  EXPECT_EQ(dropped, stalled.size());

  // Their slots are free again, and the review is stored whole.
  SseClient later(server);
  EXPECT_EQ(later.status(), 200);
  auto reviews = stored_reviews();
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0].status, "completed");
  EXPECT_EQ(reviews[0].texts.size(), static_cast<size_t>(kLines));
  // The reader kept its stream throughout: dropping the stalled clients did not touch it.
  EXPECT_FALSE(reader.closed());

  ExitStatus stopped = server.stop(SIGTERM);
  EXPECT_TRUE(stopped.success()) << stopped.describe();
}

}  // namespace
}  // namespace ovelo::testing
