// Browser mode: the real `ovelo --serve` binary, spoken to over loopback HTTP.
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <atomic>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "base/config.h"
#include "server/access.h"
#include "server/event_hub.h"
#include "support/fixtures.h"
#include "support/serve_process.h"

namespace ovelo::testing {
namespace {

// Replaces "{port}" and "{token}" in a header value.
std::string fill(std::string text, const ServeProcess& server) {
  // The first pair spells out its type so that the element type of the braced list can be deduced;
  // the second can then be written with bare braces.
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{port}", std::to_string(server.port())},
        {"{token}", server.token()}}) {
    // The search starts again at the front after each replacement, so a placeholder that occurs
    // several times is filled each time. It ends because neither value contains its own
    // placeholder. With port 8080, "ovelo_session_{port}={token}" becomes
    // "ovelo_session_8080={token}" in the first pass and gets its token in the second.
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

// Gives each test a home directory of its own, with the data of the fake tools inside it, and at
// most one server. Files and environment variables that the server is to see must be in place
// before start(), since a process gets its environment when it is spawned.
class ServerTest : public ::testing::Test {
 protected:
  // The initializers follow the declaration order of the members: dir_ has to exist before its
  // paths are put into the environment. FAKE_CLAUDE_SCRIPT gets no value here; a test that needs a
  // transcript sets its own.
  ServerTest()
      : home_("HOME", dir_.path()),
        gh_env_("FAKE_GH_DIR", dir_.file("gh")),
        claude_env_("FAKE_CLAUDE_DIR", dir_.file("claude")),
        script_env_("FAKE_CLAUDE_SCRIPT", std::nullopt) {
    std::filesystem::create_directories(dir_.file("gh/list"));
    std::filesystem::create_directories(dir_.file("claude"));
  }

  // Kept out of the constructor so that a test can first write files, set variables or run the
  // binary in other ways.
  void start() { server_ = std::make_unique<ServeProcess>(); }
  // A test that starts a server also checks here that it ends cleanly on SIGTERM. The null check
  // covers tests that have already stopped the server and reset the pointer.
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->stop(SIGTERM).success());
    }
  }

  // Declared first, so it is destroyed last: the directory outlives the environment that points
  // into it and the server that works in it.
  TempDir dir_;
  ScopedEnv home_;
  FakeTools tools_;
  ScopedEnv gh_env_;
  ScopedEnv claude_env_;
  ScopedEnv script_env_;
  // Declared last, so it is destroyed first, while the directory and the environment are still
  // there, even when a failed assertion ends a test early.
  std::unique_ptr<ServeProcess> server_;
};

