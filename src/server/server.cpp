// Browser mode: the whole core behind a loopback HTTP server. The page and its files are
// served from memory; commands arrive as POST /api/commands/<name>; events leave as
// Server-Sent Events on GET /api/events.
#include "server/server.h"

#include <httplib.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/descriptors.h"
#include "startup/startup.h"
#include "assets/assets.h"
#include "platform/workers.h"
#include "commands/dispatcher.h"
#include "logger/logger.h"
#include "server/access.h"
#include "server/event_hub.h"
#include "server/server_app.h"

namespace ovelo {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr size_t kMaxBodyBytes = 1u << 20;
constexpr size_t kWorkerThreads = 32;  // each connected event stream holds one
// Event streams beyond this are refused, so that commands always find a free worker.
constexpr size_t kMaxEventStreams = 24;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr const char* kJson = "application/json";

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Sends `body` as it is: a sized content provider is the one kind of body the library does not
// compress on its own.
void send_as_is(httplib::Response& res, std::string body, const std::string& mime) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), mime,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

// Answers go out uncompressed. The library would otherwise compress JSON for any client that
// accepts it, and with Brotli at its highest quality: 1.3 s for the 1.5 MB of one long
// review's messages, where sending them over the loopback takes a millisecond.
void answer_ok(httplib::Response& res, const Json& value) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, json_text(value), kJson);
}

// Errors are short and keep a plain body, which tells the error handler below that the
// answer is already written.
void answer_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json_text(Json(message)), kJson);
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

struct Access {
  int port = 0;
  std::string token;
  std::string cookie_name;  // includes the port: two instances never overwrite each other

  bool authorized(const httplib::Request& req) const {
    if (auto bearer = bearer_token(req.get_header_value("Authorization")))
      if (constant_time_equal(*bearer, token)) return true;
    if (auto cookie = cookie_value(req.get_header_value("Cookie"), cookie_name))
      if (constant_time_equal(*cookie, token)) return true;
    return false;
  }
};

