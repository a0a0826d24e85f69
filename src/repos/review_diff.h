// The changes a review read: the diff of the reviewed commit against its merge base with the
// pull request's base branch, computed in the review's worktree with git alone (no network),
// file by file with their hunks, for the Changes view beside the conversation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/shape.h"

namespace ovelo {

// A file's hunks larger than this (their text, in bytes) are left out of the whole diff and
// read on request, one file at a time.
inline constexpr size_t kDiffFileBound = 1 << 20;
// A file's hunks are never sent beyond this, even on request.
inline constexpr size_t kDiffFileMost = 32u << 20;

// What the user sees when the review's worktree is no more (a closed pull request, a review of
// an older head whose checkout was removed).
inline constexpr const char* kCheckoutGone =
    "This review's checkout is gone; re-review to see its changes";

struct DiffHunk {
  int64_t old_start = 0;
  int64_t old_lines = 0;
  int64_t new_start = 0;
  int64_t new_lines = 0;
  std::string section;  // what git names after the second "@@" (a function's heading)
  // Each line as git prints it: its kind first (' ', '+', '-', or '\' for "No newline at end
  // of file"), then its text.
  std::vector<std::string> lines;
};

struct DiffFile {
  std::string path;      // the new name (the old one for a deleted file)
  std::string old_path;  // the old name (differs from `path` when renamed)
  std::string status;    // "added", "modified", "renamed", "deleted"
  bool binary = false;
  int64_t additions = 0;
  int64_t deletions = 0;
  size_t patch_bytes = 0;  // the size of its hunks' text
  int64_t new_line_count = 0;  // the lines of its new side (0 when deleted or binary)
  std::string new_id;  // git's id of its new side (empty when deleted); not sent
  // The hunks; nothing when left out for their size (read them with `review_diff_file`).
  std::optional<std::vector<DiffHunk>> hunks;
};

struct ReviewDiff {
  std::string commit;      // the reviewed commit
  std::string merge_base;  // what it is compared with
  std::string base_ref;    // the ref the merge base was taken with
  std::vector<DiffFile> files;
};

// Where a review's worktree is and what it reviewed.
struct DiffSource {
  std::string worktree;
  int64_t pr_number = 0;
  std::string commit;
};

// The files of the reviewed commit with their hunks, those of each file whose hunks exceed
// `bound` bytes left out. NotFound kCheckoutGone when the worktree or the commit is gone;
// InvalidArgument for a commit that is not a commit id; otherwise git's own message.
Result<ReviewDiff> review_diff(const DiffSource& source, size_t bound = kDiffFileBound);

// One file of that diff with all its hunks. InvalidArgument for a path that is not a plain
// relative path; NotFound for one the diff does not change.
Result<DiffFile> review_diff_file(const DiffSource& source, const std::string& path);

// Lines `first` to `last` (1-based, inclusive, cut to the file's end) of a changed file as the
// reviewed commit has it: the unchanged lines between hunks, read from the checkout's commit.
// The same errors as review_diff_file; a deleted file has no such lines (NotFound).
Result<std::vector<std::string>> review_file_lines(const DiffSource& source,
                                                   const std::string& path, int64_t first,
                                                   int64_t last);

// The answers' JSON, as their wire forms below declare it; the text of the lines is moved into it.
Json to_json(DiffHunk&& hunk);
Json to_json(DiffFile&& file);
Json to_json(ReviewDiff&& diff);
// Their wire forms (base/shape.h), from which the interface's types are made.
const Record<DiffHunk>& record_of(const DiffHunk*);
const Record<DiffFile>& record_of(const DiffFile*);
const Record<ReviewDiff>& record_of(const ReviewDiff*);

// A hunk's header, "@@ -1,3 +1,4 @@ section", into `hunk` (a count left out is 1); false when
// `line` is not one.
bool read_hunk_header(std::string_view line, DiffHunk& hunk);

// The output of `git diff -z --raw --no-abbrev --patch`: each file's names, status and new id
// from the list that comes first, its counts, binary mark and hunks from its section of the
// patch after it. Files whose section exceeds `bound` bytes have no hunks (their line counts
// are left at 0). Exposed for its tests and fuzzing.
Result<std::vector<DiffFile>> parse_review_diff(std::string_view output, size_t bound);

}  // namespace ovelo