TEST_F(ServerTest, PrintsOneAddressLineAndNeverLogsTheToken) {
  start();
  EXPECT_GE(server_->token().size(), 32u);  // at least 128 bits in hex
  // The token is used in a request before the log is searched, so a server that logged its
  // requests with their credentials would be caught too.
  EXPECT_EQ(server_->command("list_repos"), Json::array());
  // An open event stream does not keep the server from ending cleanly.
  EventStream events(*server_);
  // The signal must arrive while the stream is really open; without this wait the server could end
  // before the stream had connected.
  ASSERT_TRUE(events.wait_connected());
  EXPECT_TRUE(server_->stop(SIGINT).success());
  EXPECT_EQ(server_->later_output(), "");
  // Read after the server has ended, so that lines written during shutdown are searched as well.
  const std::string log = read_file(dir_.file(".ovelo/ovelo.log"));
  // Finding this line proves that the right log was read; otherwise the search for the token below
  // would also pass on an empty text.
  EXPECT_NE(log.find("Serving the interface on http://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(log.find(server_->token()), std::string::npos);
  // The server has already been stopped with SIGINT, so TearDown must find nothing left to stop.
  server_.reset();
}

TEST_F(ServerTest, AccessRules) {
  start();
  // Header values and the path are templates: they may hold {port} and {token}, which are known
  // only once the server runs. `what` labels the failure message.
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    httplib::Headers headers;
    int status;
  };
  // The cases keep pointers into this string, so it must stay alive and unchanged as long as they
  // are used.
  const std::string command = "/api/commands/list_repos";
  // The cases that expect 403 or 406 carry the right token, as do the API cases that expect 421,
  // so the refusal can only come from the Host, the Origin or the kind of request. In "cookie of
  // another port" the token is right too, but the cookie's name ends in 1 instead of this server's
  // port, which makes it a 401.
  const std::vector<Case> cases = {
      {"no token", "POST", command.c_str(), {}, 401},
      {"wrong bearer", "POST", command.c_str(), {{"Authorization", "Bearer 0123abcd"}}, 401},
      {"bearer", "POST", command.c_str(), {{"Authorization", "Bearer {token}"}}, 200},
      {"cookie only",
       "POST",
       command.c_str(),
       {{"Cookie", "a=b; ovelo_session_{port}={token}"}},
       200},
      {"wrong cookie", "POST", command.c_str(), {{"Cookie", "ovelo_session_{port}=0123"}}, 401},
      {"cookie of another port",
       "POST",
       command.c_str(),
       {{"Cookie", "ovelo_session_1={token}"}},
       401},
      {"token as query on the api", "POST", "/api/commands/list_repos?token={token}", {}, 401},
      {"bad Host",
       "POST",
       command.c_str(),
       {{"Host", "evil.example:{port}"}, {"Authorization", "Bearer {token}"}},
       421},
      {"Host of another port",
       "POST",
       command.c_str(),
       {{"Host", "127.0.0.1:1"}, {"Authorization", "Bearer {token}"}},
       421},
      {"bad Host on the page", "GET", "/", {{"Host", "evil.example:{port}"}}, 421},
      {"localhost Host",
       "POST",
       command.c_str(),
       {{"Host", "localhost:{port}"}, {"Authorization", "Bearer {token}"}},
       200},
      {"foreign Origin",
       "POST",
       command.c_str(),
       {{"Origin", "http://evil.example"}, {"Authorization", "Bearer {token}"}},
       403},
      {"null Origin",
       "POST",
       command.c_str(),
       {{"Origin", "null"}, {"Authorization", "Bearer {token}"}},
       403},
      {"own Origin",
       "POST",
       command.c_str(),
       {{"Origin", "http://127.0.0.1:{port}"}, {"Authorization", "Bearer {token}"}},
       200},
      {"events without token", "GET", "/api/events", {}, 401},
      // An answer's image pointing at the stream must not hold a stream open.
      {"events loaded as an image",
       "GET",
       "/api/events?1",
       {{"Authorization", "Bearer {token}"},
        {"Accept", "image/avif,image/webp,*/*"},
        {"Sec-Fetch-Dest", "image"}},
       406},
      {"events asked for by a frame",
       "GET",
       "/api/events",
       {{"Authorization", "Bearer {token}"},
        {"Accept", "text/event-stream"},
        {"Sec-Fetch-Dest", "iframe"}},
       406},
      {"events without Accept", "GET", "/api/events", {{"Authorization", "Bearer {token}"}}, 406},
      {"the page needs no token", "GET", "/", {}, 200},
  };
  auto client = server_->client();
  for (const auto& c : cases) {
    httplib::Headers headers;
    // A Host given by a case takes the place of the one httplib would otherwise add by itself,
    // which is what lets the 421 cases reach the server.
    for (const auto& [name, value] : c.headers) headers.emplace(name, fill(value, *server_));
    const std::string path = fill(c.path, *server_);
    auto res = std::string(c.method) == "GET"
                   ? client->Get(path.c_str(), headers)
                   : client->Post(path.c_str(), headers, "{}", "application/json");
    // An empty result means that no answer came at all; the lines below dereference it, so the
    // test has to stop here.
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    // These header checks run for refused requests as well as for accepted ones: an error answer
    // needs the same protection as the page.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << c.what;
  }
}

TEST_F(ServerTest, TokenAddressSetsTheSessionCookieAndRedirects) {
  start();
  auto client = server_->client();
  // A wrong token in the address is refused, although the page without any token is served with
  // 200. No cookie may be set, or the browser would hold a session that was never granted.
  auto wrong = client->Get("/?token=0000");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  auto res = client->Get(("/?token=" + server_->token()).c_str());
  ASSERT_TRUE(res);
  // 303 makes the browser fetch the new location with GET. That location is a plain "/", so the
  // token does not stay in the address of the page.
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;

  // The browser sends the cookie back: name=value, the part before the attributes.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  // The cookie is the only credential in this request, so the 200 shows that the value just handed
  // out opens the API without a bearer header.
  auto listed =
      client->Post("/api/commands/list_repos", {{"Cookie", pair}}, "{}", "application/json");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_EQ(listed->body, "[]");
}

TEST_F(ServerTest, CommandAnswers) {
  start();
  // `answer` is compared as parsed JSON, so the spacing of the body does not matter. Errors are
  // answered with a JSON string, and a command without a result with null.
  struct Case {
    const char* command;
    std::string body;
    int status;
    Json answer;
  };
  // The status tells a malformed request from a missing target: a prId of 3.5 is not an integer
  // and gives 400, while 1 is well formed but names no pull request in the empty store and gives
  // 404. An unknown command is also 404.
  const std::vector<Case> cases = {
      {"list_repos", "{}", 200, Json::array()},
      {"list_repos", "", 200, Json::array()},  // no body: no arguments
      {"set_titlebar_color", R"({"r":17,"g":17,"b":17})", 200, nullptr},
      {"trigger_review", R"({"prId":3.5})", 400,
       "invalid args `prId` for command `trigger_review`: expected an integer"},
      {"trigger_review", R"({"prId":1})", 404, "PR not found"},
      {"trigger_review", "{\"prId\":", 400,
       "invalid args for command `trigger_review`: the body is not JSON"},
      {"no_such_command", "{}", 404, "unknown command `no_such_command`"},
      {"get_settings", "{}", 200,
       Json::parse(
           R"({"reviewer_access":"read-only","reviews_at_once":2,"start_at_login":false,)"
           R"("notifications":true,"keep_reviews_days":180,"daily_limit_usd":null,)"
           R"("review_limit_usd":null})")},
      {"set_setting", R"({"key":"foo","value":1})", 400, "Unknown setting `foo`"},
      {"set_setting", R"({"key":"reviewer_access","value":"everything"})", 400,
       "Invalid value for `reviewer_access`: expected \"read-only\", \"build-and-test\" or \"full\""},
  };
  for (const auto& c : cases) {
    auto res = server_->post_command(c.command, c.body);
    ASSERT_TRUE(res) << c.command;
    EXPECT_EQ(res->status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.command;
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which
    // equals no expected answer; the case fails with its message instead of throwing out of the
    // test.
    EXPECT_EQ(Json::parse(res->body, nullptr, false), c.answer) << c.command << " " << c.body;
  }

  // Answers are sent as they are, even to a client that accepts compressed ones: compressing
  // a long review's messages costs far more than sending them over the loopback.
  auto client = server_->client();
  // Without this httplib could unpack a compressed body on its own, and the comparison of the body
  // would no longer show what was sent.
  client->set_decompress(false);
  client->set_bearer_token_auth(server_->token().c_str());
  auto plain = client->Post("/api/commands/list_repos", {{"Accept-Encoding", "gzip, deflate, br"}},
                            "{}", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->body, "[]");

  // 2u << 20 is 2,097,152 spaces. The answer has to be about the size, 413, and not a 400 about
  // what the body holds.
  auto huge = server_->post_command("add_repo", std::string(2u << 20, ' '));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
}

TEST_F(ServerTest, ServesTheEmbeddedPageFromMemory) {
  start();
  // The same asset table is linked into the test, so the server's answers can be compared with it
  // byte for byte.
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  auto client = server_->client();
  client->set_decompress(false);

  // Only the gzip form is taken from the table, so a client that refuses compression has to get
  // the inflated text, without a Content-Encoding.
  auto plain = client->Get("/", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->body, inflate_asset(*index));
  EXPECT_NE(plain->body.find("<html"), std::string::npos);
  EXPECT_EQ(plain->get_header_value("Content-Security-Policy"), content_security_policy());

  // "/index.html" is the same page as "/". Here the stored gzip bytes have to arrive unchanged,
  // not packed a second time.
  auto packed = client->Get("/index.html", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->status, 200);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
  // The length is passed explicitly because compressed data can contain zero bytes, which would
  // end a C string early.
  EXPECT_EQ(packed->body,
            std::string(reinterpret_cast<const char*>(index->gzip_data), index->gzip_size));

  // An unknown path has to be a 404, not the page in its place.
  auto missing = client->Get("/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(ServerTest, EventsReachEveryConnectedClientWithTheirExactPayloads) {
  // A real clone of acme/widgets whose review-requested pull request the fake gh lists, and
  // a reviewer transcript with one answer.
  const std::string clone = dir_.file("widgets");
  // The origin address is what ties this folder to acme/widgets, and so to the list file written
  // below.
  ASSERT_EQ(sh("git init -q '" + clone + "' && git -C '" + clone +
               "' remote add origin https://github.com/acme/widgets.git"),
            0);
  write_file(dir_.file("gh/list/acme__widgets.json"),
             R"([{"number":7,"title":"Add widgets","url":"https://github.com/acme/widgets/pull/7",)"
             R"("author":{"login":"octocat"},"headRefOid":"abc123"}])");
  write_file(dir_.file("script.jsonl"),
             "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"sess-1\"}\n"
             "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":"
             "\"Looks \\\"fine\\\".\\nShip it.\"}]}}\n"
             "{\"type\":\"result\",\"session_id\":\"sess-1\"}\n");
  // Set before start() so that the server inherits it. It hides the fixture's empty setting until
  // the end of the test body.
  ScopedEnv script("FAKE_CLAUDE_SCRIPT", dir_.file("script.jsonl"));
  start();

  EventStream first(*server_);
  EventStream second(*server_);
  // Both streams must be connected before the command that sets off the review; a stream that
  // joined later could miss the first events.
  ASSERT_TRUE(first.wait_connected());
  ASSERT_TRUE(second.wait_connected());

  // This one command sets off the whole chain: the repository is added, its pull request is found
  // in the fake list and the review runs.
  server_->command("add_repo", {{"path", clone}});
  // "review-done" is the last of the expected events, so once it has arrived the earlier ones are
  // in the stream's list as well.
  ASSERT_TRUE(first.wait_for("review-done", 1));
  ASSERT_TRUE(second.wait_for("review-done", 1));

  // The payloads are compared as text, so the order of the keys and the escaping count too. The
  // data of "review-done" is left empty here because it holds a session id the test cannot
  // predict; its fields are checked one by one in the loop.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"review-stream",
       R"({"review_id":1,"id":1,"msg_type":"text","content":"Looks \"fine\".\nShip it."})"},
      {"review-ended",
       R"({"review_id":1,"pr_id":1,"pr_number":7,"status":"completed","high":0,"medium":0,)"
       R"("low":0,"title":"Review of #7 ready","body":"Add widgets\nNo findings","notify":true})"},
      {"review-done", ""},
  };
  for (EventStream* stream : {&first, &second}) {
    // The sidebar's "pull-requests-changed" come between them; the review's own events in order.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& event : stream->events()) {
      // How many of these arrive, and when, is not fixed, so they are checked and then kept out of
      // the ordered comparison.
      if (event.name == "pull-requests-changed") {
        EXPECT_EQ(event.data, "{}");
        continue;
      }
      got.emplace_back(event.name, event.name == "review-done" ? "" : event.data);
      if (event.name == "review-done") {
        const Json done = Json::parse(event.data);
        EXPECT_EQ(done["review_id"], 1);
        EXPECT_EQ(done["followup"], false);
        EXPECT_EQ(done["review"]["status"], "completed");
        ASSERT_TRUE(done["review"]["session_id"].is_string()) << event.data;
        // The transcript's own id, "sess-1", has 6 characters, so a length of 36 shows that the
        // stored id does not come from the transcript.
        EXPECT_EQ(done["review"]["session_id"].get<std::string>().size(), 36u);
      }
    }
    // Comparing whole lists also catches an event that is repeated, missing or out of order.
    EXPECT_EQ(got, expected);
  }
}

