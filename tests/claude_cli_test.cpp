// The real Claude Code CLI (the pinned version scripts/install-claude.sh installs), run
// offline against the scripted fake of the Messages API: what it prints in stream-json mode,
// what it sends, how it resumes, fails and treats its arguments and tool permissions. These
// are the facts the reviewer runner and the stream parser are built on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_api.h"
#include "support/fixtures.h"
#include "support/real_claude.h"

namespace ovelo::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Standard output of a shell command line, without its final line break.
std::string output_of(const std::string& command_line) {
  std::string out;
  if (FILE* pipe = popen(command_line.c_str(), "r")) {
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The content blocks of all assistant lines, in order.
std::vector<json> assistant_blocks(const CliRun& run) {
  std::vector<json> blocks;
  for (const json& line : run.of_type("assistant"))
    for (const json& block : line["message"]["content"]) blocks.push_back(block);
  return blocks;
}

// The tool_result blocks of all user lines, by tool_use_id.
std::map<std::string, json> printed_tool_results(const CliRun& run) {
  std::map<std::string, json> results;
  for (const json& line : run.of_type("user"))
    for (const json& block : line["message"]["content"])
      if (block.value("type", "") == "tool_result")
        results[block.value("tool_use_id", "")] = block;
  return results;
}

const std::vector<std::string> kStreamJson = {"-p", "--output-format", "stream-json",
                                              "--verbose"};

std::vector<std::string> args(std::vector<std::string> extra) {
  std::vector<std::string> all = kStreamJson;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

class ClaudeCliTest : public ::testing::Test {
 protected:
  ClaudeCliTest() {
    repo_ = fs::canonical(work_.path()).string() + "/repo";
    fs::create_directories(repo_);
    write_file(repo_ + "/README.md", "The repository the reviewer looks at.\n");
    EXPECT_EQ(sh("cd '" + repo_ +
                 "' && git init -q && git add README.md && git -c user.name=Test"
                 " -c user.email=test@example.com commit -q -m 'Seed the repository'"),
              0);
    last_commit_ = output_of("git -C '" + repo_ + "' log --oneline -1");
  }

  FakeApi api_;
  RealClaude claude_{api_.base_url()};
  TempDir work_;
  std::string repo_;
  std::string last_commit_;  // "<short hash> Seed the repository"
};

TEST_F(ClaudeCliTest, ToolTurnRunsInTheRepositoryAndEveryStepIsPrinted) {
  ASSERT_NE(last_commit_.find("Seed the repository"), std::string::npos);
  api_.add_turn({FakeApi::thinking("The last commit tells what changed."),
                 FakeApi::tool_use("Bash",
                                   {{"command", "git log --oneline -1"},
                                    {"description", "Show the last commit"}},
                                   "toolu_git_log")});
  api_.add_turn({FakeApi::text("The last commit seeds the repository.")});

  CliRun run = claude_.run(
      args({"--allowedTools", "Bash(git log:*)", "--", "What is the last commit?"}), repo_);
  ASSERT_EQ(run.exit_code, 0) << run.describe();
  const std::vector<json> lines = run.json();
  for (const json& line : lines)
    ASSERT_TRUE(line.is_object() && line.contains("type")) << run.describe();

  // First the init line, last the result line, one session throughout.
  const json& init = lines.front();
  ASSERT_EQ(init["type"], "system") << run.describe();
  EXPECT_EQ(init["subtype"], "init");
  const std::string session = init.value("session_id", "");
  EXPECT_FALSE(session.empty());
  EXPECT_FALSE(init.value("model", "").empty());
  EXPECT_EQ(init["cwd"], repo_);
  for (const json& line : lines) {
    if (line.contains("session_id")) {
      EXPECT_EQ(line["session_id"], session) << line.dump();
    }
  }

  const json& result = lines.back();
  ASSERT_EQ(result["type"], "result") << run.describe();
  EXPECT_EQ(result["subtype"], "success");
  EXPECT_EQ(result["is_error"], false);
  EXPECT_EQ(result["num_turns"], 2);
  EXPECT_EQ(result["result"], "The last commit seeds the repository.");
  EXPECT_GT(result["total_cost_usd"].get<double>(), 0.0);
  EXPECT_EQ(result["usage"]["input_tokens"], 2 * FakeApi::kInputTokens);
  EXPECT_EQ(result["usage"]["output_tokens"], 2 * FakeApi::kOutputTokens);
  EXPECT_EQ(result["permission_denials"], json::array());

  // One assistant line per content block; blocks of one turn share the message id.
  const std::vector<json> assistants = run.of_type("assistant");
  ASSERT_EQ(assistants.size(), 3u) << run.describe();
  for (const json& line : assistants) EXPECT_EQ(line["message"]["content"].size(), 1u);
  const std::vector<json> blocks = assistant_blocks(run);
  EXPECT_EQ(blocks[0]["type"], "thinking");
  EXPECT_EQ(blocks[0]["thinking"], "The last commit tells what changed.");
  EXPECT_EQ(blocks[1]["type"], "tool_use");
  EXPECT_EQ(blocks[1]["id"], "toolu_git_log");
  EXPECT_EQ(blocks[1]["name"], "Bash");
  EXPECT_EQ(blocks[1]["input"]["command"], "git log --oneline -1");
  EXPECT_EQ(blocks[2]["type"], "text");
  EXPECT_EQ(blocks[2]["text"], "The last commit seeds the repository.");
  EXPECT_EQ(assistants[0]["message"]["id"], assistants[1]["message"]["id"]);
  EXPECT_NE(assistants[1]["message"]["id"], assistants[2]["message"]["id"]);

  // The tool really ran in the repository: its output is this repository's last commit.
  const std::vector<json> users = run.of_type("user");
  ASSERT_EQ(users.size(), 1u) << run.describe();
  const json& content = users[0]["message"]["content"];
  ASSERT_TRUE(content.is_array() && content.size() == 1u) << users[0].dump();
  EXPECT_EQ(content[0]["type"], "tool_result");
  EXPECT_EQ(content[0]["tool_use_id"], "toolu_git_log");
  EXPECT_EQ(content[0]["content"], last_commit_);
  EXPECT_EQ(content[0]["is_error"], false);

  // Two requests, both streamed turns of the conversation, and nothing else.
  const std::vector<FakeApi::Request> requests = api_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const FakeApi::Request& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages?beta=true");
    EXPECT_EQ(r.headers.at("x-api-key"), "test-key");
    EXPECT_EQ(r.headers.at("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.headers.at("user-agent").rfind(std::string("claude-cli/") + kRealClaudeVersion, 0),
              0u)
        << r.headers.at("user-agent");
    ASSERT_TRUE(r.json.is_object()) << r.body.substr(0, 300);
    EXPECT_EQ(r.json["stream"], true);
    EXPECT_EQ(r.json["model"], init["model"]);
    EXPECT_FALSE(system_prompt_text(r.json).empty());
  }
  const json& first_messages = requests[0].json["messages"];
  ASSERT_FALSE(first_messages.empty());
  const std::vector<std::string> prompt_texts = message_texts(first_messages[0]);
  ASSERT_FALSE(prompt_texts.empty());
  EXPECT_EQ(prompt_texts.back(), "What is the last commit?");
  EXPECT_TRUE(tool_results(requests[0].json).empty());
  const std::vector<json> sent = tool_results(requests[1].json);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["tool_use_id"], "toolu_git_log");
  EXPECT_EQ(sent[0]["content"], last_commit_);
}

TEST_F(ClaudeCliTest, ResumeInTheSameFolderCarriesTheEarlierMessages) {
  api_.add_turn({FakeApi::text("The first answer.")});
  CliRun first = claude_.run(args({"--", "The first question?"}), repo_);
  ASSERT_EQ(first.exit_code, 0) << first.describe();
  ASSERT_FALSE(first.of_type("result").empty()) << first.describe();
  const std::string session = first.of_type("result").back().value("session_id", "");
  ASSERT_FALSE(session.empty());

  api_.add_turn({FakeApi::text("The second answer.")});
  CliRun second = claude_.run(args({"--resume", session, "--", "The second question?"}), repo_);
  ASSERT_EQ(second.exit_code, 0) << second.describe();
  const std::vector<json> results = second.of_type("result");
  ASSERT_EQ(results.size(), 1u) << second.describe();
  EXPECT_EQ(results[0]["result"], "The second answer.");
  EXPECT_EQ(results[0]["is_error"], false);
  // The resumed run goes on under the same session id.
  EXPECT_EQ(results[0]["session_id"], session);
  EXPECT_EQ(second.json().front()["session_id"], session);

  const std::vector<FakeApi::Request> requests = api_.message_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request holds the first question, then the first answer, then the second
  // question, in that order.
  std::vector<std::pair<std::string, std::string>> said;  // role, text
  for (const json& message : requests[1].json["messages"])
    for (const std::string& text : message_texts(message))
      said.emplace_back(message.value("role", ""), text);
  auto position = [&](const std::string& role, const std::string& text) {
    for (std::size_t i = 0; i < said.size(); ++i)
      if (said[i].first == role && said[i].second == text) return static_cast<long>(i);
    return -1L;
  };
  const long question1 = position("user", "The first question?");
  const long answer1 = position("assistant", "The first answer.");
  const long question2 = position("user", "The second question?");
  EXPECT_GE(question1, 0) << requests[1].body.substr(0, 2000);
  EXPECT_GT(answer1, question1);
  EXPECT_GT(question2, answer1);
}

TEST_F(ClaudeCliTest, ApiErrorGivesAnErrorMessageAnErrorResultAndExitStatusOne) {
  api_.add_error(400, "invalid_request_error", "messages: the test refuses this request");

  CliRun run = claude_.run(args({"--", "Review this."}), repo_);
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  const std::vector<json> assistants = run.of_type("assistant");
  ASSERT_EQ(assistants.size(), 1u) << run.describe();
  EXPECT_EQ(assistants[0]["is_api_error_message"], true);
  const std::vector<json> blocks = assistant_blocks(run);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_NE(blocks[0].value("text", "").find("messages: the test refuses this request"),
            std::string::npos)
      << blocks[0].dump();

  const std::vector<json> results = run.of_type("result");
  ASSERT_EQ(results.size(), 1u) << run.describe();
  EXPECT_EQ(results[0]["is_error"], true);
  EXPECT_EQ(results[0]["api_error_status"], 400);
  EXPECT_NE(results[0].value("result", "").find("messages: the test refuses this request"),
            std::string::npos);
  EXPECT_EQ(run.json().back()["type"], "result");

  // Every request it made got the error (it asks again with fewer beta features first).
  const std::vector<FakeApi::Request> requests = api_.requests();
  ASSERT_FALSE(requests.empty());
  for (const FakeApi::Request& r : requests) EXPECT_EQ(r.answer, "error 400") << r.target;
}

// How tests of the application set it up: its process gets the environment, and whatever it
// starts finds the pinned CLI as `claude` on PATH, talking to the fake and to nothing else.
TEST_F(ClaudeCliTest, ProgramGivenTheEnvironmentStartsClaudeFromPath) {
  api_.add_turn({FakeApi::text("Started from the path.")});
  // A variable that would steer the CLI elsewhere is taken away for the scope.
  ScopedEnv stray("ANTHROPIC_MODEL", "claude-stray-model");
  const std::string out = work_.file("out.jsonl");
  int status = -1;
  {
    auto environment = claude_.scoped_environment();
    EXPECT_EQ(std::getenv("ANTHROPIC_MODEL"), nullptr);
    EXPECT_EQ(output_of("command -v claude"), claude_.bin_dir() + "/claude");
    status = sh("cd '" + repo_ + "' && claude -p --output-format stream-json --verbose" +
                " -- 'Where are you?' < /dev/null > '" + out + "' 2>&1");
  }
  ASSERT_NE(std::getenv("ANTHROPIC_MODEL"), nullptr);
  EXPECT_STREQ(std::getenv("ANTHROPIC_MODEL"), "claude-stray-model");

  const std::string printed = read_file(out);
  ASSERT_EQ(status, 0) << printed;
  std::string last_line = printed.substr(0, printed.find_last_not_of('\n') + 1);
  last_line = last_line.substr(last_line.find_last_of('\n') + 1);
  const json result = json::parse(last_line, nullptr, false);
  ASSERT_TRUE(result.is_object()) << printed;
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["result"], "Started from the path.");
  const std::vector<FakeApi::Request> requests = api_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].json.value("model", ""), "claude-stray-model");
}

