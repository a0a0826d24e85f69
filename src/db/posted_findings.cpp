// The findings the user posted to GitHub, per pull request.
#include <sqlite3.h>

#include "db/database.h"
#include "db/statement.h"

namespace ovelo {

using store::read_all;
using store::Statement;

// Reads back the rows mark_findings_posted wrote, oldest posting first. CURRENT_TIMESTAMP counts
// whole seconds, so findings can share a time; finding_key then keeps their order fixed.
Result<std::vector<PostedFinding>> Database::list_posted_findings(int64_t pr_id) {
  OVELO_LOCKED_BODY({
    Statement s(db_, "SELECT finding_key, html_url FROM posted_findings WHERE pr_id = ?1 "
                     "ORDER BY posted_at, finding_key");
    s.bind(1, pr_id);
    return read_all<PostedFinding>(s, [](Statement& row) {
      return PostedFinding{row.text(0), row.text(1)};
    });
  })
}

// Stores all the keys or none: an early return on a failed insert leaves the transaction
// uncommitted, and its destructor rolls back. An empty list commits nothing and succeeds.
Status Database::mark_findings_posted(int64_t pr_id, const std::vector<std::string>& finding_keys,
                                      const std::string& html_url) {
  OVELO_LOCKED_BODY({
    store::Transaction transaction(db_);
    OVELO_CHECK(transaction.begun());
    for (const std::string& key : finding_keys) {
      // A key posted again keeps its single row but takes the new address and time.
      Statement s(db_,
                  "INSERT INTO posted_findings (pr_id, finding_key, html_url) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(pr_id, finding_key) DO UPDATE SET html_url = excluded.html_url, "
                  "posted_at = CURRENT_TIMESTAMP");
      s.bind(1, pr_id).bind(2, key).bind(3, html_url);
      OVELO_CHECK(s.run());
    }
    return transaction.commit();
  })
}

}  // namespace ovelo