// The checks every request passes before it is routed: Host (against DNS rebinding),
// Origin (against other sites' pages), and the token for everything under /api/.
httplib::Server::HandlerResponse check_request(const Access& access, const httplib::Request& req,
                                               httplib::Response& res) {
  if (!host_allowed(req.get_header_value("Host"), access.port)) {
    answer_error(res, 421, "Misdirected request");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"), access.port)) {
    answer_error(res, 403, "Forbidden origin");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (starts_with(req.path, "/api/") && !access.authorized(req)) {
    answer_error(res, 401, "Unauthorized: open the address that Ovelo printed at start-up");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// "/?token=<token>": sets the session cookie and sends the browser on to "/", so the token
// leaves the address bar and the history.
void handle_token_login(const Access& access, const httplib::Request& req, httplib::Response& res) {
  if (!constant_time_equal(req.get_param_value("token"), access.token)) {
    answer_error(res, 401, "Invalid token");
    return;
  }
  res.status = 303;
  res.set_header("Set-Cookie",
                 access.cookie_name + "=" + access.token + "; Path=/; HttpOnly; SameSite=Strict");
  res.set_header("Location", "/");
  res.set_header("Cache-Control", "no-store");
}

void serve_asset(const httplib::Request& req, httplib::Response& res) {
  const EmbeddedAsset* asset = find_asset(req.path);
  if (!asset) {
    res.status = 404;
    res.set_content("Not found", "text/plain; charset=utf-8");
    return;
  }
  // Served through a sized content provider: the library then sends the bytes as they are
  // and does not compress them a second time.
  res.set_header("Vary", "Accept-Encoding");
  res.set_header("Cache-Control", starts_with(req.path, "/assets/")
                                      ? "public, max-age=31536000, immutable"
                                      : "no-cache");
  if (accepts_gzip(req.get_header_value("Accept-Encoding"))) {
    res.set_header("Content-Encoding", "gzip");
    const unsigned char* data = asset->gzip_data;
    res.set_content_provider(asset->gzip_size, std::string(asset->mime),
                             [data](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(reinterpret_cast<const char*>(data) + offset,
                                                 length);
                             });
    return;
  }
  send_as_is(res, inflate_asset(*asset), std::string(asset->mime));
}

// An event stream is opened only as the page's EventSource opens it: asking for
// text/event-stream, and not as an image, frame, script or document the page (or an answer it
// renders) would load, which would hold a stream slot and a connection for nothing.
bool asks_for_event_stream(const httplib::Request& req) {
  if (req.get_header_value("Accept").find("text/event-stream") == std::string::npos) return false;
  return !req.has_header("Sec-Fetch-Dest") || req.get_header_value("Sec-Fetch-Dest") == "empty";
}

void serve_events(const std::shared_ptr<EventHub>& hub, const httplib::Request& req,
                  httplib::Response& res) {
  if (!asks_for_event_stream(req)) {
    answer_error(res, 406, "The event stream is read with Accept: text/event-stream");
    return;
  }
  auto subscriber = hub->subscribe(kMaxEventStreams);
  if (!subscriber) {
    answer_error(res, 503, "Too many open event streams");
    return;
  }
  res.set_header("Cache-Control", "no-store");
  // Runs on the HTTP worker thread that serves this client, for as long as it is connected.
  auto first = std::make_shared<bool>(true);
  res.set_chunked_content_provider(
      "text/event-stream",
      [subscriber, first](size_t, httplib::DataSink& sink) {
        std::string frames;
        if (*first) {
          *first = false;
          frames = ": connected\n\n";  // tells the client its subscription is in place
        } else {
          switch (subscriber->next(kKeepAliveInterval, frames)) {
            case EventSubscriber::Wait::Closed:
              return false;
            case EventSubscriber::Wait::Timeout:
              frames = ": keep-alive\n\n";
              break;
            case EventSubscriber::Wait::Frames:
              break;
          }
        }
        return sink.write(frames.data(), frames.size());
      },
      [hub, subscriber](bool) { hub->unsubscribe(subscriber); });
}

// The HTTP status of a failed command: the caller's mistake, a missing record or command, or a
// failure of the system.
int error_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgument:
      return 400;
    case ErrorKind::NotFound:
      return 404;
    case ErrorKind::Internal:
      break;
  }
  return 500;
}

// Runs on an HTTP worker thread, which waits for the command's answer.
void serve_command(Dispatcher& dispatcher, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  if (!is_command(name)) {
    answer_error(res, 404, "unknown command `" + name + "`");
    return;
  }
  Json args = Json::object();
  if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
    args = Json::parse(req.body, nullptr, false);
    if (args.is_discarded()) {
      answer_error(res, 400, "invalid args for command `" + name + "`: the body is not JSON");
      return;
    }
  }
  CommandOutcome outcome = dispatcher.call(name, args);
  if (outcome) {
    answer_ok(res, outcome.value());
  } else {
    answer_error(res, error_status(outcome.error_kind()), outcome.error());
  }
}

// SIGINT and SIGTERM are caught by a handler that writes the signal's number into a pipe; one
// thread reads the pipe and stops the server. A handler (rather than blocking the signals and
// waiting with sigwait) also works when libraries have started threads of their own before
// main, which would otherwise take the signal with its default action. A zero byte only ends
// the reading thread when the server has stopped by itself.
int g_signal_pipe_write = -1;

extern "C" void forward_signal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t ignored = ::write(g_signal_pipe_write, &byte, 1);
  errno = saved_errno;
}

class SignalWatcher {
 public:
  // Before any thread of ours exists. Returns false when the pipe cannot be made.
  static bool install() {
    if (open_pipe(pipe_) != 0) return false;
    g_signal_pipe_write = pipe_[1];
    struct sigaction action {};
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
  }

  SignalWatcher(httplib::Server& server, std::shared_ptr<EventHub> hub)
      : thread_([this, &server, hub] {
          name_this_thread("signals");
          watch(server, *hub);
        }) {}

  // Ends the watching thread: it may be waiting for a signal or for the server to start.
  ~SignalWatcher() {
    finished_ = true;
    const unsigned char wake = 0;
    [[maybe_unused]] ssize_t ignored = ::write(pipe_[1], &wake, 1);
    thread_.join();
  }