TEST_F(ServerTest, CommandLineOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // expected in stdout or stderr
  };
  // Usage errors end with status 2, and --version and --help with 0. 70000 is above 65535, the
  // highest port; "-1" is read as the value of --port and not as another option; "8x" shows that
  // digits followed by other characters are refused as a whole.
  const std::vector<Case> cases = {
      {{"--version"}, 0, std::string("Ovelo ") + config::kVersion},
      {{"--serve", "--port", "70000"}, 2, "invalid port `70000`"},
      {{"--serve", "--port", "-1"}, 2, "invalid port `-1`"},
      {{"--serve", "--port=8x"}, 2, "invalid port `8x`"},
      {{"--serve", "--port"}, 2, "--port needs a value"},
      {{"--port", "8080"}, 2, "--port is only used with --serve"},
      {{"--bogus"}, 2, "unknown option `--bogus`"},
      {{"--help"}, 0, "  --open URL      show the pull request at URL"},
      {{"--open", "https://github.com/acme/tools/pull/1?x"},
       2,
       "ovelo: Not the address of a pull request on GitHub: "
       "https://github.com/acme/tools/pull/1?x"},
      {{"--serve", "--hidden"}, 2, "--open and --hidden are only used with the desktop window"},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = OVELO_BINARY;
    options.args = c.args;
    options.stdin_mode = Stdio::Null;
    auto output = run_to_end(options);
    ASSERT_TRUE(output);
    // Tells a normal exit from an end by a signal, for which an exit code would mean nothing.
    EXPECT_TRUE(output->status.exited);
    EXPECT_EQ(output->status.code, c.status) << c.args[0];
    // The two outputs are searched as one text, so a case does not have to say which stream its
    // message goes to.
    EXPECT_NE((output->stdout_text + output->stderr_text).find(c.output), std::string::npos)
        << output->stdout_text << output->stderr_text;
  }
  // None of them created the store.
  EXPECT_FALSE(std::filesystem::exists(dir_.file(".ovelo/data.db")));

  // A second instance on the same data folder is refused before it touches anything; one of
  // another data folder on a port in use is reported. The running server is not disturbed.
  start();
  struct Second {
    const char* name;
    std::optional<std::string> home;  // the second instance's HOME; the same one when absent
    std::string error;
  };
  // A separate home gets the second instance past the check of the data folder, so that it reaches
  // the port.
  TempDir other_home;
  const std::string port = std::to_string(server_->port());
  const std::vector<Second> seconds = {
      {"same data folder", std::nullopt,
       "Ovelo is already running (pid " + std::to_string(server_->pid()) + ")"},
      {"port in use", other_home.path(), "Failed to listen on 127.0.0.1:" + port},
  };
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop: HOME is changed for this child only and put back before the
    // next round. When it stays empty, the child inherits the fixture's HOME.
    std::optional<ScopedEnv> home;
    if (c.home) home.emplace("HOME", *c.home);
    SpawnOptions second;
    second.program = OVELO_BINARY;
    // Both cases ask for the port that is in use. That the first one still reports the running
    // instance shows that the data folder is checked before the port.
    second.args = {"--serve", "--port", port};
    second.stdin_mode = Stdio::Null;
    auto output = run_to_end(second);
    ASSERT_TRUE(output);
    // A start that fails gives 1, unlike the 2 for a wrong command line.
    EXPECT_EQ(output->status.code, 1);
    EXPECT_NE(output->stderr_text.find(c.error), std::string::npos) << output->stderr_text;
  }
  // The first server still answers after both attempts.
  EXPECT_EQ(server_->command("list_repos"), Json::array());
}

