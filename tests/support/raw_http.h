// Speaks raw HTTP to a running `ovelo --serve` (so tests control every header and byte),
// follows its event stream, and looks at the process from outside through /proc (children,
// zombies, descriptors, memory).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "process/process.h"
#include "support/serve_process.h"

namespace ovelo::testing {

struct HttpReply {
  int status = 0;  // 0 when no answer came
  std::string headers;
  std::string body;
};

// Sends `raw` (a complete request) and reads the answer until the server closes or the
// timeout passes. Requests should say "Connection: close".
HttpReply http_exchange(int port, const std::string& raw,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
// A POST of a command with the bearer token and correct Host.
HttpReply call_command(const ServeProcess& server, const std::string& name, const std::string& body);

int connect_loopback(int port);  // -1 on failure
std::string events_request(const ServeProcess& server);

struct SseEvent {
  std::string name;
  Json payload;
};

// Follows GET /api/events on its own thread, reading as fast as the server sends.
class SseClient {
 public:
  explicit SseClient(const ServeProcess& server);
  ~SseClient();  // closes the connection and joins the reader

  int status();  // the HTTP status once the answer's head has arrived (waits up to 10 s)
  // Waits until `count` events named `name` have arrived; false on timeout or a closed stream.
  bool wait_for(const std::string& name, size_t count, std::chrono::milliseconds timeout);
  std::vector<SseEvent> events();
  size_t count(const std::string& name);
  bool closed();

 private:
  void read_loop();
  void parse_frames(std::string& text);

  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  bool closed_ = false;
  std::vector<SseEvent> events_;
  std::thread reader_;
};

// What /proc says about a process.
std::vector<pid_t> children_of(pid_t pid);
std::vector<pid_t> zombie_children_of(pid_t pid);
size_t open_fd_count(pid_t pid);
size_t resident_kib(pid_t pid);
// True when the process is gone or a zombie (it can no longer run).
bool process_ended(pid_t pid);

}  // namespace ovelo::testing