// A prompt starting with "-" must come after "--"; so must any prompt that follows
// --allowedTools, which takes every later argument as one more tool.
TEST(ClaudeCliArguments, PromptsAfterDoubleDashAreAnsweredOtherPlacesAreRefused) {
  struct Case {
    std::vector<std::string> tail;  // after -p --output-format stream-json --verbose
    bool answered;
    std::string stderr_part;  // for a refused call
  };
  const Case cases[] = {
      {{"--allowedTools", "Read", "--", "- is this fine?"}, true, ""},
      {{"--allowedTools", "Read", "- is this fine?"}, false, "unknown option"},
      {{"--allowedTools", "Read", "is this fine?"}, false, "--allowedTools"},
  };
  TempDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail.back() + (c.answered ? " (answered)" : " (refused)"));
    FakeApi api;
    RealClaude claude(api.base_url());
    api.add_turn({FakeApi::text("It is fine.")});
    CliRun run = claude.run(args(c.tail), folder.path());
    const std::vector<FakeApi::Request> requests = api.message_requests();
    if (c.answered) {
      ASSERT_EQ(run.exit_code, 0) << run.describe();
      ASSERT_FALSE(run.of_type("result").empty()) << run.describe();
      EXPECT_EQ(run.of_type("result").back()["result"], "It is fine.");
      ASSERT_EQ(requests.size(), 1u);
      const std::vector<std::string> texts = message_texts(requests[0].json["messages"][0]);
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), "- is this fine?");
    } else {
      EXPECT_NE(run.exit_code, 0) << run.describe();
      EXPECT_NE(run.err.find(c.stderr_part), std::string::npos) << run.describe();
      EXPECT_TRUE(api.requests().empty());
      EXPECT_EQ(api.answers_left(), 1u);
    }
  }
}