// Connections arriving together cannot pass the cap: counting and subscribing are one step.
TEST(EventHubTest, NoMoreSubscribersThanTheCapEvenAllAtOnce) {
  EventHub hub;
  std::atomic<int> admitted{0};
  // Each thread writes only the element of its own index, so the vector needs no lock. 64 threads
  // compete for 24 places, which leaves 40 elements null.
  std::vector<std::shared_ptr<EventSubscriber>> kept(64);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kept.size(); ++i)
    threads.emplace_back([&, i] {
      // The cap is passed with the call, and a full hub answers with null instead of waiting for a
      // place.
      kept[i] = hub.subscribe(24);
      if (kept[i]) ++admitted;
    });
  // The joins come before the checks: only then have all the threads finished writing to `kept`
  // and `admitted`.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 24);
  EXPECT_EQ(hub.subscriber_count(), 24u);
  // A slot that frees is taken again.
  auto first = std::find_if(kept.begin(), kept.end(), [](const auto& s) { return s != nullptr; });
  hub.unsubscribe(*first);
  // The returned pointer is dropped at once, yet the next call is refused: a place is given back
  // by unsubscribe(), not by the caller letting go of its pointer.
  EXPECT_NE(hub.subscribe(24), nullptr);
  EXPECT_EQ(hub.subscribe(24), nullptr);
}

