// The real `ovelo --serve` binary run as a child process, and an HTTP client for it: tests of
// browser mode speak to it only over loopback HTTP, as a browser would.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "process/process.h"

namespace ovelo::testing {

// The one helper that starts `ovelo --serve` (plus `extra_args`) with the test's current
// environment and reads the address line it prints. Its standard error goes to the test's
// own, or is appended to `stderr_path` when one is given. A start that fails is recorded as
// a test failure and leaves started() false. The destructor stops it with SIGTERM if it
// still runs. `program` is the built executable unless a test runs a copy of it.
class ServeProcess {
 public:
  explicit ServeProcess(std::vector<std::string> extra_args = {}, std::string stderr_path = {},
                        std::string program = OVELO_BINARY);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool started() const { return port_ > 0; }
  pid_t pid() const { return child_.pid(); }
  const std::string& address_line() const { return address_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host_header() const { return "127.0.0.1:" + std::to_string(port_); }

  // A client with no credentials.
  std::unique_ptr<httplib::Client> client() const;
  // POST /api/commands/<name> with the bearer token.
  httplib::Result post_command(const std::string& name, const std::string& body) const;
  // The JSON result of a command that must answer 200 (a test failure is recorded otherwise).
  Json command(const std::string& name, const Json& args = Json::object()) const;

  // Sends the signal and waits for the end; how the process ended.
  ExitStatus stop(int signal_number);
  // What the server printed on standard output after its address line, read once it ended.
  const std::string& later_output() const { return later_output_; }

 private:
  Child child_;
  std::unique_ptr<LineReader> stdout_reader_;  // keeps what it read past the first line
  bool running_ = false;
  std::string address_line_;
  int port_ = 0;
  std::string token_;
  std::string later_output_;
};

// One Server-Sent-Events connection to /api/events on its own thread, collecting every frame
// (comments included) as it arrives.
class EventStream {
 public:
  EventStream(const ServeProcess& server);
  ~EventStream();  // ends the connection and joins the thread

  struct Event {
    std::string name;
    std::string data;
  };
  // Waits until the server has confirmed the subscription.
  bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `count` events named `name` have arrived.
  bool wait_for(const std::string& name, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::vector<Event> events();

 private:
  void on_data(const char* data, size_t length);

  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_;
  bool connected_ = false;
  bool ended_ = false;
  bool closing_ = false;
  std::vector<Event> events_;
};

}  // namespace ovelo::testing
