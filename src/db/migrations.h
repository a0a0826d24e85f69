// The store's schema and how a store of any earlier schema comes to it. The schema version is
// kept in the file (PRAGMA user_version); an ordered list of migrations brings a store from its
// version to this build's, each migration with its version stamp in one transaction, so that a
// store is always at one version or the next, never between. Included only by the store's
// own files and its tests.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

#include "base/result.h"

namespace ovelo::store {

// The schema version this build writes, and the newest it reads.
inline constexpr int kSchemaVersion = 14;

// Told of the steps that take long (switching an existing store to incremental space return
// rewrites the whole file): one line at the start, then one every few seconds, then one at the
// end. Called on the thread that opens the store.
using MigrationReport = std::function<void(const std::string& line)>;

// The store's schema version as the file says (0 for a store written before versioning, or a
// new one).
Result<int> schema_version(sqlite3* connection);

// The text that refuses a store written by a newer build.
std::string newer_store_message(int store_version);

// Runs `settings` (the connection's pragmas, which may write the file) and brings the store to
// kSchemaVersion. A store whose version is newer than this build knows is refused before
// anything is written to it: InvalidArgument with newer_store_message. Other failures carry
// the engine's message; the migration that failed is rolled back, those before it are kept.
Status migrate(sqlite3* connection, const char* settings, const MigrationReport& report);

// Test builds only: where a test may stop the process to see that the store stays whole.
// Points: "migration <N>" (the migration's changes made, not yet committed), "vacuum" (inside
// the rewrite of the whole file), "prune batch" (a batch of a pruning committed, the review it
// belongs to not yet finished). Called on the thread that runs the step; never set in the
// application.
using PausePoint = void (*)(const char* point);
void set_pause_point(PausePoint pause);
void pause_point(const char* point);

}  // namespace ovelo::store