TEST(EventHubTest, ASlowClientIsDroppedWithoutHoldingUpTheOthers) {
  // The first limit lets 4 frames wait per client, so a client that reads nothing is full after
  // the loop below.
  EventHub hub(QueueLimits{4, 1u << 20});
  auto slow = hub.subscribe();
  auto reader = hub.subscribe();
  std::string frames;
  // The reader empties its queue after each broadcast and never holds more than one frame, while
  // the slow client's queue grows from 1 to 4. broadcast() returns 2 each time, because the fourth
  // frame still fits.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(hub.broadcast(sse_frame("review-done", {{"review_id", i}})), 2u);
    ASSERT_EQ(reader->next(std::chrono::milliseconds(0), frames), EventSubscriber::Wait::Frames);
  }
  // Only the frame of the last round, with id 3, is in the string: next() replaces its content and
  // does not append to it.
  EXPECT_EQ(frames, "event: review-done\ndata: {\"review_id\":3}\n\n");
  // The fifth frame overflows the slow client's queue: it is dropped, the reader is not.
  EXPECT_EQ(hub.broadcast(sse_frame("review-done", {{"review_id", 4}})), 1u);
  // The dropped client is told Closed at once, even though it has not read its four waiting
  // frames.
  EXPECT_EQ(slow->next(std::chrono::milliseconds(0), frames), EventSubscriber::Wait::Closed);
  EXPECT_EQ(reader->next(std::chrono::milliseconds(0), frames), EventSubscriber::Wait::Frames);
  EXPECT_EQ(hub.subscriber_count(), 1u);

  hub.close_all();
  // The long timeout must not be used up: a closed hub ends the wait at once, so a stream does not
  // delay shutdown.
  EXPECT_EQ(reader->next(std::chrono::seconds(30), frames), EventSubscriber::Wait::Closed);
  // Subscribing to a closed hub still gives a subscriber and not null, but one that is already
  // closed.
  EXPECT_EQ(hub.subscribe()->next(std::chrono::seconds(30), frames), EventSubscriber::Wait::Closed);
}