  bool stop_requested() const { return stop_requested_; }

 private:
  void watch(httplib::Server& server, EventHub& hub) {
    for (;;) {
      unsigned char signal_number = 0;
      const ssize_t n = ::read(pipe_[0], &signal_number, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (signal_number == 0) {
        if (finished_) return;
        continue;
      }
      stop_requested_ = true;
      log("INFO", std::string("Received ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                      ", stopping the server");
      hub.close_all();  // every event stream ends, freeing its worker
      // A signal that arrives while the server is still starting waits for it to run.
      while (!server.is_running() && !finished_)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      server.stop();
      return;
    }
  }

  static inline int pipe_[2] = {-1, -1};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace

int run_server(DatabasePtr db, const ServeOptions& options) {
  if (!SignalWatcher::install()) {
    std::fprintf(stderr, "Failed to watch for signals: %s\n", std::strerror(errno));
    return 1;
  }

  auto token = generate_access_token();
  if (!token) {
    std::fprintf(stderr, "Failed to generate an access token: /dev/urandom cannot be read\n");
    return 1;
  }

  auto hub = std::make_shared<EventHub>();
  auto app = std::make_shared<ServerApp>(hub);
  Dispatcher dispatcher(CommandContext{app, db});

  httplib::Server server;
  // The pool's threads begin with the name of the thread that makes them: they are named for
  // what they do while they are made.
  server.new_task_queue = [] {
    const std::string own = this_thread_name();
    name_this_thread("http");
    auto* pool = new httplib::ThreadPool(kWorkerThreads);
    name_this_thread(own.c_str());
    return pool;
  };
  // Only SO_REUSEADDR: no second process may share the port (SO_REUSEPORT would allow it).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_payload_max_length(kMaxBodyBytes);

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
  } else if (!server.bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port <= 0) {
    const std::string message =
        "Failed to listen on " + std::string(kHost) + ":" + std::to_string(options.port);
    log("ERROR", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }

  const Access access{port, *token, "ovelo_session_" + std::to_string(port)};

  server.set_default_headers({
      {"Content-Security-Policy", std::string(content_security_policy())},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  });
  server.set_pre_routing_handler([&access](const httplib::Request& req, httplib::Response& res) {
    return check_request(access, req, res);
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                   httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      answer_error(res, 413, "The request body is larger than 1 MiB");
    } else if (starts_with(req.path, "/api/")) {
      answer_error(res, res.status,
                   res.status == 404 ? "Not found" : "HTTP error " + std::to_string(res.status));
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer_error(res, 500, "Internal server error");
      });

  server.Post(R"(/api/commands/([^/]+))",
              [&dispatcher](const httplib::Request& req, httplib::Response& res) {
                serve_command(dispatcher, req, res);
              });
  server.Get("/api/events",
             [hub](const httplib::Request& req, httplib::Response& res) {
               serve_events(hub, req, res);
             });
  server.Get(R"(/.*)", [&access](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" && req.has_param("token")) {
      handle_token_login(access, req, res);
      return;
    }
    serve_asset(req, res);
  });

  // Only once the port is ours: an instance that cannot start leaves the store alone.
  if (Status started = start_core(app, db); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }

  bool listened = false;
  bool stop_requested = false;
  {
    SignalWatcher watcher(server, hub);
    // The one line on standard output; the token is never written to the log.
    std::printf("Ovelo is serving at http://%s:%d/?token=%s\n", kHost, port, token->c_str());
    std::fflush(stdout);
    log("INFO",
        "Serving the interface on http://" + std::string(kHost) + ":" + std::to_string(port) + "/");
    listened = server.listen_after_bind();
    hub->close_all();
    stop_requested = watcher.stop_requested();
  }
  // The running reviewers end with the process, and their reviews are marked cancelled.
  stop_core(*app, *db);
  if (stop_requested) {
    log("INFO", "Server stopped");
    return 0;
  }
  const std::string message =
      listened ? "The server stopped unexpectedly" : "The server could not accept connections";
  log("ERROR", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace ovelo