// What --allowedTools "Bash(git log:*)" "Read(./**)" lets a reviewer do: the listed command,
// reads in the working folder, and (not from the patterns) read-only commands such as
// `git status`. Changes, chained commands that change something and reads outside the folder
// are refused, reported as errors to the model and listed in the result line.
TEST_F(ClaudeCliTest, AllowedToolsPatternsRefuseWhatTheyDoNotCover) {
  TempDir outside;
  write_file(outside.file("secret.txt"), "not for the reviewer\n");
  const std::string chained_target = outside.file("chained");
  const std::string touched_target = repo_ + "/touched";

  struct Call {
    std::string id;
    std::string tool;
    json input;
    bool runs;
  };
  const std::vector<Call> calls = {
      {"toolu_log", "Bash", {{"command", "git log --oneline -1"}}, true},
      {"toolu_status", "Bash", {{"command", "git status --short"}}, true},
      {"toolu_read_inside", "Read", {{"file_path", repo_ + "/README.md"}}, true},
      {"toolu_chained",
       "Bash",
       {{"command", "git log --oneline -1 && touch '" + chained_target + "'"}},
       false},
      {"toolu_touch", "Bash", {{"command", "touch touched"}}, false},
      {"toolu_read_outside", "Read", {{"file_path", outside.file("secret.txt")}}, false},
  };
  std::vector<FakeApi::Block> turn;
  for (const Call& call : calls) turn.push_back(FakeApi::tool_use(call.tool, call.input, call.id));
  api_.add_turn(turn);
  api_.add_turn({FakeApi::text("Done.")});

  CliRun run = claude_.run(
      args({"--allowedTools", "Bash(git log:*)", "Read(./**)", "--", "Look around."}), repo_);
  ASSERT_EQ(run.exit_code, 0) << run.describe();
  const std::vector<json> results = run.of_type("result");
  ASSERT_EQ(results.size(), 1u) << run.describe();
  EXPECT_EQ(results[0]["result"], "Done.");

  std::set<std::string> denied;
  for (const json& denial : results[0]["permission_denials"])
    denied.insert(denial.value("tool_use_id", ""));
  const std::map<std::string, json> printed = printed_tool_results(run);
  const std::vector<json> sent = tool_results(api_.message_requests().back().json);
  ASSERT_EQ(sent.size(), calls.size());
  for (const Call& call : calls) {
    SCOPED_TRACE(call.id);
    ASSERT_EQ(printed.count(call.id), 1u) << run.describe();
    const json& result = printed.at(call.id);
    EXPECT_EQ(result.value("is_error", false), !call.runs) << result.dump();
    EXPECT_EQ(denied.count(call.id), call.runs ? 0u : 1u);
  }
  EXPECT_EQ(printed.at("toolu_log")["content"], last_commit_);
  EXPECT_NE(printed.at("toolu_read_inside").dump().find("The repository the reviewer looks at."),
            std::string::npos);
  EXPECT_EQ(printed.at("toolu_read_outside").dump().find("not for the reviewer"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(chained_target));
  EXPECT_FALSE(fs::exists(touched_target));
}

// --max-budget-usd: the CLI looks at what the run has spent after each model turn and ends the
// run once that reaches the budget, however the turn ended: one turn may go past it. The budget
// is the run's own: a resumed session starts from nothing, although its result line's total
// counts the earlier runs. Each turn here reports 100,000 input tokens, $0.40 at this model's
// price.
TEST_F(ClaudeCliTest, BudgetEndsTheRunAfterTheTurnThatReachesIt) {
  api_.set_input_tokens(100000);
  api_.add_turn({FakeApi::tool_use("Bash", {{"command", "git log --oneline -1"}}, "toolu_log")});
  api_.add_turn({FakeApi::text("The last commit seeds the repository.")});
  api_.add_turn({FakeApi::text("Nothing else changed.")});

  CliRun run = claude_.run(args({"--allowedTools", "Bash(git log:*)", "--max-budget-usd", "0.50",
                                 "--", "What is the last commit?"}),
                           repo_);
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  // Under the budget after the first turn: its tool ran and the second turn was asked for.
  EXPECT_EQ(printed_tool_results(run).count("toolu_log"), 1u) << run.describe();
  ASSERT_EQ(api_.message_requests().size(), 2u);
  const std::vector<json> blocks = assistant_blocks(run);
  ASSERT_EQ(blocks.size(), 2u) << run.describe();
  EXPECT_EQ(blocks[1].value("text", ""), "The last commit seeds the repository.");
  // Past it after the second: the run ends as failed, though that turn was its answer.
  const std::vector<json> results = run.of_type("result");
  ASSERT_EQ(results.size(), 1u) << run.describe();
  const json& result = results[0];
  EXPECT_EQ(result["subtype"], "error_max_budget_usd");
  EXPECT_EQ(result["is_error"], true);
  EXPECT_EQ(result["terminal_reason"], "budget_exhausted");
  EXPECT_EQ(result["errors"], json::array({"Reached maximum budget ($0.5)"}));
  EXPECT_FALSE(result.contains("result")) << result.dump();
  EXPECT_NEAR(result.value("total_cost_usd", 0.0), 0.80, 0.01);
  EXPECT_TRUE(run.err.empty()) << run.err;

  // Resumed with the same budget, one more turn ($0.40) is within it.
  const std::string session = result.value("session_id", "");
  CliRun resumed = claude_.run(args({"--resume", session, "--max-budget-usd", "0.50", "--",
                                     "Anything else?"}),
                               repo_);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.describe();
  const std::vector<json> again = resumed.of_type("result");
  ASSERT_EQ(again.size(), 1u) << resumed.describe();
  EXPECT_EQ(again[0]["subtype"], "success");
  EXPECT_EQ(again[0]["result"], "Nothing else changed.");
  EXPECT_NEAR(again[0].value("total_cost_usd", 0.0), 1.20, 0.01);
}

}  // namespace
}  // namespace ovelo::testing
