// The desktop shell, end to end: the real binary under Xvfb with a temp HOME and the fakes,
// driven through its test hook (OVELO_DESKTOP_TEST_SCRIPT).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/json.h"
#include "db/database.h"
#include "support/github_double.h"
#include "support/review_states.h"
#include "support/fixtures.h"

namespace ovelo {
namespace {

using testing::FakeTools;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

struct ShellRun {
  int exit_status = -1;  // -1: did not exit normally (or timed out)
  std::string output;
  // "OVELO_TEST <step> <result>" lines, in order.
  std::vector<std::pair<std::string, std::string>> steps;

  std::string result(const std::string& step, size_t nth = 0) const {
    for (const auto& [name, result] : steps) {
      if (name == step && nth-- == 0) return result;
    }
    return "";
  }
  Json json(const std::string& step, size_t nth = 0) const {
    return Json::parse(result(step, nth), nullptr, false);
  }
};

bool have_program(const std::string& name) {
  return testing::sh("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool binary_has_desktop() {
  return testing::sh(std::string("'") + OVELO_BINARY + "' --has-desktop >/dev/null 2>&1") == 0;
}

// Runs `program` (default: the application) under xvfb-run with the given steps and collects
// its standard output. With `session_bus`, inside a session bus of its own (dbus-run-session).
// The whole process group (Xvfb, the web processes, the bus) is ended when it is done.
ShellRun run_shell(const std::string& steps_file,
                   const std::vector<std::string>& program = {OVELO_BINARY},
                   bool session_bus = false) {
  ShellRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  // Runs of parallel tests start their search for a free display at different numbers, so
  // that two of them do not race for the same one.
  const std::string first_display = std::to_string(100 + getpid() % 800);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    std::vector<const char*> argv;
    if (session_bus) argv = {"dbus-run-session", "--"};
    for (const char* word :
         {"xvfb-run", "-a", "-n", first_display.c_str(), "-s", "-screen 0 1280x800x24"})
      argv.push_back(word);
    for (const std::string& word : program) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    setenv("OVELO_DESKTOP_TEST_SCRIPT", steps_file.c_str(), 1);
    execvp(argv[0], const_cast<char**>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  setpgid(pid, pid);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  char buffer[4096];
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{out[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timed_out) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  kill(-pid, SIGKILL);  // anything of the run still alive
  if (!timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);

  size_t start = 0;
  while (start < run.output.size()) {
    size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    const std::string line = run.output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("OVELO_TEST ", 0) != 0) continue;
    const std::string rest = line.substr(11);
    const size_t space = rest.find(' ');
    run.steps.emplace_back(rest.substr(0, space),
                           space == std::string::npos ? "" : rest.substr(space + 1));
  }
  return run;
}

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    if (!binary_has_desktop()) GTEST_SKIP() << "this build has no desktop shell";
    std::filesystem::create_directories(home_.file("runtime"));
    std::filesystem::permissions(home_.file("runtime"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home_.file("gh/list"));
  }

  // Writes the steps file and the scripts it names; `scripts` maps a name to a script body.
  std::string write_steps(const std::string& steps,
                          const std::map<std::string, std::string>& scripts = {}) {
    for (const auto& [name, body] : scripts) write_file(home_.file(name), body);
    write_file(home_.file("steps"), steps);
    return home_.file("steps");
  }

  TempDir home_;
  FakeTools fakes_;
  ScopedEnv env_home_{"HOME", home_.path()};
  ScopedEnv env_runtime_{"XDG_RUNTIME_DIR", home_.file("runtime")};
  ScopedEnv env_data_{"XDG_DATA_HOME", home_.file("data")};
  ScopedEnv env_cache_{"XDG_CACHE_HOME", home_.file("cache")};
  ScopedEnv env_config_{"XDG_CONFIG_HOME", home_.file("config")};
  ScopedEnv env_gh_{"FAKE_GH_DIR", home_.file("gh")};
  ScopedEnv env_compositing_{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"};
  ScopedEnv env_gsettings_{"GSETTINGS_BACKEND", "memory"};
  ScopedEnv env_accessibility_{"NO_AT_BRIDGE", "1"};
  // No session bus: the tray falls back to an XEmbed icon and nothing starts a bus daemon.
  ScopedEnv env_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ovelo-test-bus"};
};

// Seven open pull requests of acme/tools, first stored a minute apart; GitHub cannot be listed
// for that repository (the fake gh fails), so the polling thread leaves them as they are.
// Returns their store ids, oldest first.
std::vector<int64_t> seed_store(const TempDir& home) {
  std::filesystem::create_directories(home.file(".ovelo"));
  std::vector<int64_t> ids;
  {
    auto db = Database::open(home.file(".ovelo/data.db"));
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
    if (!db.ok()) return ids;
    auto repo = (*db)->add_repo(home.path(), "acme/tools");
    EXPECT_TRUE(repo.ok());
    for (int number = 41; number <= 47; ++number) {
      const std::string n = std::to_string(number);
      auto pr = (*db)->upsert_pull_request(*repo, number, "Fix build " + n,
                                           "https://github.com/acme/tools/pull/" + n,
                                           std::string("octocat"));
      EXPECT_TRUE(pr.ok());
      if (pr.ok()) ids.push_back(pr->id);
    }
  }
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(home.file(".ovelo/data.db").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "UPDATE pull_requests SET created_at = "
                         "datetime('2025-03-01 10:00:00', '+' || id || ' minutes')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  write_file(home.file("gh/list/acme__tools.fail"), "HTTP 502: bad gateway\n");
  return ids;
}

TEST_F(DesktopShellTest, PageBridgeEventsTrayAndQuit) {
  const std::vector<int64_t> ids = seed_store(home_);
  ASSERT_EQ(ids.size(), 7u);
  const int64_t newest = ids.back();

  // Waits for the user interface to render, then exercises the bridge from the page.
  const std::string probe = R"JS(
    const until = async (test) => {
      for (let i = 0; i < 200 && !test(); i++) await new Promise(r => setTimeout(r, 50));
      return test();
    };
    const rejection = async (promise) => {
      try { await promise; return 'resolved'; } catch (error) { return error; }
    };
    const out = { href: location.href, bridge: typeof window.oveloDesktop };
    out.sidebar = await until(() => document.body.innerText.includes('acme/tools'));
    const prs = await window.oveloDesktop.invoke('list_pull_requests', {});
    out.prIds = prs.map(pr => pr.id);
    out.unknown = await rejection(window.oveloDesktop.invoke('no_such_command', {}));
    out.badArgument = await rejection(window.oveloDesktop.invoke('list_reviews_for_pr', { prId: 'x' }));
    out.openFile = await rejection(window.oveloDesktop.openUrl('file:///etc/passwd'));
    out.openScript = await rejection(window.oveloDesktop.openUrl('javascript:alert(1)'));
    window.seen = [];
    window.oveloDesktop.listen('navigate-to-pr', (payload) => window.seen.push(payload));
    await window.oveloDesktop.invoke('set_titlebar_color', { r: 249, g: 249, b: 249 });
    return out;
  )JS";
  const std::string wait_event = R"JS(
    for (let i = 0; i < 200 && window.seen.length === 0; i++) await new Promise(r => setTimeout(r, 50));
    await window.oveloDesktop.invoke('set_titlebar_color', { r: 17, g: 17, b: 17 });
    return window.seen;
  )JS";
  const std::string steps = write_steps(
      "js " + home_.file("probe.js") + "\nwindow\ntitlebar\nmenu\ntray pr-" +
          std::to_string(newest) + "\njs " + home_.file("wait_event.js") + "\ntitlebar\nsnapshot " +
          home_.file("page.png") + "\nscreenshot " + home_.file("window.png") + "\ntray quit\n",
      {{"probe.js", probe}, {"wait_event.js", wait_event}});

  const ShellRun run = run_shell(steps);
  ASSERT_EQ(run.exit_status, 0) << run.output;  // the tray's "Quit Ovelo" ends with status 0

  const Json probed = run.json("js", 0);
  ASSERT_TRUE(probed.is_object()) << run.output;
  EXPECT_EQ(probed["href"], "ovelo://localhost/index.html");
  EXPECT_EQ(probed["bridge"], "object");
  EXPECT_EQ(probed["sidebar"], true)
      << "the sidebar never listed acme/tools (was the UI built before the binary?)";
  EXPECT_EQ(probed["prIds"], Json(std::vector<int64_t>(ids.rbegin(), ids.rend())));
  EXPECT_TRUE(probed["unknown"].is_string());
  EXPECT_NE(probed["unknown"], "resolved");
  ASSERT_TRUE(probed["badArgument"].is_string());
  EXPECT_NE(probed["badArgument"].get<std::string>().find("prId"), std::string::npos);
  EXPECT_EQ(probed["openFile"], "Only http and https addresses can be opened");
  EXPECT_EQ(probed["openScript"], "Only http and https addresses can be opened");

  const Json window = run.json("window");
  EXPECT_EQ(window["title"], "Ovelo");
  EXPECT_EQ(window["width"], 1100);
  EXPECT_EQ(window["height"], 700);
  EXPECT_EQ(window["resizable"], true);
  EXPECT_EQ(window["visible"], true);
  // The desktop matches the window to its entry by these.
  EXPECT_EQ(window["application_id"], "dev.ovelo.Ovelo");
  EXPECT_EQ(window["wm_class"], Json({"dev.ovelo.Ovelo", "dev.ovelo.Ovelo"}));

  EXPECT_NE(run.json("titlebar", 0).get<std::string>().find("background: rgb(249, 249, 249)"),
            std::string::npos);
  EXPECT_NE(run.json("titlebar", 1).get<std::string>().find("background: rgb(17, 17, 17)"),
            std::string::npos);

  // The five newest pull requests, newest first, then a separator and the quit item.
  Json expected_menu = Json::array();
  for (int i = 6; i >= 2; --i) {
    expected_menu.push_back({{"id", "pr-" + std::to_string(ids[i])},
                             {"label", "acme/tools#" + std::to_string(41 + i) + " - Fix build " +
                                           std::to_string(41 + i)},
                             {"enabled", true}});
  }
  expected_menu.push_back({{"separator", true}});
  expected_menu.push_back({{"id", "open"}, {"label", "Open Ovelo"}, {"enabled", true}});
  expected_menu.push_back({{"id", "quit"}, {"label", "Quit Ovelo"}, {"enabled", true}});
  EXPECT_EQ(run.json("menu"), expected_menu);

  // The tray click reached the page as exactly one "navigate-to-pr" event.
  EXPECT_EQ(run.result("tray", 0), "pr-" + std::to_string(newest) + " ok");
  EXPECT_EQ(run.json("js", 1), Json::parse("[{\"pr_id\":" + std::to_string(newest) + "}]"));

  EXPECT_EQ(run.result("snapshot"), "ok");
  EXPECT_EQ(run.result("screenshot"), "ok");
  EXPECT_GT(std::filesystem::file_size(home_.file("page.png")), 2000u);
}

// What the page sends is checked before it is used: a malformed request is answered with an
// error, one that cannot be answered is dropped, and the shell goes on serving the page.
TEST_F(DesktopShellTest, MalformedBridgeMessagesAreAnsweredWithErrors) {
  // The page's own calls go through a postMessage that rewrites them on their way out.
  const std::string malformed = R"JS(
    const channel = window.webkit.messageHandlers.ovelo;
    const proto = Object.getPrototypeOf(channel);
    const original = proto.postMessage;
    const settle = (promise) => promise.then(() => 'resolved', (error) => error);
    const rewritten = (change, call) => {
      proto.postMessage = function (text) {
        const message = JSON.parse(text);
        change(message);
        return original.call(this, JSON.stringify(message));
      };
      try { return settle(call()); } finally { proto.postMessage = original; }
    };
    const invoke = () => window.oveloDesktop.invoke('list_repos', {});
    const out = {};
    out.kindNumber = await rewritten((m) => { m.kind = 5; }, invoke);
    out.kindMissing = await rewritten((m) => { delete m.kind; }, invoke);
    out.nameMissing = await rewritten((m) => { delete m.name; }, invoke);
    out.nameObject = await rewritten((m) => { m.name = { x: 1 }; }, invoke);
    out.argsList = await rewritten((m) => { m.args = [1]; }, invoke);
    out.urlNumber = await rewritten((m) => { m.url = 7; }, () => window.oveloDesktop.openUrl('https://x'));
    out.titleList = await rewritten((m) => { m.title = []; }, () => window.oveloDesktop.pickDirectory('t'));
    // Nobody can be answered for these; they must not end the shell.
    original.call(channel, JSON.stringify({ kind: 'invoke', id: 'x', name: 'list_repos' }));
    original.call(channel, 'not JSON');
    original.call(channel, '[1, 2]');
    original.call(channel, JSON.stringify({ kind: 'listening', id: 0, event: 5 }));
    original.call(channel, 12);
    out.after = await window.oveloDesktop.invoke('list_repos', {});
    return out;
  )JS";
  const std::string steps =
      write_steps("js " + home_.file("malformed.js") + "\ntray quit\n", {{"malformed.js", malformed}});
  const ShellRun run = run_shell(steps);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Json out = run.json("js");
  ASSERT_TRUE(out.is_object()) << run.output;
  EXPECT_EQ(out["kindNumber"], "Malformed request: `kind` must be a text");
  EXPECT_EQ(out["kindMissing"], "Malformed request: `kind` must be a text");
  EXPECT_EQ(out["nameMissing"], "Malformed request: `name` must be a text");
  EXPECT_EQ(out["nameObject"], "Malformed request: `name` must be a text");
  EXPECT_EQ(out["argsList"], "Malformed request: `args` must be an object");
  EXPECT_EQ(out["urlNumber"], "Malformed request: `url` must be a text");
  EXPECT_EQ(out["titleList"], "Malformed request: `title` must be a text");
  EXPECT_EQ(out["after"], Json::array());
}

TEST_F(DesktopShellTest, EmptyStoreOffersOpenAndQuit) {
  const std::string steps = write_steps("menu\ntray item-1\ntray quit\n");
  const ShellRun run = run_shell(steps);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Json menu = run.json("menu");
  ASSERT_TRUE(menu.is_array()) << run.output;
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0]["label"], "No recent PRs");
  EXPECT_EQ(menu[0]["enabled"], false);
  EXPECT_EQ(menu[1], Json({{"separator", true}}));
  EXPECT_EQ(menu[2], Json({{"id", "open"}, {"label", "Open Ovelo"}, {"enabled", true}}));
  EXPECT_EQ(menu[3], Json({{"id", "quit"}, {"label", "Quit Ovelo"}, {"enabled", true}}));
  // A disabled item cannot be chosen.
  EXPECT_EQ(run.result("tray", 0), "item-1 missing");
}

