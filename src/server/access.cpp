/*
 * Creates the access token and judges request headers against it and against the server's own
 * address. No function keeps state between calls. Arguments come in as views and text goes out as
 * an owned copy, so a result may outlive the request it was read from. The cookie and encoding
 * parsers loop by cutting the first item off their view of the header.
 */
#include "server/access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/text.h"

namespace ovelo {

namespace {

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> generate_access_token() {
  unsigned char bytes[32];
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = ::read(fd, bytes + have, sizeof bytes - have);
    // A signal may interrupt the read before any byte arrives; that is retried, while end of file
    // or another error leaves the loop with too few bytes and so yields no token.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  if (have != sizeof bytes) return std::nullopt;
  static const char* const kHex = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    // High four bits first: 0xa7 becomes "a7".
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  // Differing bits accumulate here, and volatile keeps the compiler from ending the loop at the
  // first mismatch.
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool host_allowed(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // The whole text must match: for port 8080 "LocalHost:8080" passes, but "localhost" alone does
  // not.
  const std::string value = ascii_lower(host);
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

bool origin_allowed(std::string_view origin, int port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string value = ascii_lower(origin);
  return value == "http://127.0.0.1" + suffix || value == "http://localhost" + suffix;
}

std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    const size_t end = cookie_header.find(';');
    std::string_view pair = trim_spaces(cookie_header.substr(0, end));
    // Without the npos case, end + 1 would wrap to 0 and the loop would never end.
    cookie_header =
        end == std::string_view::npos ? std::string_view{} : cookie_header.substr(end + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim_spaces(pair.substr(0, equals)) != name) continue;
    // Split at the first equals sign only, so "a=b=c" gives "b=c".
    std::string_view value = trim_spaces(pair.substr(equals + 1));
    // A lone quote is both front and back; the length test leaves it as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // The first match wins, and an empty value is still a found cookie.
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  authorization = trim_spaces(authorization);
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() <= kScheme.size() ||
      ascii_lower(authorization.substr(0, kScheme.size())) != kScheme)
    return std::nullopt;
  std::string_view token = trim_spaces(authorization.substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool accepts_gzip(std::string_view accept_encoding) {
  bool gzip_seen = false, gzip_ok = false, star_ok = false;
  while (!accept_encoding.empty()) {
    const size_t end = accept_encoding.find(',');
    std::string_view item = trim_spaces(accept_encoding.substr(0, end));
    accept_encoding =
        end == std::string_view::npos ? std::string_view{} : accept_encoding.substr(end + 1);
    const size_t semicolon = item.find(';');
    const std::string coding = ascii_lower(trim_spaces(item.substr(0, semicolon)));
    bool allowed = true;
    if (semicolon != std::string_view::npos) {
      std::string params = ascii_lower(item.substr(semicolon + 1));
      const size_t q = params.find("q=");
      // Text that is not a number reads as 0 and so refuses the coding.
      if (q != std::string::npos) allowed = std::strtod(params.c_str() + q + 2, nullptr) > 0.0;
    }
    if (coding == "gzip" || coding == "x-gzip") {
      gzip_seen = true;
      gzip_ok = allowed;
    } else if (coding == "*") {
      star_ok = allowed;
    }
  }
  // A named gzip outranks the wildcard wherever it stands: "gzip;q=0, *" gives false.
  return gzip_seen ? gzip_ok : star_ok;
}

}  // namespace ovelo
