#include "repos/review_diff.h"

#include "repos/commit_diff.h"
#include "repos/worktree.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/text.h"
#include "tools/tool_command.h"

namespace ovelo {

namespace {

// git in the worktree; its error is git's own last words, or how it could not run.
Result<std::string> git_in(const std::string& worktree, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", worktree});
  return git_text(args);
}

// The lines of a text, without their line feeds.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The commit and the base branch, both checked in one `git cat-file --batch-check`: the worktree
// is there and holds the reviewed commit (otherwise the checkout is gone), and the base branch
// is the clone's last sight of it: the pull request's own base when it was fetched (posting
// does that), else the remote's default branch. Nothing here asks the network.
Result<std::string> check_source_and_base(const DiffSource& source) {
  if (!is_commit_id(source.commit)) return invalid_argument("Not a commit id: " + source.commit);
  std::error_code error;
  if (source.worktree.empty() || !std::filesystem::is_directory(source.worktree, error) ||
      !std::filesystem::exists(source.worktree + "/.git", error))
    return not_found(kCheckoutGone);
  const std::vector<std::string> candidates = {
      pr_base_ref(source.pr_number), "refs/remotes/origin/HEAD",
      "refs/remotes/origin/main", "refs/remotes/origin/master"};
  std::string input = source.commit + "^{commit}\n";
  for (const std::string& ref : candidates) input += ref + "^{commit}\n";
  auto output =
      run_tool("git", {"-C", source.worktree, "cat-file", "--batch-check"}, std::move(input));
  if (!output || !output->status.success()) return not_found(kCheckoutGone);
  // One line per name asked: "<id> commit <size>", or "<name> missing" (or "ambiguous").
  const std::vector<std::string_view> answers = split_lines(output->stdout_text);
  const auto is_commit = [&](size_t i) {
    return i < answers.size() && answers[i].find(" commit ") != std::string_view::npos;
  };
  if (!is_commit(0)) return not_found(kCheckoutGone);
  for (size_t i = 0; i < candidates.size(); ++i)
    if (is_commit(i + 1)) return candidates[i];
  return not_found("The clone has no base branch to compare this pull request with");
}

// The same three lines of context as GitHub's diff of a pull request, renames found; the
// user's own diff settings (external tools, text conversions, colours, prefixes) left out.
// The files' list (NUL-separated, full object ids) comes first, then the patch, in one run.
std::vector<std::string> diff_options() {
  return {"-c",           "core.quotePath=false", "diff",           "--no-color",
          "--no-ext-diff", "--no-textconv",      "--unified=3",    "--find-renames",
          "--src-prefix=a/", "--dst-prefix=b/",  "-z",             "--raw",
          "--no-abbrev",   "--patch"};
}

// "12" of a count; "-" (a binary file) and anything else read as nothing.
std::optional<int64_t> count_of(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "-12,3" or "+5" of a hunk header: start and count (1 when the count is left out).
bool read_range(std::string_view text, char sign, int64_t& start, int64_t& lines) {
  if (text.empty() || text[0] != sign) return false;
  text.remove_prefix(1);
  const size_t comma = text.find(',');
  auto first = count_of(text.substr(0, comma));
  if (!first) return false;
  start = *first;
  lines = 1;
  if (comma != std::string_view::npos) {
    auto count = count_of(text.substr(comma + 1));
    if (!count) return false;
    lines = *count;
  }
  return true;
}


// One file's section of the patch from its first hunk on: its added and removed lines counted
// and, when `keep`, its hunks read (nothing before the first "@@" is a hunk).
void read_hunks(std::string_view text, DiffFile& file, bool keep) {
  std::vector<DiffHunk> hunks;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const char kind = line[0];
    if (kind == '+') ++file.additions;
    else if (kind == '-') ++file.deletions;
    if (!keep) continue;
    if (kind == '@') {
      DiffHunk header;
      if (read_hunk_header(line, header)) hunks.push_back(std::move(header));
    } else if (!hunks.empty() && (kind == ' ' || kind == '+' || kind == '-' || kind == '\\')) {
      hunks.back().lines.emplace_back(line);
    }
  }
  if (keep) file.hunks = std::move(hunks);
}

// The patch cut at its "diff --git " lines (no line of a hunk starts so: hunk lines start with
// their kind), one section per file in git's order.
std::vector<std::string_view> patch_sections(std::string_view patch) {
  std::vector<std::string_view> sections;
  const std::string_view marker = "diff --git ";
  size_t at = patch.substr(0, marker.size()) == marker ? 0 : patch.find("\ndiff --git ");
  if (at == std::string_view::npos) return sections;
  if (at != 0) ++at;
  while (at < patch.size()) {
    size_t next = patch.find("\ndiff --git ", at);
    const size_t end = next == std::string_view::npos ? patch.size() : next + 1;
    sections.push_back(patch.substr(at, end - at));
    at = end;
  }
  return sections;
}

// The part of a section from its first hunk on: what the bound and the size count.
std::string_view hunk_text(std::string_view section) {
  if (section.substr(0, 3) == "@@ ") return section;
  const size_t first = section.find("\n@@ ");
  return first == std::string_view::npos ? std::string_view() : section.substr(first + 1);
}

bool is_plain_path(const std::string& path) {
  if (path.empty() || path.size() > 4096 || path[0] == '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos)
    return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// An added file's one hunk holds all its lines: their number is known without reading it.
std::optional<int64_t> lines_from_hunks(const DiffFile& file) {
  if (file.status != "added" || !file.hunks) return std::nullopt;
  if (file.hunks->empty()) return 0;
  const DiffHunk& hunk = file.hunks->front();
  if (file.hunks->size() != 1 || hunk.old_start != 0 || hunk.new_start != 1) return std::nullopt;
  return hunk.new_lines;
}

// The number of lines of each file's new side at the commit, read in one `git cat-file --batch`
// by object id: what lies after the last hunk is shown on request, so its length must be known.
Status count_new_lines(const DiffSource& source, std::vector<DiffFile>& files) {
  std::string input;
  std::vector<DiffFile*> asked;
  for (DiffFile& file : files) {
    if (file.status == "deleted" || file.binary || file.new_id.empty()) continue;
    if (auto known = lines_from_hunks(file)) {
      file.new_line_count = *known;
      continue;
    }
    input += file.new_id + "\n";
    asked.push_back(&file);
  }
  if (asked.empty()) return {};
  auto output = run_tool("git", {"-C", source.worktree, "cat-file", "--batch"}, std::move(input));
  if (!output) return make_error("Failed to run git: " + output.error());
  if (!output->status.success()) return make_error(trim(utf8_lossy(output->stderr_text)));
  const std::string_view text = output->stdout_text;
  size_t at = 0;
  for (DiffFile* file : asked) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    const std::string_view header = text.substr(at, end - at);
    at = end + 1;
    // "<id> blob <size>", or "<id> missing" (a submodule's commit, say).
    const size_t space = header.rfind(' ');
    auto size = space == std::string_view::npos ? std::nullopt : count_of(header.substr(space + 1));
    if (!size || header.find(" blob ") == std::string_view::npos) continue;
    const std::string_view content = text.substr(at, std::min<size_t>(*size, text.size() - at));
    file->new_line_count = std::count(content.begin(), content.end(), '\n') +
                           (!content.empty() && content.back() != '\n' ? 1 : 0);
    at += content.size() + 1;
  }
  return {};
}

struct Computed {
  std::string merge_base;
  std::string base_ref;
  std::vector<DiffFile> files;
};

// The files of the diff with their hunks (those over `bound` left out); their line counts are
// read apart, for the files that need them.
Result<Computed> compute(const DiffSource& source, size_t bound) {
  OVELO_TRY(auto ref, check_source_and_base(source));
  OVELO_TRY(auto merge_base_text, git_in(source.worktree, {"merge-base", ref, source.commit}));
  const std::string merge_base = trim(merge_base_text);
  auto args = diff_options();
  args.insert(args.end(), {merge_base, source.commit});
  OVELO_TRY(auto output, git_in(source.worktree, args));
  // Valid text (the usual case) is parsed as it came, without a copy.
  if (!is_valid_utf8(output)) output = utf8_lossy(output);
  OVELO_TRY(auto files, parse_review_diff(output, bound));
  return Computed{merge_base, ref, std::move(files)};
}

// The file of the diff a request names, checked for a plain path first.
Result<DiffFile> find_file(const DiffSource& source, const std::string& path, size_t bound) {
  if (!is_plain_path(path)) return invalid_argument("Not a path in the repository: " + path);
  OVELO_TRY(auto computed, compute(source, bound));
  for (DiffFile& file : computed.files)
    if (file.path == path) return std::move(file);
  return not_found("The pull request does not change " + path);
}

}  // namespace

bool read_hunk_header(std::string_view line, DiffHunk& hunk) {
  if (line.substr(0, 3) != "@@ ") return false;
  line.remove_prefix(3);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  if (!read_range(line.substr(0, space), '-', hunk.old_start, hunk.old_lines)) return false;
  line.remove_prefix(space + 1);
  const size_t end = line.find(" @@");
  if (end == std::string_view::npos) return false;
  if (!read_range(line.substr(0, end), '+', hunk.new_start, hunk.new_lines)) return false;
  line.remove_prefix(end + 3);
  if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  hunk.section = std::string(line);
  return true;
}

Result<std::vector<DiffFile>> parse_review_diff(std::string_view output, size_t bound) {
  std::vector<DiffFile> files;
  size_t at = 0;
  const auto field = [&]() -> std::optional<std::string_view> {
    const size_t end = output.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = output.substr(at, end - at);
    at = end + 1;
    return text;
  };
  // The list's entries: ":<old mode> <new mode> <old id> <new id> <status>", then one path, or
  // two for a rename or copy; an empty field ends the list, the patch follows.
  while (at < output.size() && output[at] == ':') {
    const auto entry = field();
    if (!entry) return make_error("git's list of changed files ends early");
    const size_t last_space = entry->rfind(' ');
    const char letter = last_space == std::string_view::npos ? '?' : (*entry)[last_space + 1];
    DiffFile file;
    if (last_space != std::string_view::npos) {
      const size_t id_start = entry->rfind(' ', last_space - 1);
      if (id_start != std::string_view::npos) {
        const std::string_view id = entry->substr(id_start + 1, last_space - id_start - 1);
        // A side that is not there has an id of zeros.
        if (id.find_first_not_of('0') != std::string_view::npos) file.new_id = std::string(id);
      }
    }
    const bool two = letter == 'R' || letter == 'C';
    const auto first = field();
    const auto second = two ? field() : first;
    if (!first || !second) return make_error("git's list of changed files ends early");
    file.old_path = utf8_lossy(std::string(*first));
    file.path = two ? utf8_lossy(std::string(*second)) : file.old_path;
    switch (letter) {
      case 'A': file.status = "added"; break;
      case 'D': file.status = "deleted"; break;
      case 'R': file.status = "renamed"; break;
      case 'C': file.status = "added"; break;  // a copy is a new file to its reader
      default: file.status = "modified"; break;
    }
    files.push_back(std::move(file));
  }
  if (at < output.size() && output[at] == '\0') ++at;
  const std::vector<std::string_view> sections = patch_sections(output.substr(at));
  if (sections.size() != files.size())
    return make_error("git's diff names " + std::to_string(sections.size()) + " files, its list " +
                      std::to_string(files.size()));
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string_view text = hunk_text(sections[f]);
    const std::string_view head = sections[f].substr(0, sections[f].size() - text.size());
    files[f].binary = head.find("\nBinary files ") != std::string_view::npos ||
                      head.find("\nGIT binary patch") != std::string_view::npos;
    files[f].patch_bytes = text.size();
    read_hunks(text, files[f], text.size() <= bound);
  }
  return files;
}

Result<ReviewDiff> review_diff(const DiffSource& source, size_t bound) {
  OVELO_TRY(auto computed, compute(source, bound));
  OVELO_CHECK(count_new_lines(source, computed.files));
  return ReviewDiff{source.commit, computed.merge_base, computed.base_ref,
                    std::move(computed.files)};
}

Result<DiffFile> review_diff_file(const DiffSource& source, const std::string& path) {
  OVELO_TRY(auto file, find_file(source, path, kDiffFileMost));
  if (!file.hunks)
    return invalid_argument("The changes of " + path + " are too large to show (" +
                            std::to_string(file.patch_bytes >> 20) + " MB)");
  std::vector<DiffFile> one;
  one.push_back(std::move(file));
  OVELO_CHECK(count_new_lines(source, one));
  return std::move(one.front());
}

Result<std::vector<std::string>> review_file_lines(const DiffSource& source,
                                                   const std::string& path, int64_t first,
                                                   int64_t last) {
  // Only a file the pull request changes, by its name in the diff: nothing else of the
  // repository (and nothing outside it) is read through here.
  OVELO_TRY(auto file, find_file(source, path, 0));
  if (file.status == "deleted") return not_found(path + " is deleted by the pull request");
  if (file.binary) return invalid_argument(path + " is a binary file");
  OVELO_TRY(auto text, git_in(source.worktree, {"show", source.commit + ":" + path}));
  std::vector<std::string> lines;
  first = std::max<int64_t>(1, first);
  int64_t number = 0;
  size_t start = 0;
  while (start < text.size() && number < last) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (++number >= first) lines.push_back(utf8_lossy(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The answers move the lines into the JSON: a large pull request's text is not copied again.
// They send what the records below declare (the diff's tests check the answers against them).
Json to_json(DiffHunk&& hunk) {
  Json lines = Json::array();
  auto& list = lines.get_ref<Json::array_t&>();
  list.reserve(hunk.lines.size());
  for (std::string& line : hunk.lines) list.emplace_back(std::move(line));
  return {{"old_start", hunk.old_start}, {"old_lines", hunk.old_lines},
          {"new_start", hunk.new_start}, {"new_lines", hunk.new_lines},
          {"section", std::move(hunk.section)}, {"lines", std::move(lines)}};
}

Json to_json(DiffFile&& file) {
  Json hunks = nullptr;
  if (file.hunks) {
    hunks = Json::array();
    auto& list = hunks.get_ref<Json::array_t&>();
    list.reserve(file.hunks->size());
    for (DiffHunk& hunk : *file.hunks) list.push_back(to_json(std::move(hunk)));
  }
  return {{"path", std::move(file.path)},
          {"old_path", std::move(file.old_path)},
          {"status", std::move(file.status)},
          {"binary", file.binary},
          {"additions", file.additions},
          {"deletions", file.deletions},
          {"patch_bytes", file.patch_bytes},
          {"new_line_count", file.new_line_count},
          {"hunks", std::move(hunks)}};
}

Json to_json(ReviewDiff&& diff) {
  Json files = Json::array();
  auto& list = files.get_ref<Json::array_t&>();
  list.reserve(diff.files.size());
  for (DiffFile& file : diff.files) list.push_back(to_json(std::move(file)));
  return {{"commit", std::move(diff.commit)},
          {"merge_base", std::move(diff.merge_base)},
          {"base_ref", std::move(diff.base_ref)},
          {"files", std::move(files)}};
}

const Record<DiffHunk>& record_of(const DiffHunk*) {
  static const Record<DiffHunk> record(
      "DiffHunk",
      "One hunk of a changed file: each line starts with its kind (\" \", \"+\", \"-\", or "
      "\"\\\\\").",
      field("old_start", &DiffHunk::old_start), field("old_lines", &DiffHunk::old_lines),
      field("new_start", &DiffHunk::new_start), field("new_lines", &DiffHunk::new_lines),
      field("section", &DiffHunk::section), field("lines", &DiffHunk::lines));
  return record;
}

const Record<DiffFile>& record_of(const DiffFile*) {
  static const Record<DiffFile> record(
      "DiffFile", "", field("path", &DiffFile::path), field("old_path", &DiffFile::old_path),
      field("status", &DiffFile::status,
            choice_shape("", {"added", "modified", "renamed", "deleted"})),
      field("binary", &DiffFile::binary), field("additions", &DiffFile::additions),
      field("deletions", &DiffFile::deletions), field("patch_bytes", &DiffFile::patch_bytes),
      field("new_line_count", &DiffFile::new_line_count)
          .doc("The lines of the new side (0 when deleted or binary)."),
      field("hunks", &DiffFile::hunks)
          .doc("Null when too large to come with the others: read it with getReviewDiffFile."));
  return record;
}

const Record<ReviewDiff>& record_of(const ReviewDiff*) {
  static const Record<ReviewDiff> record(
      "ReviewDiff",
      "The changes of the reviewed commit against its merge base with the base branch.",
      field("commit", &ReviewDiff::commit), field("merge_base", &ReviewDiff::merge_base),
      field("base_ref", &ReviewDiff::base_ref), field("files", &ReviewDiff::files));
  return record;
}

}  // namespace ovelo