// One application per desktop session. Started hidden (as at login), the window stays hidden;
// later launches in the same session hand over to it through the session bus and exit 0: one
// with --hidden leaves it hidden, a plain one brings it forward, one with a pull request's
// address shows that pull request or says that it is not waiting for review. Browser mode
// still meets the data folder's lock.
TEST_F(DesktopShellTest, LaterLaunchesHandOverToTheRunningWindow) {
  if (!have_program("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed";
  const std::vector<int64_t> ids = seed_store(home_);
  ASSERT_EQ(ids.size(), 7u);
  const std::string listen = R"JS(
    window.seen = [];
    for (const name of ['navigate-to-pr', 'pr-not-listed'])
      window.oveloDesktop.listen(name, (payload) => window.seen.push([name, payload]));
    return true;
  )JS";
  const std::string settle = R"JS(
    const until = async (test) => {
      for (let i = 0; i < 200 && !test(); i++) await new Promise(r => setTimeout(r, 50));
      return test();
    };
    const toast = 'That pull request is not waiting for your review';
    await until(() => window.seen.length >= 2 && document.body.innerText.includes(toast)
                      && document.title.startsWith('Fix build 47'));
    return { seen: window.seen, toast: document.body.innerText.includes(toast),
             title: document.title };
  )JS";
  const std::string f = home_.path() + "/";
  const std::string steps = write_steps(
      "window\njs " + f + "listen.js\nmark " + f + "ready\nwait " + f + "hidden-done\nwindow\n" +
          "mark " + f + "go\nwait " + f + "all-done\nwindow\njs " + f + "settle.js\ntray quit\n",
      {{"listen.js", listen}, {"settle.js", settle}});
  // The launches, in order, each one's exit status and output in files.
  const std::string script = R"SH(
    set -u
    await() { i=0; until [ -e "$1" ]; do sleep 0.1; i=$((i+1)); [ $i -lt 600 ] || return 1; done; }
    launch() { name=$1; shift; env -u OVELO_DESKTOP_TEST_SCRIPT "$OVELO" "$@" >"$DIR/$name.out" 2>&1; echo $? >"$DIR/$name.status"; }
    "$OVELO" --hidden &
    first=$!
    await "$DIR/ready"
    launch hidden --hidden
    touch "$DIR/hidden-done"
    await "$DIR/go"
    launch plain
    launch listed --open https://github.com/ACME/tools/pull/47
    launch unlisted https://github.com/acme/tools/pull/99
    launch invalid --open https://github.com/acme/tools/pull/47/files
    launch serve --serve
    touch "$DIR/all-done"
    wait $first
  )SH";
  write_file(home_.file("launches.sh"), script);
  const ScopedEnv binary("OVELO", OVELO_BINARY);
  const ScopedEnv dir("DIR", home_.path());
  const ShellRun run = run_shell(steps, {"sh", home_.file("launches.sh")}, true);
  ASSERT_EQ(run.exit_status, 0) << run.output;

  // Started hidden, and still hidden after a hidden launch handed over.
  EXPECT_EQ(run.json("window", 0)["visible"], false) << run.output;
  EXPECT_EQ(run.result("wait", 0), "ok") << run.output;
  EXPECT_EQ(run.json("window", 1)["visible"], false) << run.output;
  EXPECT_EQ(run.result("wait", 1), "ok") << run.output;
  EXPECT_EQ(run.json("window", 2)["visible"], true) << run.output;
  EXPECT_EQ(run.json("window", 2)["application_id"], "dev.ovelo.Ovelo");

  for (const char* launch : {"hidden", "plain", "listed", "unlisted"}) {
    SCOPED_TRACE(launch);
    EXPECT_EQ(testing::read_file(home_.file(std::string(launch) + ".status")), "0\n");
    EXPECT_EQ(testing::read_file(home_.file(std::string(launch) + ".out")), "");
  }
  // A bad address never reaches the running window.
  EXPECT_EQ(testing::read_file(home_.file("invalid.status")), "2\n");
  EXPECT_NE(testing::read_file(home_.file("invalid.out"))
                .find("ovelo: Not the address of a pull request on GitHub: "
                      "https://github.com/acme/tools/pull/47/files"),
            std::string::npos);
  EXPECT_EQ(testing::read_file(home_.file("serve.status")), "1\n");
  EXPECT_NE(testing::read_file(home_.file("serve.out")).find("Ovelo is already running (pid "),
            std::string::npos);

  const Json settled = run.json("js", 1);
  ASSERT_TRUE(settled.is_object()) << run.output;
  // Compared without regard to the order of members, which the page may not keep.
  EXPECT_EQ(nlohmann::json::parse(settled["seen"].dump()),
            nlohmann::json::parse(R"([["navigate-to-pr", {"pr_id": )" +
                                  std::to_string(ids.back()) +
                                  R"(}], ["pr-not-listed", {"url": "https://github.com/acme/tools/pull/99",
                        "message": "That pull request is not waiting for your review"}]])"));
  EXPECT_EQ(settled["toast"], true);
  EXPECT_EQ(settled["title"], "Fix build 47 · #47 · Ovelo");
}

