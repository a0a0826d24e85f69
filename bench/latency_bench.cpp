// Event latency and browser-mode start. `ovelo --serve` runs with a stand-in `claude` that
// writes transcript lines at a steady pace, each carrying the time it was written; a Server-Sent
// Events client of the server notes when each line's "review-stream" event arrives. The same
// pacer writing into a plain pipe read by this process, in the same run, is the baseline: the
// latency floor of the machine at that moment. Also: the time from starting `ovelo --serve`
// to its printed address and to the first byte of the page, against the same times of a
// minimal loopback HTTP server process (this program with --minimal-server).
//
//   bench_latency --ovelo PATH --login-shell PATH [--dir DIR] [--lines N] [--interval-ms N]
//                 [--label TEXT] [--starts N]
//   bench_latency --pace LINES INTERVAL_MS GO_FILE      (the stand-in reviewer)
//   bench_latency --minimal-server                      (the baseline of the start figures)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "db/database.h"
#include "stream_lines.h"

extern char** environ;

namespace {

int64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(3);
    done += static_cast<size_t>(n);
  }
}

// The stand-in reviewer: waits for GO_FILE, then writes a system line, LINES assistant text
// lines INTERVAL_MS apart (each starting with "LAT:<seq>:<monotonic ns>:"), a result line.
int pace(size_t lines, double interval_ms, const std::string& go_file) {
  while (access(go_file.c_str(), F_OK) != 0) usleep(2000);
  bench::StreamWriter writer(9);
  write_all(1, bench::StreamWriter::system_line() + "\n");
  int64_t next = mono_ns();
  const auto step = static_cast<int64_t>(interval_ms * 1e6);
  for (size_t seq = 0; seq < lines; ++seq) {
    next += step;
    timespec at{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    // The text is made before the clock is read, so the time is that of the write.
    std::string body = writer.marked_text_line("LAT:" + std::to_string(seq) + ":");
    std::string stamp = std::to_string(mono_ns());
    body.insert(body.find("LAT:") + 4 + std::to_string(seq).size() + 1, stamp + ":");
    write_all(1, body + "\n");
  }
  write_all(1, bench::StreamWriter::result_line() + "\n");
  return 0;
}

// Finds every "LAT:<seq>:<ns>:" in the text and records now - ns for a seq not seen yet.
void collect(const std::string& text, int64_t now, std::map<size_t, double>& latency_ms) {
  size_t at = 0;
  while ((at = text.find("LAT:", at)) != std::string::npos) {
    at += 4;
    char* end = nullptr;
    unsigned long long seq = std::strtoull(text.c_str() + at, &end, 10);
    if (*end != ':') continue;
    long long sent = std::strtoll(end + 1, &end, 10);
    if (*end != ':') continue;
    latency_ms.emplace(seq, static_cast<double>(now - sent) / 1e6);
  }
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) bench::die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  // The server's log lines would drown the figures: they go to the log file anyway.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
    bench::die("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  child.out = pipefd[0];
  return child;
}

// Reads one line from fd, giving up after timeout_ms.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string line;
  auto begin = bench::Clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = timeout_ms - static_cast<int>(bench::ms_since(begin));
    if (left <= 0 || poll(&p, 1, left) <= 0) return std::nullopt;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Served {
  Child child;
  int port = 0;
  std::string token;
  double address_ms = 0;
};

// Starts a server and waits for the line with its address, "... http://127.0.0.1:<port>/"
// with "?token=<t>" after it for `ovelo --serve`.
Served serve(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Served s;
  auto begin = bench::Clock::now();
  s.child = start(argv, env);
  auto line = read_line(s.child.out, 20000);
  s.address_ms = bench::ms_since(begin);
  const std::string prefix = "http://127.0.0.1:";
  size_t at = line ? line->find(prefix) : std::string::npos;
  if (at == std::string::npos) bench::die(argv[0] + " printed no address");
  s.port = std::stoi(line->substr(at + prefix.size()));
  auto token_at = line->find("token=");
  if (token_at != std::string::npos) s.token = line->substr(token_at + 6);
  return s;
}

void stop(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
  }
  if (child.out >= 0) close(child.out);
  child.out = -1;
}

// Milliseconds from `begin` to the first byte of the answer to GET / on the port.
double first_byte_ms(int port, bench::Clock::time_point begin) {
  int fd = connect_loopback(port);
  if (fd < 0) bench::die("cannot connect to the server");
  write_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  char c;
  if (read(fd, &c, 1) != 1) bench::die("no answer to GET /");
  double ms = bench::ms_since(begin);
  close(fd);
  return ms;
}

