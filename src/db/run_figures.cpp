// The figures of the reviewer's runs: stored per review, and summed up as the user's spending.
#include <sqlite3.h>

#include <algorithm>

#include "base/json.h"
#include "db/database.h"
#include "db/statement.h"

namespace ovelo {

using store::Statement;

namespace {

// What the session had cost up to its previous run; none for a session not seen before.
Result<std::optional<double>> previous_session_total(sqlite3* db, const std::string& session) {
  Statement s(db, "SELECT total_cost_usd FROM session_costs WHERE session_id = ?1");
  s.bind(1, session);
  std::optional<double> total;
  if (s.step()) total = s.optional_real(0);
  if (!s.ok()) return s.take_error();
  return total;
}

// This run's cost from the session's running total, which is remembered for the next run.
Result<std::optional<double>> run_cost(sqlite3* db, const RunFigures& figures) {
  if (!figures.session_cost_usd) return std::optional<double>();
  const double total = *figures.session_cost_usd;
  if (!figures.session_id) return std::optional<double>(total);
  Result<std::optional<double>> previous = previous_session_total(db, *figures.session_id);
  if (!previous) return previous.take_error();
  Statement save(db,
                 "INSERT INTO session_costs (session_id, total_cost_usd) VALUES (?1, ?2) "
                 "ON CONFLICT(session_id) DO UPDATE SET total_cost_usd = excluded.total_cost_usd");
  save.bind(1, *figures.session_id).bind(2, total);
  if (Status saved = save.run(); !saved) return saved.take_error();
  // A total below the one remembered belongs to a session counted anew: all of it is new.
  const double before = previous->value_or(0);
  return std::optional<double>(total >= before ? total - before : total);
}

}  // namespace

Status Database::start_session_cost_from(const std::string& session_id,
                                         const std::string& copied_from) {
  OVELO_LOCKED_BODY({
    Statement s(db_,
                "INSERT OR IGNORE INTO session_costs (session_id, total_cost_usd) "
                "SELECT ?1, total_cost_usd FROM session_costs WHERE session_id = ?2");
    return s.bind(1, session_id).bind(2, copied_from).run();
  })
}

namespace {

std::optional<std::string> refused_list(const RunFigures& figures) {
  if (figures.refused_calls.empty()) return std::nullopt;
  return Json(figures.refused_calls).dump(-1, ' ', false, Json::error_handler_t::replace);
}

SpendingFigures read_figures(Statement& s, int first) {
  SpendingFigures figures;
  figures.cost_usd = s.optional_real(first).value_or(0);
  figures.input_tokens = s.optional_int(first + 1).value_or(0);
  figures.output_tokens = s.optional_int(first + 2).value_or(0);
  figures.reviews = s.optional_int(first + 3).value_or(0);
  return figures;
}

void add(SpendingFigures& to, const SpendingFigures& figures) {
  to.cost_usd += figures.cost_usd;
  to.input_tokens += figures.input_tokens;
  to.output_tokens += figures.output_tokens;
  to.reviews += figures.reviews;
}

// The sums over the reviews that `since` (an SQL time) lets in.
std::string sums_since(const std::string& since) {
  const std::string in = "CASE WHEN r.created_at >= " + since + " THEN ";
  return "SUM(" + in + "r.cost_usd END), SUM(" + in + "r.input_tokens END), SUM(" + in +
         "r.output_tokens END), SUM(" + in + "1 ELSE 0 END)";
}

}  // namespace

Status Database::record_run_figures(int64_t review_id, const RunFigures& figures, bool followup) {
  OVELO_LOCKED_BODY({
    store::Transaction transaction(db_);
    OVELO_CHECK(transaction.begun());
    Result<std::optional<double>> cost = run_cost(db_, figures);
    if (!cost) return cost.take_error();
    // The sums start from nothing for a review's first figures; a figure the run did not
    // report leaves its sum as it was (unknown stays unknown).
    Statement sums(db_,
                   "UPDATE reviews SET "
                   "input_tokens = IIF(?1 IS NULL, input_tokens, IFNULL(input_tokens, 0) + ?1), "
                   "output_tokens = IIF(?2 IS NULL, output_tokens, IFNULL(output_tokens, 0) + ?2), "
                   "cost_usd = IIF(?3 IS NULL, cost_usd, IFNULL(cost_usd, 0) + ?3) WHERE id = ?4");
    sums.bind(1, figures.input_tokens)
        .bind(2, figures.output_tokens)
        .bind(3, *cost)
        .bind(4, review_id);
    OVELO_CHECK(sums.run());
    if (!followup) {
      Statement own(db_,
                    "UPDATE reviews SET model_used = IFNULL(?1, model_used), duration_ms = ?2, "
                    "num_turns = ?3, refused_tool_calls = ?4, refused_calls = ?5 WHERE id = ?6");
      own.bind(1, figures.model_used)
          .bind(2, figures.duration_ms)
          .bind(3, figures.num_turns)
          .bind(4, static_cast<int64_t>(figures.refused_calls.size()))
          .bind(5, refused_list(figures))
          .bind(6, review_id);
      OVELO_CHECK(own.run());
    }
    return transaction.commit();
  })
}

Result<Spending> Database::spending() {
  OVELO_LOCKED_BODY({
    // created_at is UTC; "today" starts at the user's local midnight.
    Statement s(db_, "SELECT repo.github_repo, " +
                         sums_since("datetime('now', 'localtime', 'start of day', 'utc')") + ", " +
                         sums_since("datetime('now', '-7 days')") + ", " +
                         sums_since("datetime('now', '-30 days')") + ", " +
                         // What one completed review costs on average, reading the whole pull
                         // request and reading only the change since the last review.
                         "AVG(CASE WHEN r.status = 'completed' AND r.since_sha IS NULL "
                         "THEN r.cost_usd END), "
                         "AVG(CASE WHEN r.status = 'completed' AND r.since_sha IS NOT NULL "
                         "THEN r.cost_usd END)"
                         " FROM reviews r JOIN pull_requests p ON p.id = r.pr_id"
                         " JOIN repos repo ON repo.id = p.repo_id"
                         " WHERE r.created_at >= datetime('now', '-30 days')"
                         " GROUP BY repo.github_repo");
    Spending spending;
    while (s.step()) {
      RepoSpending repo{s.text(0), read_figures(s, 9), s.optional_real(13), s.optional_real(14)};
      add(spending.today, read_figures(s, 1));
      add(spending.last_7_days, read_figures(s, 5));
      add(spending.last_30_days, repo.figures);
      if (!s.ok()) return s.take_error();
      spending.repos.push_back(std::move(repo));
    }
    if (!s.ok()) return s.take_error();
    std::stable_sort(spending.repos.begin(), spending.repos.end(),
                     [](const RepoSpending& a, const RepoSpending& b) {
                       return a.figures.cost_usd > b.figures.cost_usd;
                     });
    return spending;
  })
}

Result<double> Database::spent_today() {
  OVELO_LOCKED_BODY({
    // A review counts on the day it ended (one still running has no cost yet): a review that
    // waited in the queue overnight spends the day it runs. The times are UTC; "today" starts
    // at the user's local midnight.
    Statement s(db_,
                "SELECT IFNULL(SUM(cost_usd), 0) FROM reviews"
                " WHERE COALESCE(completed_at, created_at) >="
                " datetime('now', 'localtime', 'start of day', 'utc')");
    double spent = 0;
    if (s.step()) spent = s.optional_real(0).value_or(0);
    if (!s.ok()) return s.take_error();
    return spent;
  })
}

}  // namespace ovelo