TEST_F(DesktopShellTest, AFirstLaunchWithAnAddressShowsThatPullRequest) {
  const std::vector<int64_t> ids = seed_store(home_);
  ASSERT_EQ(ids.size(), 7u);
  const std::string settle = R"JS(
    for (let i = 0; i < 200 && !document.title.startsWith('Fix build 44'); i++)
      await new Promise(r => setTimeout(r, 50));
    return document.title;
  )JS";
  const ShellRun run =
      run_shell(write_steps("js " + home_.file("settle.js") + "\nwindow\ntray quit\n",
                            {{"settle.js", settle}}),
                {OVELO_BINARY, "--hidden", "https://github.com/acme/tools/pull/44"});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // The page had not loaded when the launch asked: the request waited for it.
  EXPECT_EQ(run.json("js"), "Fix build 44 · #44 · Ovelo") << run.output;
  EXPECT_EQ(run.json("window")["visible"], true);
}

// A long review in the window's engine: it opens at its newest answer with only the newest
// ones drawn, and scrolling up reads and draws the older pages down to the first answer.
TEST_F(DesktopShellTest, ALongReviewOpensAtItsEndAndScrollingUpReadsItsOlderPages) {
  const std::vector<int64_t> ids = seed_store(home_);
  ASSERT_EQ(ids.size(), 7u);
  {
    auto db = Database::open(home_.file(".ovelo/data.db"));
    ASSERT_TRUE(db.ok()) << db.error();
    auto review = (*db)->create_review(ids[3], std::nullopt);
    ASSERT_TRUE(review.ok()) << review.error();
    ASSERT_TRUE(testing::set_review_status(**db, *review, "completed").ok());
    // More answers than two pages of messages.
    for (int n = 0; n < 450; ++n) {
      const std::string text = "### Answer " + std::to_string(n) + "\n\nPoint " +
                               std::to_string(n) + ": the length field is trusted too early.";
      ASSERT_TRUE((*db)->add_review_message(*review, "text", text).ok());
    }
  }
  const std::string read = R"JS(
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (test) => {
      for (let i = 0; i < 200 && !test(); i++) await pause(50);
      return test();
    };
    const box = () => document.querySelector('[data-testid="conversation"]');
    const headings = () =>
      [...(box()?.querySelectorAll('[data-testid="assistant-message"] h3') ?? [])].map(
        (heading) => heading.textContent);
    const out = {};
    out.newest = await until(() => headings().at(-1) === 'Answer 449');
    out.atBottom = await until(() => {
      const b = box();
      return b.scrollHeight - b.clientHeight - b.scrollTop <= 1;
    });
    out.drawnFirst = headings().length;
    for (let i = 0; i < 1000 && headings()[0] !== 'Answer 0'; i++) {
      box().dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: -100 }));
      box().scrollTop = 0;
      await pause(20);
    }
    const all = headings();
    out.drawn = all.length;
    out.inOrder = all.every((heading, n) => heading === 'Answer ' + n);
    return out;
  )JS";
  const ShellRun run =
      run_shell(write_steps("js " + home_.file("read.js") + "\ntray quit\n", {{"read.js", read}}),
                {OVELO_BINARY, "https://github.com/acme/tools/pull/44"});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Json out = run.json("js");
  EXPECT_EQ(out["newest"], true) << run.output;
  EXPECT_EQ(out["atBottom"], true) << run.output;
  EXPECT_LT(out["drawnFirst"].get<int>(), 30) << run.output;
  EXPECT_EQ(out["drawn"], 450) << run.output;
  EXPECT_EQ(out["inOrder"], true) << run.output;
}

