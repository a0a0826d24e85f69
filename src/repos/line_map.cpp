/*
 * Parses a diff without context lines into hunks per file, and uses them to carry an old line
 * number over to the newer commit. line_map_between runs git and gives its text to from_diff,
 * which fills both maps; map only reads them, so one diff can answer many questions. The lookup
 * relies on a file's hunks standing in ascending order, as git prints them.
 */
#include "repos/line_map.h"

#include "base/text.h"
#include "repos/commit_diff.h"
#include "repos/review_diff.h"

namespace ovelo {

namespace {

// "@@ -a[,b] +c[,d] @@..." into a hunk.
std::optional<LineMap::Hunk> read_hunk(std::string_view line) {
  DiffHunk read;
  if (!read_hunk_header(line, read)) return std::nullopt;
  return LineMap::Hunk{read.old_start, read.old_lines, read.new_lines};
}

// The path of a "--- a/<path>" or "+++ b/<path>" line; nothing for /dev/null.
std::optional<std::string> side_path(std::string_view line, std::string_view prefix) {
  // Both callers have matched "--- " or "+++ " already, so four bytes are there to remove.
  line.remove_prefix(4);
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  // git ends a path that holds spaces with a tab.
  if (!line.empty() && line.back() == '\t') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

LineMap LineMap::from_diff(std::string_view diff) {
  LineMap map;
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  // Points into map.hunks_, whose entries stay in place as others are added; null while the
  // current file's hunks are to be passed over.
  std::vector<Hunk>* hunks = nullptr;
  size_t start = 0;
  while (start < diff.size()) {
    size_t end = diff.find('\n', start);
    if (end == std::string_view::npos) end = diff.size();
    const std::string_view line = diff.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("diff --git ")) {
      old_path.reset();
      new_path.reset();
      hunks = nullptr;
    } else if (line.starts_with("--- ")) {
      old_path = side_path(line, "a/");
    } else if (line.starts_with("+++ ")) {
      new_path = side_path(line, "b/");
      if (old_path && new_path && *old_path == *new_path) {
        hunks = &map.hunks_[*old_path];
      } else {
        // A deleted file has /dev/null as its new side, so only old_path is set. An added file has
        // no old path and leaves no entry.
        if (old_path) map.gone_[*old_path] = true;
        hunks = nullptr;
      }
    } else if (line.starts_with("rename from ")) {
      // A rename without changes has no "---" and "+++" lines, so this line alone tells of it.
      map.gone_[std::string(line.substr(12))] = true;
    } else if (hunks && line.starts_with("@@ ")) {
      if (std::optional<Hunk> hunk = read_hunk(line)) hunks->push_back(*hunk);
    }
  }
  return map;
}

std::optional<int64_t> LineMap::map(const std::string& file, int64_t line) const {
  if (gone_.count(file)) return std::nullopt;
  auto found = hunks_.find(file);
  if (found == hunks_.end()) return line;
  int64_t shift = 0;
  for (const Hunk& hunk : found->second) {
    if (hunk.old_count == 0) {
      // Lines put after old_start move the lines below it.
      if (hunk.old_start < line) shift += hunk.new_count;
      continue;
    }
    if (line < hunk.old_start) break;
    if (line < hunk.old_start + hunk.old_count) return std::nullopt;  // changed or removed
    shift += hunk.new_count - hunk.old_count;
  }
  return line + shift;
}

Result<LineMap> line_map_between(const std::string& clone, const std::string& older,
                                 const std::string& newer) {
  // Context lines would count as part of a hunk, and map would then give up unchanged lines near a
  // change.
  OVELO_TRY(std::string diff,
            git_text({"-C", clone, "-c", "core.quotePath=false", "diff", "--no-color",
                      "--no-ext-diff", "--no-textconv", "--unified=0", "--find-renames",
                      "--src-prefix=a/", "--dst-prefix=b/", older, newer}));
  return LineMap::from_diff(utf8_lossy(diff));
}

}  // namespace ovelo