// The baseline of the start figures, run as its own process: a loopback listener that prints
// its address, then answers every connection with a small fixed page until it is stopped.
int minimal_server() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 16) != 0) {
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("Minimal server at http://127.0.0.1:%d/\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    char buf[4096];
    (void)read(fd, buf, sizeof buf);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20\r\n\r\n"
                  "<!doctype html><p>\n");
    close(fd);
  }
}

struct Options {
  std::string ovelo, login_shell, dir, label = "disk";
  size_t lines = 2000;
  double interval_ms = 20;
  int starts = 5;
};

std::vector<std::string> environment(const std::filesystem::path& home,
                                     const std::filesystem::path& bin,
                                     const std::string& login_shell) {
  std::vector<std::string> env;
  const char* path = getenv("PATH");
  env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  env.push_back("HOME=" + home.string());
  env.push_back("SHELL=" + login_shell);
  return env;
}

void write_executable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  if (chmod(path.c_str(), 0755) != 0) bench::die("chmod " + path.string());
}

// Latencies of `lines` paced lines through a plain pipe into this process.
std::vector<double> pipe_baseline(const std::string& self, const Options& o,
                                  const std::filesystem::path& dir) {
  auto go = dir / "go-pipe";
  std::ofstream(go).put('\n');
  Child pacer = start({self, "--pace", std::to_string(o.lines), std::to_string(o.interval_ms),
                       go.string()},
                      {});
  std::map<size_t, double> latency;
  char buf[65536];
  ssize_t n;
  std::string pending;
  while ((n = read(pacer.out, buf, sizeof buf)) > 0) {
    int64_t now = mono_ns();
    pending.append(buf, static_cast<size_t>(n));
    size_t cut = pending.rfind('\n');
    if (cut == std::string::npos) continue;
    collect(pending.substr(0, cut), now, latency);
    pending.erase(0, cut + 1);
  }
  int status = 0;
  waitpid(pacer.pid, &status, 0);
  close(pacer.out);
  std::vector<double> out;
  for (auto& [seq, ms] : latency) out.push_back(ms);
  return out;
}