// The end of a review is a desktop notification (its text from the core's "review-ended");
// activating it shows its pull request; with the setting off there is none.
TEST_F(DesktopShellTest, AReviewThatEndsIsNotifiedAndItsNotificationOpensThePullRequest) {
  const std::vector<int64_t> ids = seed_store(home_);
  ASSERT_EQ(ids.size(), 7u);
  const std::string review = R"JS(
    const invoke = window.oveloDesktop.invoke;
    const id = await invoke('trigger_review', { prId: PR, model: null });
    for (let i = 0; i < 400; i++) {
      const reviews = await invoke('list_reviews_for_pr', { prId: PR });
      if (reviews.some((r) => r.id === id && r.status !== 'queued' && r.status !== 'in_progress'))
        return 'ended';
      await new Promise((r) => setTimeout(r, 50));
    }
    return 'still running';
  )JS";
  const std::string quiet = R"JS(
    await window.oveloDesktop.invoke('set_setting', { key: 'notifications', value: false });
    return 'off';
  )JS";
  const std::string settle = R"JS(
    for (let i = 0; i < 200 && !document.title.startsWith('Fix build 44'); i++)
      await new Promise(r => setTimeout(r, 50));
    return document.title;
  )JS";
  auto with_pr = [](std::string script, int64_t pr) {
    return "const PR = " + std::to_string(pr) + ";\n" + script;
  };
  const ShellRun run = run_shell(
      write_steps("js " + home_.file("review.js") + "\nnotifications\nactivate " +
                      std::to_string(ids[3]) + "\njs " + home_.file("settle.js") + "\njs " +
                      home_.file("quiet.js") + "\njs " + home_.file("again.js") +
                      "\nnotifications\ntray quit\n",
                  {{"review.js", with_pr(review, ids[3])},
                   {"again.js", with_pr(review, ids[1])},
                   {"quiet.js", quiet},
                   {"settle.js", settle}}),
      {OVELO_BINARY});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  ASSERT_EQ(run.json("js", 0), "ended") << run.output;
  const Json sent = run.json("notifications", 0);
  ASSERT_TRUE(sent.is_array()) << run.output;
  ASSERT_EQ(sent.size(), 1u) << run.output;
  EXPECT_EQ(sent[0]["title"], "Review of #44 ready");
  EXPECT_EQ(sent[0]["body"], "Fix build 44\n1 high, 1 medium");
  EXPECT_EQ(sent[0]["pr_id"], ids[3]);
  EXPECT_EQ(run.json("js", 1), "Fix build 44 · #44 · Ovelo") << run.output;
  EXPECT_EQ(run.json("js", 3), "ended") << run.output;
  EXPECT_EQ(run.json("notifications", 1).size(), 1u) << run.output;
}

