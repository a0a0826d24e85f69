// The access rules of browser mode: a random token per launch, and the checks on Host,
// Origin, the session cookie and the Authorization header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovelo {

// 32 bytes (256 bits) from /dev/urandom as 64 lower-case hex digits; nothing when the system's
// random source cannot be read.
std::optional<std::string> generate_access_token();

// Compares in time that depends only on the lengths, never on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// "127.0.0.1:<port>" or "localhost:<port>" (the host name in any letter case).
bool host_allowed(std::string_view host, int port);
// The server's own origin: "http://127.0.0.1:<port>" or "http://localhost:<port>".
bool origin_allowed(std::string_view origin, int port);

// The value of the cookie `name` in a Cookie header.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);
// The token of "Authorization: Bearer <token>" (scheme in any letter case).
std::optional<std::string> bearer_token(std::string_view authorization);

// Whether an Accept-Encoding header admits gzip (explicitly or through "*", with q > 0).
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace ovelo