// Latencies of `lines` paced lines from the reviewer to an event-stream client of the server.
std::vector<double> served_latency(const Options& o, const std::filesystem::path& dir,
                                   const std::string& self) {
  auto home = dir / "home";
  auto bin = dir / "bin";
  auto repo = dir / "repo";
  std::filesystem::create_directories(home / ".ovelo");
  std::filesystem::create_directories(repo);
  auto go = dir / "go-serve";
  write_executable(bin / "claude", "#!/bin/sh\nexec \"" + self + "\" --pace " +
                                       std::to_string(o.lines) + " " +
                                       std::to_string(o.interval_ms) + " \"" + go.string() +
                                       "\"\n");
  {
    // A queued review, which the polling thread's first pass starts.
    auto opened = ovelo::Database::open((home / ".ovelo" / "data.db").string());
    if (!opened) bench::die(opened.error());
    auto db = *opened;
    auto repo_id = db->add_repo(repo.string(), "acme/widgets");
    if (!repo_id) bench::die(repo_id.error());
    auto pr = db->upsert_pull_request(*repo_id, 7, "Parser fixes",
                                      "https://github.com/acme/widgets/pull/7", "dev");
    if (!pr) bench::die(pr.error());
    if (auto review = db->create_review(pr->id, std::nullopt); !review) bench::die(review.error());
  }
  Served s = serve({o.ovelo, "--serve"}, environment(home, bin, o.login_shell));
  int fd = connect_loopback(s.port);
  if (fd < 0) bench::die("cannot connect to the server");
  write_all(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                    "\r\nAuthorization: Bearer " + s.token + "\r\nAccept: text/event-stream\r\n\r\n");
  // Wait until the subscription is in place, then let the reviewer go.
  std::string received;
  char buf[65536];
  auto begin = bench::Clock::now();
  while (received.find(": connected") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) bench::die("the event stream did not open: " + received);
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) bench::die("the event stream closed: " + received);
    received.append(buf, static_cast<size_t>(n));
  }
  if (received.find(" 200 ") == std::string::npos) bench::die("event stream refused: " + received);
  std::ofstream(go).put('\n');

  std::map<size_t, double> latency;
  std::string pending;
  const double limit_ms = static_cast<double>(o.lines) * o.interval_ms + 60000;
  begin = bench::Clock::now();
  while (latency.size() < o.lines && bench::ms_since(begin) < limit_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    int64_t now = mono_ns();
    pending.append(buf, static_cast<size_t>(n));
    // An event ends with a blank line; only whole events are looked at.
    size_t cut = pending.rfind("\n\n");
    if (cut == std::string::npos) continue;
    collect(pending.substr(0, cut), now, latency);
    pending.erase(0, cut + 2);
  }
  close(fd);
  stop(s.child);
  if (latency.size() < o.lines) {
    std::fprintf(stderr, "latency: only %zu of %zu events arrived\n", latency.size(), o.lines);
  }
  std::vector<double> out;
  for (auto& [seq, ms] : latency) out.push_back(ms);
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--ovelo") o.ovelo = value;
    else if (key == "--login-shell") o.login_shell = value;
    else if (key == "--dir") o.dir = value;
    else if (key == "--lines") o.lines = std::stoul(value);
    else if (key == "--interval-ms") o.interval_ms = std::stod(value);
    else if (key == "--label") o.label = value;
    else if (key == "--starts") o.starts = std::stoi(value);
    else bench::die("unknown option " + key);
  }
  if (o.ovelo.empty() || o.login_shell.empty()) bench::die("--ovelo and --login-shell needed");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--pace") {
    return pace(std::stoul(argv[2]), std::stod(argv[3]), argv[4]);
  }
  if (argc == 2 && std::string(argv[1]) == "--minimal-server") return minimal_server();
  signal(SIGPIPE, SIG_IGN);
  Options o = parse(argc, argv);
  if (!o.dir.empty()) setenv("OVELO_BENCH_DIR", o.dir.c_str(), 1);
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string where = "(" + o.label + ")";

  // Start: the first start makes the data folder and the store; the later ones open it. Each
  // start of `ovelo --serve` is paired with a start of the minimal server.
  if (o.starts > 0) {
    bench::ScratchDir dir("ovelo-start-bench");
    std::filesystem::create_directories(dir.path() / "bin");
    write_executable(dir.path() / "bin" / "gh",
                     "#!/bin/sh\necho 'gh: not logged in' >&2\nexit 1\n");
    auto env = environment(dir.path() / "home", dir.path() / "bin", o.login_shell);
    double first_address = 0, first_byte = 0;
    std::vector<double> address, byte, base_address, base_byte;
    for (int i = 0; i <= o.starts; ++i) {
      auto begin = bench::Clock::now();
      Served s = serve({o.ovelo, "--serve"}, env);
      double to_byte = first_byte_ms(s.port, begin);
      stop(s.child);
      if (i == 0) {
        first_address = s.address_ms;
        first_byte = to_byte;
        continue;
      }
      address.push_back(s.address_ms);
      byte.push_back(to_byte);
      begin = bench::Clock::now();
      Served m = serve({self, "--minimal-server"}, env);
      base_byte.push_back(first_byte_ms(m.port, begin));
      base_address.push_back(m.address_ms);
      stop(m.child);
    }
    double addr = bench::median(address), to_byte = bench::median(byte);
    double base_addr = bench::median(base_address), base_to_byte = bench::median(base_byte);
    bench::figure("start", "to printed address " + where, addr, "ms", "", -1,
                  "median of " + std::to_string(o.starts) + "; x" +
                      bench::fixed(addr / base_addr, 1) + " a minimal server process (" +
                      bench::fixed(base_addr, 2) + " ms); first start, new store " +
                      bench::fixed(first_address, 1) + " ms");
    bench::figure("start", "to first byte of the page " + where, to_byte, "ms", "", -1,
                  "median; x" + bench::fixed(to_byte / base_to_byte, 1) +
                      " a minimal server process (" + bench::fixed(base_to_byte, 2) +
                      " ms); first start " + bench::fixed(first_byte, 1) + " ms");
  }

  if (o.lines > 0) {
    bench::ScratchDir dir("ovelo-latency-bench");
    std::filesystem::create_directories(dir.path() / "bin");
    write_executable(dir.path() / "bin" / "gh", "#!/bin/sh\necho 'gh: not logged in' >&2\nexit 1\n");
    std::vector<double> base = pipe_baseline(self, o, dir.path());
    std::vector<double> served = served_latency(o, dir.path(), self);
    if (served.empty()) bench::die("no event arrived");
    std::string pace = std::to_string(o.lines) + " lines " + bench::fixed(o.interval_ms, 0) +
                       " ms apart";
    double p50 = bench::quantile(served, 0.5), p99 = bench::quantile(served, 0.99);
    bench::figure("latency", "line to SSE event p50 " + where, p50, "ms", "", -1,
                  pace + "; pipe baseline p50 " + bench::fixed(bench::quantile(base, 0.5), 3) +
                      " ms");
    bench::figure("latency", "line to SSE event p99 " + where, p99, "ms", "<= 10 ms",
                  p99 <= 10 && served.size() == o.lines,
                  std::to_string(served.size()) + " of " + std::to_string(o.lines) +
                      " events; pipe baseline p99 " +
                      bench::fixed(bench::quantile(base, 0.99), 3) + " ms; max " +
                      bench::fixed(bench::quantile(served, 1.0), 1) + " ms");
  }
  return 0;
}
