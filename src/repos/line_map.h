// Where the lines of one commit's files are in a later commit: read from the diff of the two,
// so that a finding about a line that only moved (lines added or removed above it) is found
// again at its new number, and one about a line that changed is not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ovelo {

class LineMap {
 public:
  // One hunk of a file's diff without context lines: `old_count` lines from `old_start` became
  // `new_count` lines (a count of 0: nothing was removed, the lines were put after
  // `old_start`).
  struct Hunk {
    int64_t old_start = 0;
    int64_t old_count = 0;
    int64_t new_count = 0;
  };

  // From `git diff --unified=0` output: the hunks of each file changed in place (a renamed,
  // added or deleted file maps none of its lines).
  static LineMap from_diff(std::string_view diff);

  // Where line `line` of `file` in the older commit is in the newer one; nothing when the line
  // was changed or removed, or the file was renamed or deleted. Files without hunks are as
  // they were.
  std::optional<int64_t> map(const std::string& file, int64_t line) const;

 private:
  std::map<std::string, std::vector<Hunk>> hunks_;  // by path, in order
  std::map<std::string, bool> gone_;                // renamed or deleted paths
};

// The line map from `older` to `newer` in the clone (`git diff --unified=0`, without the
// user's diff settings). Errors are git's own message.
Result<LineMap> line_map_between(const std::string& clone, const std::string& older,
                                 const std::string& newer);

}  // namespace ovelo
