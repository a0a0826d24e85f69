// The wire forms of the commands' answers that are not records of a lower layer: declared once
// here, for the dispatcher's table (which names each command's answer) and for the generated
// TypeScript. Records with a struct are made from their declaration; the answers a body builds
// as JSON have a shape only, and the tests check a real answer of each against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/shape.h"
#include "commands/review_export.h"
#include "db/records.h"

namespace ovelo {

// A watched repository with how its polls fare.
struct WatchedRepo {
  Repo repo;
  std::optional<std::string> poll_error;
  std::optional<int64_t> polls_resume_at;
};
const Record<WatchedRepo>& record_of(const WatchedRepo*);

const Record<ReviewExport>& record_of(const ReviewExport*);

// get_spending_limit: the limits and where today stands.
const ShapePtr& spending_limit_shape();
// get_reviewer_confinement: how far the system confines the reviewer.
const ShapePtr& reviewer_confinement_shape();
// get_review_file_lines: lines of a changed file from `first` on.
const ShapePtr& file_lines_shape();
// free_space_now: what went, and the store after it.
const ShapePtr& free_space_shape();
// get_post_context: what a post of a review's findings would go against.
const ShapePtr& post_context_shape();
// post_review_comments: the posted review's address and where its comments went.
const ShapePtr& post_result_shape();
// post_review_comments' `comments`: the findings as the user wants them posted.
const ShapePtr& post_comments_shape();

}  // namespace ovelo
