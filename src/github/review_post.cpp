/*
 * Works out which lines of a pull request a review can comment on, and posts such a review through
 * gh. The line ranges come either from git's diff text or from the JSON of GitHub's file list;
 * both ways end in patch_commentable_ranges, which counts new-side lines from each hunk header.
 * The two functions that call gh check first that it ran, then that it succeeded, and only then
 * read its output. They share gh_failure for the words of a refusal.
 */
#include "github/review_post.h"

#include <algorithm>
#include <sstream>

#include "base/text.h"
#include "github/repo_ref.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

// "@@ -12,3 +14,5 @@ ..." -> 14 (the first line of the new side); nothing for other lines.
std::optional<int64_t> hunk_start(const std::string& line) {
  if (line.rfind("@@ ", 0) != 0) return std::nullopt;
  const size_t plus = line.find(" +");
  // The search for " +" passes over the old side's numbers, whose count of lines may be missing,
  // as in "@@ -1 +1,2 @@".
  if (plus == std::string::npos) return std::nullopt;
  int64_t start = 0;
  size_t i = plus + 2;
  if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    start = start * 10 + (line[i] - '0');
    // Checked after each digit, so `start` is at most 2^40 before the next multiplication by ten
    // and cannot overflow.
    if (start > (int64_t{1} << 40)) return std::nullopt;
  }
  return start;
}

void add_line(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t line) {
  if (!ranges.empty() && ranges.back().second + 1 == line)
    ranges.back().second = line;
  else
    ranges.emplace_back(line, line);
}

// A path as git prints it on a "+++ " line: C-quoted when it holds a quote, a backslash or a
// control character; followed by a tab when it holds a space.
std::string diff_path(std::string text) {
  if (!text.empty() && text.back() == '\t') text.pop_back();
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string path;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // An ordinary character is copied, and so is a backslash directly before the closing quote,
    // which has nothing left to escape.
    if (text[i] != '\\' || i + 2 >= text.size()) {
      path += text[i];
      continue;
    }
    const char c = text[++i];
    if (c >= '0' && c <= '7' && i + 2 < text.size()) {
      // Git writes a byte as three octal digits: \303 gives 192 + 0 + 3 = 195. A character of
      // several bytes comes as several such escapes, put together again byte by byte.
      path += static_cast<char>(((c - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0'));
      i += 2;
      continue;
    }
    switch (c) {
      case 'n': path += '\n'; break;
      case 't': path += '\t'; break;
      case 'a': path += '\a'; break;
      case 'b': path += '\b'; break;
      case 'f': path += '\f'; break;
      case 'r': path += '\r'; break;
      case 'v': path += '\v'; break;
      default: path += c;
    }
  }
  return path;
}

}  // namespace

// The new side's lines that the patch shows: added ("+") and unchanged ("  ") ones.
std::vector<std::pair<int64_t, int64_t>> patch_commentable_ranges(const std::string& patch) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::optional<int64_t> next;
  std::istringstream lines(patch);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto start = hunk_start(line)) {
      next = *start;
      continue;
    }
    // Text before the first hunk header has no line number yet and is passed over.
    if (!next || line.empty()) continue;
    if (line[0] == '+' || line[0] == ' ') add_line(ranges, (*next)++);
  }
  return ranges;
}

CommentableLines parse_git_diff_lines(const std::string& diff_text) {
  CommentableLines lines;
  std::optional<std::string> path;  // the file being read, once its "+++ " line named it
  std::string patch;
  bool in_hunks = false;
  // Stores the file read so far and clears the state for the next one. A file whose new name was
  // never set, deleted or binary, adds no entry. It runs at each "diff --git " line and once more
  // after the loop, or the last file would be lost.
  auto finish = [&] {
    if (path) lines.files[*path] = patch_commentable_ranges(patch);
    path.reset();
    patch.clear();
    in_hunks = false;
  };
  std::istringstream in(diff_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("diff --git ", 0) == 0) {
      finish();
      continue;
    }
    // Inside a hunk, an added line whose own text starts with "++ " also reads "+++ ", so the name
    // is taken only before the first hunk.
    if (!in_hunks && line.rfind("+++ ", 0) == 0) {
      const std::string name = diff_path(line.substr(4));
      if (name.rfind("b/", 0) == 0) path = name.substr(2);  // "/dev/null": a deleted file
      continue;
    }
    if (line.rfind("@@ ", 0) == 0) in_hunks = true;
    if (in_hunks) patch += line + "\n";
  }
  finish();
  return lines;
}

