/*
 * Plain sockets to the loopback address carry hand-built HTTP requests, either as a single
 * exchange read until the server closes or as an event stream followed by a thread. For the
 * stream, read_loop turns bytes into decoded text and parse_frames turns that text into events,
 * while callers wait on one condition variable. The mutex guards the status, the closed flag and
 * the event list, which the reader shares with them. The remaining functions take their answers
 * from files under /proc, read afresh on each call.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace ovelo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever"; zero makes it check
// once and return.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take just part of the data, so the loop continues from `sent`. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return instead of a SIGPIPE that would end the
    // test program.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// "HTTP/1.1 200 OK" gives 200; anything that is not an HTTP/1.0 or 1.1 status line gives 0, the
// same value as no answer.
int parse_status(const std::string& head) {
  static const std::regex status_line(R"(^HTTP/1\.[01] (\d{3}))");
  std::smatch match;
  if (!std::regex_search(head, match, status_line)) return 0;
  return std::stoi(match[1]);
}

// Fields of /proc/<pid>/stat after the command name: state, then the parent's pid.
bool read_stat(pid_t pid, char& state, pid_t& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain spaces and parentheses, so the last ')' marks its end: "42
  // (a) b) S 7" yields state S and parent 7.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  return static_cast<bool>(rest >> state >> parent);
}

}  // namespace

int connect_loopback(int port) {
  // Close-on-exec keeps programs started by the test from inheriting the connection and holding it
  // open. On success the caller owns the descriptor and must close it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HttpReply http_exchange(int port, const std::string& raw, std::chrono::milliseconds timeout) {
  HttpReply reply;
  int fd = connect_loopback(port);
  if (fd < 0) return reply;
  std::string received;
  if (send_all(fd, raw)) {
    // One deadline covers the whole answer, so a server that trickles bytes cannot extend it.
    // Whatever arrived before the deadline is still parsed below.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      int ready = ::poll(&p, 1, remaining_ms(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[65536];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  // The +2 keeps the line break of the last header, so each header line ends in one. The body is
  // left as received: chunked coding is not undone here.
  reply.headers = received.substr(0, end + 2);
  reply.body = received.substr(end + 4);
  reply.status = parse_status(reply.headers);
  return reply;
}

// "Connection: close" lets http_exchange finish when the server hangs up rather than at its
// timeout. The name goes into the path unescaped.
HttpReply call_command(const ServeProcess& server, const std::string& name, const std::string& body) {
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  return http_exchange(server.port(), "POST /api/commands/" + name + " HTTP/1.1\r\nHost: " + host +
                                          "\r\nAuthorization: Bearer " + server.token() +
                                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                                          std::to_string(body.size()) +
                                          "\r\nConnection: close\r\n\r\n" + body);
}

std::string events_request(const ServeProcess& server) {
  return "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
         "\r\nAuthorization: Bearer " + server.token() + "\r\nAccept: text/event-stream\r\n\r\n";
}

SseClient::SseClient(const ServeProcess& server) {
  fd_ = connect_loopback(server.port());
  if (fd_ < 0 || !send_all(fd_, events_request(server))) {
    // No lock is needed, as the reader thread does not exist yet. With closed_ set, status() and
    // wait_for() return at once instead of waiting out their time.
    closed_ = true;
    return;
  }
  reader_ = std::thread([this] { read_loop(); });
}

SseClient::~SseClient() {
  // The shutdown wakes a reader blocked in recv so that the join can finish. The descriptor is
  // closed after the join, since its number could otherwise be reused while the reader still reads
  // from it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Reads the answer's head, then undoes the chunked transfer coding and hands the text on to
// the frame parser. Ends when the server closes the stream or the socket is shut down.
void SseClient::read_loop() {
  // `raw` holds bytes not yet decoded and `text` holds decoded text not yet forming a whole frame.
  // Both carry over between reads, because chunks and frames may be split anywhere.
  std::string raw, text;
  bool in_body = false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
    size_t pos = 0;
    if (!in_body) {
      size_t end = raw.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      {
        std::lock_guard lock(mutex_);
        status_ = parse_status(raw.substr(0, end));
      }
      changed_.notify_all();
      in_body = true;
      // The same read may already hold the first chunks, so decoding goes on right after the blank
      // line.
      pos = end + 4;
    }
    bool finished = false;
    for (;;) {
      size_t line_end = raw.find("\r\n", pos);
      if (line_end == std::string::npos) break;
      size_t size = 0;
      try {
        // The size is hexadecimal and parsing stops at the first other character. For
        // "5\r\nhello\r\n" the line ends at 1, the data starts at 3 and the next chunk at 10.
        size = std::stoul(raw.substr(pos, line_end - pos), nullptr, 16);
      } catch (...) {
        finished = true;  // not chunked coding: treat as the end of the stream
        break;
      }
      if (size == 0) {
        finished = true;
        break;
      }
      // The chunk or its closing line break is incomplete; `pos` stays at the size line, so the
      // chunk is decoded from its start after the next read.
      if (raw.size() < line_end + 2 + size + 2) break;
      text.append(raw, line_end + 2, size);
      pos = line_end + 2 + size + 2;
    }
    raw.erase(0, pos);
    parse_frames(text);
    if (finished) break;
  }
  {
    // Set after the last frames are stored, so whoever sees the stream closed also sees all its
    // parsed events.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

// Consumes the complete frames in `text` and leaves an unfinished tail for the next call. A frame
// without a data line produces no event.
void SseClient::parse_frames(std::string& text) {
  size_t pos = 0;
  std::vector<SseEvent> parsed;
  for (;;) {
    size_t end = text.find("\n\n", pos);
    if (end == std::string::npos) break;
    std::string frame = text.substr(pos, end - pos);
    pos = end + 2;
    SseEvent event;
    bool has_data = false;
    std::istringstream lines(frame);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
      if (line.rfind("data: ", 0) == 0) {
        // Text that is not JSON becomes a discarded value; an exception here would escape the
        // reader thread and end the program.
        event.payload = Json::parse(line.substr(6), nullptr, false);
        has_data = true;
      }
    }
    if (has_data) parsed.push_back(std::move(event));
  }
  text.erase(0, pos);
  if (parsed.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& event : parsed) events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

int SseClient::status() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return status_ != 0 || closed_; });
  // Still 0 if the stream closed or the time ran out before the head arrived.
  return status_;
}

bool SseClient::wait_for(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
  // Reads events_ without locking, so it must run with the mutex held, as it does in the wait and
  // after it.
  auto counted = [&] {
    size_t n = 0;
    for (const auto& event : events_)
      if (event.name == name) ++n;
    return n;
  };
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || counted() >= count; });
  // Counted again, so a stream that closed after delivering enough events still gives true.
  return counted() >= count;
}

std::vector<SseEvent> SseClient::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

size_t SseClient::count(const std::string& name) {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& event : events_)
    if (event.name == name) ++n;
  return n;
}

bool SseClient::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names; this skips the others, such as "self". A process
    // that ends before its stat is read is left out by read_stat.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (read_stat(std::stoi(name), state, parent) && parent == pid) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<pid_t> zombie_children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (pid_t child : children_of(pid)) {
    char state = 0;
    pid_t parent = 0;
    if (read_stat(child, state, parent) && state == 'Z') out.push_back(child);
  }
  return out;
}

// Gives 0 when the folder cannot be opened. For the calling process itself, the descriptor used
// for the listing is counted too.
size_t open_fd_count(pid_t pid) {
  size_t n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return n;
}

size_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// A stat file that cannot be read counts as ended.
bool process_ended(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return !read_stat(pid, state, parent) || state == 'Z';
}

}  // namespace ovelo::testing