TEST_F(DesktopShellTest, CommandsThatRunGitLeaveTheMainLoopTurning) {
  // A clone whose `git` answers after two seconds: while add_repo waits for it, a request that
  // the main thread answers by itself (an address it refuses to open) comes back first.
  const std::string clone = home_.file("widgets");
  ASSERT_EQ(testing::sh("git init -q '" + clone + "' && git -C '" + clone +
                        "' remote add origin https://github.com/acme/widgets.git"),
            0);
  write_file(home_.file("slow-git/git"), "#!/bin/sh\nsleep 2\nexec /usr/bin/git \"$@\"\n",
             true);
  const ScopedEnv path("PATH", home_.file("slow-git") + ":" + std::getenv("PATH"));
  const std::string probe = R"JS(
    const order = [];
    const adding = window.oveloDesktop.invoke('add_repo', { path: )JS" +
                            Json(clone).dump() + R"JS( })
      .then((repo) => order.push('add_repo ' + repo.github_repo), (error) => order.push(error));
    await window.oveloDesktop.openUrl('javascript:void 0').catch(() => order.push('main loop'));
    await adding;
    return order;
  )JS";
  const ShellRun run = run_shell(
      write_steps("js " + home_.file("probe.js") + "\ntray quit\n", {{"probe.js", probe}}));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.json("js"), Json({"main loop", "add_repo acme/widgets"})) << run.output;
}

