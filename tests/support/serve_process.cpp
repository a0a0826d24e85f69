/*
 * Runs the server binary as a child process and gives tests an HTTP view of it. The constructor
 * blocks until the first line of standard output arrives, takes the port and token from it, and
 * the request helpers build on those two values. An event stream holds a request open on its own
 * thread, which cuts the incoming bytes into events. That thread and the waiting test share the
 * buffer, flags and event list under one mutex, and a condition variable announces changes.
 */
#include "support/serve_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

namespace ovelo::testing {

ServeProcess::ServeProcess(std::vector<std::string> extra_args, std::string stderr_path,
                           std::string program) {
  SpawnOptions options;
  if (stderr_path.empty()) {
    options.program = program;
    options.args = {"--serve"};
    options.stderr_mode = Stdio::Inherit;
  } else {
    // `exec` keeps the pid: the shell only sends standard error to the file.
    options.program = "/bin/sh";
    // The word after the script becomes `$0`, so `stderr_path` is `$1`; after `shift`, `"$@"` is
    // the program, `--serve` and the extra arguments appended below. Passing paths as parameters
    // keeps spaces and quotes in them away from the shell's parser.
    options.args = {"-c", "f=$1; shift; exec \"$@\" 2>>\"$f\"", "sh", stderr_path, program,
                    "--serve"};
  }
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  auto spawned = spawn(options);
  if (!spawned) {
    ADD_FAILURE() << "cannot start ovelo: " << spawned.error();
    return;
  }
  child_ = std::move(spawned.value());
  // Set before the address is read, because stop() does nothing without it and the failure
  // branches below rely on it to end the child.
  running_ = true;
  stdout_reader_ = std::make_unique<LineReader>(child_.stdout_fd());
  auto line = stdout_reader_->next_line();
  if (!line) {
    ADD_FAILURE() << "ovelo --serve printed no address";
    stop(SIGTERM);
    return;
  }
  address_line_ = *line;
  static const std::regex kAddress(
      R"(Ovelo is serving at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
  std::smatch match;
  if (!std::regex_match(address_line_, match, kAddress)) {
    ADD_FAILURE() << "unexpected address line: " << address_line_;
    stop(SIGTERM);
    return;
  }
  // Assigned only after the whole line matched, so started() stays false on each failure path
  // above.
  port_ = std::stoi(match[1]);
  token_ = match[2];
}

ServeProcess::~ServeProcess() {
  if (running_) stop(SIGTERM);
}

ExitStatus ServeProcess::stop(int signal_number) {
  if (!running_) return {};
  ::kill(child_.pid(), signal_number);
  running_ = false;
  auto status = child_.wait();
  // Drained through the same reader, since it may already hold bytes that followed the address
  // line.
  if (child_.stdout_fd() >= 0) {
    while (auto line = stdout_reader_->next_line()) later_output_ += *line + "\n";
    child_.close_stdout();
  }
  return status ? status.value() : ExitStatus{};
}

std::unique_ptr<httplib::Client> ServeProcess::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_connection_timeout(std::chrono::seconds(10));
  client->set_read_timeout(std::chrono::seconds(30));
  return client;
}

httplib::Result ServeProcess::post_command(const std::string& name, const std::string& body) const {
  auto http = client();
  http->set_bearer_token_auth(token_.c_str());
  return http->Post(("/api/commands/" + name).c_str(), body, "application/json");
}

Json ServeProcess::command(const std::string& name, const Json& args) const {
  auto res = post_command(name, args.dump());
  if (!res) {
    ADD_FAILURE() << name << ": no answer (" << httplib::to_string(res.error()) << ")";
    return nullptr;
  }
  // Not fatal: another status is recorded as a failure, and the body is still parsed. With
  // exceptions off, a body that is not JSON gives a discarded value.
  EXPECT_EQ(res->status, 200) << name << " " << args << " -> " << res->body;
  return Json::parse(res->body, nullptr, false);
}

EventStream::EventStream(const ServeProcess& server) : client_(server.client()) {
  const httplib::Headers headers = {{"Authorization", "Bearer " + server.token()},
                                    {"Accept", "text/event-stream"}};
  // Started in the body, not the initializer list, because the thread uses members declared after
  // `thread_`. The headers are copied since the local ends with the constructor.
  thread_ = std::thread([this, headers] {
    client_->Get("/api/events", headers, [this](const char* data, size_t length) {
      on_data(data, length);
      // on_data() has released the mutex by now; it is not recursive. Returning false makes
      // httplib abandon the request.
      std::lock_guard lock(mutex_);
      return !closing_;
    });
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  });
}

EventStream::~EventStream() {
  // stop() only reaches a request in flight, so it is repeated until the thread has seen it.
  std::unique_lock lock(mutex_);
  closing_ = true;
  while (!ended_) {
    // The thread needs the mutex to set `ended_`, so it can't be held across stop().
    lock.unlock();
    client_->stop();
    lock.lock();
    changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return ended_; });
  }
  lock.unlock();
  thread_.join();
}

void EventStream::on_data(const char* data, size_t length) {
  std::lock_guard lock(mutex_);
  buffer_.append(data, length);
  size_t end;
  // One read may carry several frames or part of one; an unfinished tail stays in `buffer_` for
  // the next call.
  while ((end = buffer_.find("\n\n")) != std::string::npos) {
    const std::string frame = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    if (frame.rfind(": connected", 0) == 0) connected_ = true;
    if (frame.rfind("event: ", 0) != 0) continue;
    const size_t newline = frame.find('\n');
    Event event;
    // For "event: ping\ndata: 1" the newline is at 11, so the name is the 4 bytes from 7 and the
    // data starts at 18. Without a newline the count is huge and substr takes the rest.
    event.name = frame.substr(7, newline - 7);
    if (newline != std::string::npos && frame.compare(newline + 1, 6, "data: ") == 0)
      event.data = frame.substr(newline + 7);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

bool EventStream::wait_connected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // An ended request also wakes the wait, so a failed connection returns false without using up
  // the timeout.
  return changed_.wait_for(lock, timeout, [&] { return connected_ || ended_; }) && connected_;
}

bool EventStream::wait_for(const std::string& name, size_t count,
                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts from the start of the stream, as events are not removed: a second wait for the same
  // name needs a higher count.
  return changed_.wait_for(lock, timeout, [&] {
    size_t seen = 0;
    for (const auto& event : events_)
      if (event.name == name) ++seen;
    return seen >= count;
  });
}

std::vector<EventStream::Event> EventStream::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace ovelo::testing