TEST(AccessTest, HeaderParsing) {
  // The space before the semicolon is not part of the value, so "tok " is returned as "tok".
  EXPECT_EQ(cookie_value("a=1; ovelo_session_80=tok ;b=2", "ovelo_session_80"), "tok");
  // The name has to match as a whole; a longer name that merely ends in it does not count.
  EXPECT_EQ(cookie_value("xovelo_session_80=tok", "ovelo_session_80"), std::nullopt);
  // The scheme is matched without regard to case, as HTTP defines it.
  EXPECT_EQ(bearer_token("bearer abc"), "abc");
  EXPECT_EQ(bearer_token("Basic abc"), std::nullopt);
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // A shared beginning is not enough: "abc" and "abcd" differ in length and so are unequal.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  struct Gzip {
    const char* header;
    bool accepted;
  };
  // A weight of 0 means refused, and an explicit entry for gzip outweighs the wildcard: "*" alone
  // accepts gzip, "*, gzip;q=0" does not. An empty header names no encoding and counts as not
  // accepting it.
  for (const auto& c : std::vector<Gzip>{{"gzip", true},
                                         {"deflate, gzip;q=0.5", true},
                                         {"gzip;q=0", false},
                                         {"*", true},
                                         {"*, gzip;q=0", false},
                                         {"identity", false},
                                         {"", false}})
    EXPECT_EQ(accepts_gzip(c.header), c.accepted) << c.header;
}

}  // namespace
}  // namespace ovelo::testing