// The review desk in the window's engine: a draft is reviewed on request, a review stopped
// while it works says so where its answer would be, a follow-up shows the reviewer at work with
// Stop, and the title bar shows the pull request's title. Each state is kept as a screenshot of
// the window in build/artifacts/desktop. (A re-review resumes the reviewer's session, which the
// fake answers from its follow-up script: the follow-up is asked on another pull request.)
TEST_F(DesktopShellTest, TheReviewDeskReviewsOnRequestShowsWorkAndStopsAndTitlesTheWindow) {
  const std::vector<int64_t> ids = seed_store(home_);
  ASSERT_EQ(ids.size(), 7u);
  const std::string gate = home_.file("review-gate");
  const std::string followup_gate = home_.file("followup-gate");
  const std::string session = "5d3c9a1e-7b42-4f0e-9c61-2a8e4b7d1f30";
  const std::string init =
      R"({"type":"system","subtype":"init","session_id":")" + session + "\"}";
  const std::string done =
      R"({"type":"result","subtype":"success","result":"done","session_id":")" + session + "\"}";
  write_file(home_.file("review.txt"),
             init + "\n@wait-for-file " + gate +
                 "\n{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
                 "\"text\":\"### Summary\\n\\nReviewed on request.\"}]}}\n" +
                 done + "\n");
  write_file(home_.file("followup.txt"),
             init + "\n@wait-for-file " + followup_gate + "\n" + done + "\n");
  ScopedEnv review_script("FAKE_CLAUDE_SCRIPT", home_.file("review.txt"));
  ScopedEnv followup_script("FAKE_CLAUDE_FOLLOWUP_SCRIPT", home_.file("followup.txt"));

  const std::string helpers = R"JS(
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (test) => {
      for (let i = 0; i < 300 && !test(); i++) await pause(50);
      return Boolean(test());
    };
    const button = (name) =>
      [...document.querySelectorAll('button')].find(
        (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name);
    const text = (t) => document.body.innerText.includes(t);
  )JS";
  const std::string stop_review = helpers + "const PR = " + std::to_string(ids[3]) + ";\n" + R"JS(
    const out = {};
    await until(() => document.querySelector(`[data-pr-id="${PR}"]`));
    document.querySelector(`[data-pr-id="${PR}"]`).click();
    out.offered = await until(() => text('Not reviewed yet') && button('Review'));
    button('Review').click();
    out.working = await until(() => button('Stop'));
    button('Stop').click();
    out.stopped = await until(() =>
      document.querySelector('[data-testid="review-stopped"]')?.textContent === 'Stopped by you');
    out.word = await until(() =>
      document.querySelector(`[data-pr-id="${PR}"] [data-testid="status-word"]`)?.textContent ===
        'Stopped');
    out.title = document.title;
    return out;
  )JS";
  const std::string followup = helpers + "const PR = " + std::to_string(ids[4]) + ";\n" + R"JS(
    const out = {};
    document.querySelector(`[data-pr-id="${PR}"]`).click();
    await until(() => text('Not reviewed yet') && button('Review'));
    button('Review').click();
    out.answered = await until(() => text('Reviewed on request.') && button('Submit'));
    const field = document.querySelector('textarea[aria-label="Follow-up question"]');
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    set.call(field, 'Is the short-input case reachable?');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await pause(0);
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    out.working = await until(() => text('Claude is working on your question...') && button('Stop'));
    return out;
  )JS";
  const std::string stop_followup = helpers + R"JS(
    button('Stop').click();
    return await until(() => button('Submit') && !text('Claude is working on your question...'));
  )JS";

  const std::filesystem::path artifacts =
      std::filesystem::path(OVELO_BINARY).parent_path() / "artifacts" / "desktop";
  std::filesystem::create_directories(artifacts);
  const std::string stopped_png = (artifacts / "review-stopped.png").string();
  const std::string working_png = (artifacts / "followup-working.png").string();
  for (const std::string& png : {stopped_png, working_png}) std::filesystem::remove(png);

  const ShellRun run = run_shell(write_steps(
      "js " + home_.file("stop.js") + "\nscreenshot " + stopped_png + "\nmark " + gate +
          "\njs " + home_.file("followup.js") + "\ntitletext\nwindow\nscreenshot " + working_png +
          "\njs " + home_.file("stop_followup.js") + "\nmark " + followup_gate + "\ntray quit\n",
      {{"stop.js", stop_review}, {"followup.js", followup}, {"stop_followup.js", stop_followup}}));
  ASSERT_EQ(run.exit_status, 0) << run.output;

  const Json stopped = run.json("js", 0);
  EXPECT_EQ(stopped["offered"], true) << run.output;
  EXPECT_EQ(stopped["working"], true) << run.output;
  EXPECT_EQ(stopped["stopped"], true) << run.output;
  EXPECT_EQ(stopped["word"], true) << run.output;
  EXPECT_EQ(stopped["title"], "Fix build 44 · #44 · Ovelo");
  const Json working = run.json("js", 1);
  EXPECT_EQ(working["answered"], true) << run.output;
  EXPECT_EQ(working["working"], true) << run.output;
  EXPECT_EQ(run.json("js", 2), true) << run.output;

  // The title bar shows the window's title, the pull request's.
  EXPECT_EQ(run.json("titletext"), "Fix build 45 · #45 · Ovelo");
  EXPECT_EQ(run.json("window")["title"], "Fix build 45 · #45 · Ovelo");
  for (const std::string& png : {stopped_png, working_png}) {
    EXPECT_EQ(run.result("screenshot", png == stopped_png ? 0 : 1), "ok");
    ASSERT_TRUE(std::filesystem::exists(png)) << png;
    EXPECT_GT(std::filesystem::file_size(png), 10000u) << png;
  }
}

