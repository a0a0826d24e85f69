/*
 * Builds the text of a desktop entry and writes it to disk or removes it. The program's path is
 * first checked for control characters, then quoted as an Exec argument, then escaped again as a
 * key's value, in that order. A write goes to a temporary file in the same folder and then a
 * rename, so a failure before the rename leaves an earlier entry as it was.
 */
#include "platform/login_start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/config.h"
#include "platform/folders.h"

namespace ovelo {

namespace {

// One argument of an Exec line: bare when it holds only characters that need no quoting,
// else in double quotes with ", `, $ and \ escaped. A % is doubled either way.
std::string exec_argument(const std::string& argument) {
  static const char* kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-,=:@%";
  // An empty argument counts as not plain, so it comes out as a pair of quotes instead of
  // vanishing from the line.
  const bool plain = !argument.empty() && argument.find_first_not_of(kPlain) == std::string::npos;
  std::string out;
  if (!plain) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (!plain) out += '"';
  return out;
}

// A value of a desktop entry's key: a backslash is itself escaped.
std::string entry_value(const std::string& text) {
  // Runs after the quoting, so its backslashes are doubled too: /opt/a$b leaves exec_argument as
  // "/opt/a\$b" and is written as "/opt/a\\$b".
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Error file_error(const std::string& what, const std::string& path, const std::string& reason) {
  return make_error("Cannot " + what + " the autostart entry " + path + ": " + reason);
}

}  // namespace

std::string autostart_entry_path() {
  return config_home() + "/autostart/" + config::kAppId + ".desktop";
}

Result<std::string> autostart_entry(const std::string& program) {
  // The bytes are read as unsigned: where char is signed, the UTF-8 bytes from 0x80 up would be
  // negative and refused as below 0x20.
  for (unsigned char c : program) {
    if (c < 0x20 || c == 0x7f)
      return invalid_argument("Cannot start " + program +
                              " at login: its path holds a control character");
  }
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + config::kProductName +
         "\n" + "Comment=Review the pull requests waiting for you with an AI reviewer\n" +
         "Exec=" + entry_value(exec_argument(program)) + " --hidden\n" + "Icon=" + config::kAppId +
         "\n" + "Terminal=false\n" + "X-GNOME-Autostart-enabled=true\n";
}

Status set_start_at_login(bool enabled, const std::string& program) {
  const std::string path = autostart_entry_path();
  std::error_code error;
  if (!enabled) {
    // An absent file makes remove return false without setting the error, so disabling twice
    // succeeds.
    std::filesystem::remove(path, error);
    if (error) return file_error("remove", path, error.message());
    return {};
  }
  // Comes before any change on disk, so a refused path leaves the existing entry alone.
  OVELO_TRY(std::string text, autostart_entry(program));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return file_error("write", path, error.message());
  // Written beside it and renamed over it: the session never reads half an entry.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      const std::string reason = std::strerror(errno);
      std::filesystem::remove(temporary, error);
      return file_error("write", path, reason);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Copied before the remove below, whose own system calls may change errno.
    const std::string reason = std::strerror(errno);
    std::filesystem::remove(temporary, error);
    return file_error("write", path, reason);
  }
  return {};
}

}  // namespace ovelo