namespace {

// Picks the most telling words for a failed gh call: GitHub's "message" with the entries of
// "errors" joined by "; ", else standard error, else the exit status in words. The parse is told
// not to throw; output that is not JSON gives a value that is no object and falls through.
std::string gh_failure(const Output& output) {
  // gh prints GitHub's error body on standard output and a summary on standard error.
  Json body = Json::parse(utf8_lossy(output.stdout_text), nullptr, false);
  if (body.is_object() && body.contains("message") && body["message"].is_string()) {
    std::string message = body["message"].get<std::string>();
    if (auto errors = body.find("errors"); errors != body.end() && errors->is_array()) {
      for (const Json& error : *errors) {
        if (error.is_string()) message += "; " + error.get<std::string>();
        else if (error.is_object() && error.contains("message") && error["message"].is_string())
          message += "; " + error["message"].get<std::string>();
      }
    }
    return message;
  }
  const std::string stderr_text = trim(utf8_lossy(output.stderr_text));
  return stderr_text.empty() ? output.status.in_words() : stderr_text;
}

}  // namespace

bool CommentableLines::contains(const std::string& path, int64_t line) const {
  // A path the diff does not name has no lines, and both ends of a range count as inside it.
  auto file = files.find(path);
  if (file == files.end()) return false;
  return std::any_of(file->second.begin(), file->second.end(),
                     [&](const auto& range) { return range.first <= line && line <= range.second; });
}

Result<CommentableLines> parse_commentable_lines(const std::string& json_text) {
  const std::string prefix = "Failed to read the pull request's files: ";
  CommentableLines lines;
  std::istringstream in(json_text);
  try {
    // Reads one array per turn until only white space is left. Blank output therefore gives an
    // empty result, not a parse error, while a bad page at any point fails the whole call.
    while ((in >> std::ws) && in.peek() != std::char_traits<char>::eof()) {
      Json page;
      in >> page;
      if (!page.is_array()) return make_error(prefix + "expected a JSON array");
      for (const Json& file : page) {
        if (!file.is_object() || !file.contains("filename") || !file["filename"].is_string())
          return make_error(prefix + "a file without a name");
        auto patch = file.find("patch");
        // A binary or very large file comes without a patch: no line of it can be commented.
        lines.files[file["filename"].get<std::string>()] =
            patch != file.end() && patch->is_string()
                ? patch_commentable_ranges(patch->get<std::string>())
                : std::vector<std::pair<int64_t, int64_t>>{};
      }
    }
  } catch (const Json::exception& e) {
    return make_error(prefix + e.what());
  }
  return lines;
}

Result<CommentableLines> fetch_commentable_lines(const std::string& github_repo, int64_t number) {
  // The path carries only owner and name; another host reaches gh through the environment.
  auto output = run_tool("gh",
                         {"api", "--paginate",
                          "repos/" + repo_owner_name(github_repo) + "/pulls/" +
                              std::to_string(number) + "/files"},
                         std::nullopt, gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  if (!output->status.success())
    return make_error("Failed to read the pull request's files: " + gh_failure(*output));
  return parse_commentable_lines(utf8_lossy(output->stdout_text));
}

Result<std::string> post_pr_review(const std::string& github_repo, int64_t number,
                                   const Json& review) {
  // The review goes in on standard input. Bytes that are not valid UTF-8 are replaced while it is
  // written out, where the default handler would throw.
  auto output = run_tool("gh",
                         {"api", "--method", "POST",
                          "repos/" + repo_owner_name(github_repo) + "/pulls/" +
                              std::to_string(number) + "/reviews",
                          "--input", "-"},
                         review.dump(-1, ' ', false, Json::error_handler_t::replace),
                         gh_host_environment(github_repo));
  if (!output) return make_error("Failed to run gh: " + output.error());
  if (!output->status.success())
    return make_error("GitHub refused the review: " + gh_failure(*output));
  Json answer = Json::parse(utf8_lossy(output->stdout_text), nullptr, false);
  // Posted, whatever the answer says beside: reporting a failure now would invite posting twice.
  if (!answer.is_object() || !answer.contains("html_url") || !answer["html_url"].is_string())
    return std::string();
  return answer["html_url"].get<std::string>();
}

}  // namespace ovelo