// The Changes view in the window's engine: a finding's location in the conversation opens its
// line far down a long file, whose lines are drawn only near the view: the finding is focused
// and in view under its line, and the file's first lines are not drawn.
TEST_F(DesktopShellTest, AFindingsLocationOpensItsLineInTheChangesView) {
  testing::GithubDouble github(home_.path(), "acme/tools");
  std::string long_file;
  for (int n = 1; n <= 1200; ++n) long_file += "int value_" + std::to_string(n) + " = " +
                                                std::to_string(n) + ";\n";
  const std::string head = github.push_pr_head(7, "src/long.c", long_file);
  const std::string clone = home_.file("tools");
  github.clone_to(clone);
  write_file(home_.file("gh/list/acme__tools.json"),
             Json::array({{{"number", 7},
                           {"title", "Add the long table"},
                           {"url", "https://github.com/acme/tools/pull/7"},
                           {"author", {{"login", "octocat"}}},
                           {"headRefOid", head}}})
                 .dump());
  const std::string answer =
      "### Summary\n\nA long table.\n\n### Findings\n\n```findings\nHIGH\nValue 1100 overflows\n"
      "src/long.c:1100\nThe sum no longer fits in an int.\n```\n";
  const Json text_line = {{"type", "assistant"},
                          {"message", {{"content", Json::array({{{"type", "text"},
                                                                  {"text", answer}}})}}}};
  write_file(home_.file("review.txt"),
             R"({"type":"system","subtype":"init","session_id":"s"})"
             "\n" + text_line.dump() + "\n" +
                 R"({"type":"result","subtype":"success","result":"done","session_id":"s"})"
                 "\n");
  ScopedEnv review_script("FAKE_CLAUDE_SCRIPT", home_.file("review.txt"));

  const std::string open_line = R"JS(
    const invoke = window.oveloDesktop.invoke;
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (test, tries = 400) => {
      for (let i = 0; i < tries && !(await test()); i++) await pause(50);
      return Boolean(await test());
    };
    const out = {};
    await invoke('add_repo', { path: CLONE });
    out.reviewed = await until(async () => {
      const prs = await invoke('list_pull_requests');
      return prs.length === 1 && prs[0].latest_review_status === 'completed';
    });
    const entry = () => document.querySelector('[data-testid="sidebar"] [data-pr-id]');
    await until(() => entry());
    entry().click();
    const location = () =>
      [...document.querySelectorAll('[data-testid="findings-panel"] button')].find(
        (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === 'src/long.c:1100');
    out.offered = await until(() => location() && !location().disabled);
    location().click();
    const focused = () => document.activeElement?.getAttribute('aria-label') ?? '';
    out.focused = await until(() => focused().startsWith('Value 1100 overflows'));
    // Kept where it was put while the lines around it are drawn.
    await pause(1000);
    const file = document.querySelector('[data-testid="changed-file"][data-path="src/long.c"]');
    const row = file?.querySelector('[data-new-line="1100"]');
    out.underItsLine =
      document.activeElement.closest('[data-finding-key]')?.parentElement
        ?.previousElementSibling === row;
    const scroller = file?.closest('.overflow-y-auto');
    const box = scroller?.getBoundingClientRect();
    const at = document.activeElement.getBoundingClientRect();
    out.inView = Boolean(box) && at.top >= box.top && at.bottom <= box.bottom;
    out.firstLineDrawn = Boolean(file?.querySelector('[data-new-line="1"]'));
    out.lineName = row?.querySelector('button[data-row] .sr-only')?.textContent ?? null;
    return out;
  )JS";
  const ShellRun run = run_shell(write_steps(
      "js " + home_.file("open.js") + "\ntray quit\n",
      {{"open.js", "const CLONE = " + Json(clone).dump() + ";\n" + open_line}}));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Json out = run.json("js");
  EXPECT_EQ(out["reviewed"], true) << run.output;
  EXPECT_EQ(out["offered"], true) << run.output;
  EXPECT_EQ(out["focused"], true) << run.output;
  EXPECT_EQ(out["underItsLine"], true) << run.output;
  EXPECT_EQ(out["inView"], true) << run.output;
  EXPECT_EQ(out["firstLineDrawn"], false) << run.output;
  EXPECT_EQ(out["lineName"], "Line 1100, added") << run.output;
}

