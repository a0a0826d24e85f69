#include "tools/shell.h"

#include "base/paths.h"

namespace ovelo {

std::string shell_quote(const std::string& value) {
  // Inside single quotes nothing is special to the shell; a quote itself is written as
  // end-quote, escaped quote, start-quote.
  std::string word = "'";
  for (char c : value) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

std::string shell_join(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  return line;
}

SpawnOptions shell_command(const std::string& command_line) {
  SpawnOptions options;
  options.program = login_shell_program();
  options.args = {"-li", "-c", command_line};
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  return options;
}

}  // namespace ovelo