TEST_F(DesktopShellTest, ALaunchWithoutADisplayChangesNothing) {
  std::filesystem::create_directories(home_.file(".ovelo"));
  int64_t review = 0;
  {
    auto db = Database::open(home_.file(".ovelo/data.db"));
    ASSERT_TRUE(db.ok());
    auto repo = (*db)->add_repo(home_.path(), "acme/tools");
    auto pr = (*db)->upsert_pull_request(*repo, 1, "t", "u", std::nullopt);
    review = *(*db)->create_review(pr->id, std::nullopt);
    ASSERT_TRUE(*testing::claim(**db, review));
  }
  const ScopedEnv no_display("DISPLAY", std::nullopt);
  const ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const int status = testing::sh(std::string("'") + OVELO_BINARY + "' >/dev/null 2>&1");
  EXPECT_NE(status, 0);
  auto db = Database::open(home_.file(".ovelo/data.db"));
  ASSERT_TRUE(db.ok());
  // The review another instance may still be running is left as it was.
  EXPECT_EQ((*(*db)->get_review(review))->status, "in_progress");
}

// The desktop shell is a module beside the executable, loaded only when the window starts.
struct CommandRun {
  int status = -1;
  std::string output;  // standard output and error together
};

CommandRun run_command(const TempDir& dir, const std::string& command_line) {
  CommandRun run;
  run.status = testing::sh("cd '" + dir.path() + "' && " + command_line + " >'" +
                           dir.file("output") + "' 2>&1");
  run.output = testing::read_file(dir.file("output"));
  return run;
}

TEST(DesktopModuleTest, BrowserModeExecutableNeedsNoToolkit) {
  // What the dynamic loader maps when the program starts (ldd's own method).
  TempDir dir;
  const CommandRun run =
      run_command(dir, std::string("LD_TRACE_LOADED_OBJECTS=1 '") + OVELO_BINARY + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("libsqlite3"), std::string::npos) << run.output;
  for (const char* toolkit : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "appindicator"})
    EXPECT_EQ(run.output.find(toolkit), std::string::npos) << toolkit << " in\n" << run.output;
}

TEST(DesktopModuleTest, MissingOrBrokenModuleIsAClearError) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  std::filesystem::copy_file(OVELO_BINARY, dir.file("ovelo"));
  std::filesystem::permissions(dir.file("ovelo"), std::filesystem::perms::owner_all);
  const std::string module = dir.file("ovelo-desktop.so");
  struct Case {
    const char* name;
    const char* content;  // nullptr: no module file at all
    std::string message;  // the loader's message
  };
  for (const Case& c : {Case{"missing", nullptr,
                             "ovelo: cannot load the desktop shell: neither " + module + " nor " +
                                 (std::filesystem::path(dir.path()) / config::kDesktopModuleFolder /
                                  "ovelo-desktop.so")
                                     .lexically_normal()
                                     .string() +
                                 " exists"},
                        Case{"not a library", "not an ELF file\n",
                             "ovelo: cannot load the desktop shell " + module + ": "}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(module);
    if (c.content != nullptr) write_file(module, c.content);
    EXPECT_EQ(run_command(dir, "./ovelo --has-desktop").status, 1);
    const CommandRun run = run_command(dir, "./ovelo");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    if (c.content != nullptr) {
      EXPECT_NE(run.output.find("file too short"), std::string::npos) << run.output;
    }
    // Browser mode does not need the module.
    EXPECT_EQ(run_command(dir, "./ovelo --version").output,
              std::string("Ovelo ") + config::kVersion + "\n");
  }
  // The store was never opened.
  EXPECT_FALSE(std::filesystem::exists(dir.file(".ovelo")));
}

TEST(DesktopModuleTest, InstalledLayoutFindsTheModuleInItsLibraryFolder) {
  if (!binary_has_desktop()) GTEST_SKIP() << "this build has no desktop shell";
  // bin/ovelo and lib/<architecture>/ovelo/ovelo-desktop.so, as make install and the package
  // lay them out.
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  const std::string built_module =
      std::filesystem::path(OVELO_BINARY).parent_path().string() + "/ovelo-desktop.so";
  std::filesystem::create_directories(dir.file("prefix/bin"));
  const std::filesystem::path module_folder =
      (std::filesystem::path(dir.file("prefix/bin")) / config::kDesktopModuleFolder)
          .lexically_normal();
  EXPECT_EQ(module_folder.string().rfind(dir.file("prefix/lib/"), 0), 0u) << module_folder;
  std::filesystem::create_directories(module_folder);
  std::filesystem::copy_file(OVELO_BINARY, dir.file("prefix/bin/ovelo"));
  std::filesystem::copy_file(built_module, module_folder / "ovelo-desktop.so");
  const CommandRun found = run_command(dir, "prefix/bin/ovelo --has-desktop");
  EXPECT_EQ(found.status, 0) << found.output;
  // One beside the executable comes first (a build folder): a broken one there is an error.
  write_file(dir.file("prefix/bin/ovelo-desktop.so"), "not an ELF file\n");
  EXPECT_EQ(run_command(dir, "prefix/bin/ovelo --has-desktop").status, 1);
}

TEST(DesktopModuleTest, ModuleIsFoundBesideTheRealExecutableOnly) {
  if (!binary_has_desktop()) GTEST_SKIP() << "this build has no desktop shell";
  // A link to the executable in a folder (also the working folder) that holds a bogus module:
  // the real one, beside the executable the link points to, is the one loaded.
  TempDir dir;
  std::filesystem::create_symlink(OVELO_BINARY, dir.file("ovelo"));
  write_file(dir.file("ovelo-desktop.so"), "not an ELF file\n");
  const CommandRun run = run_command(dir, "./ovelo --has-desktop");
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace ovelo
