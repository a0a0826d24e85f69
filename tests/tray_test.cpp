/*
 * Checks the tray menu from label text to click handling. The fixture puts a store in a temporary
 * directory, and the menu tests fill it, call update_tray_menu() and read the items back from a
 * recording app. The label and click tests need no store: they pass hand-made values straight to
 * tray_label() and handle_tray_click(). Item ids tie the two halves together, since the "pr-" plus
 * store id written into the menu is what a click has to parse.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/fixtures.h"
#include "support/recording_app.h"
#include "tray/tray_menu.h"

namespace ovelo::testing {
namespace {

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() : home_("HOME", dir_.path()) {
    db_ = Database::open(dir_.file("data.db")).value();
    repo_id_ = db_->add_repo(dir_.path(), "acme/tools").value();
  }
  // Runs a statement on a second connection to the store file.
  void sql(const std::string& statement) {
    // The separate connection lets a test change rows or the schema behind the back of `db_`. A
    // failed ASSERT here leaves only this helper, not the calling test.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("data.db").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  int64_t add_pr(int64_t number, const std::string& title) {
    return db_->upsert_pull_request(repo_id_, number, title, "u", std::nullopt)->id;
  }

  // Order matters: `home_` and `db_` are built from this directory, and members are destroyed in
  // reverse, so it outlives both.
  TempDir dir_;
  ScopedEnv home_;
  DatabasePtr db_;
  int64_t repo_id_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
};

PullRequest labelled(std::optional<std::string> repo, int64_t number, std::string title) {
  PullRequest pr;
  pr.github_repo = std::move(repo);
  pr.pr_number = number;
  pr.pr_title = std::move(title);
  return pr;
}

TEST(TrayLabel, CutsAtSixtyBytesWithoutBreakingACharacter) {
  // "acme/tools#42 - " is 16 bytes, so the title decides the length.
  const std::string head = "acme/tools#42 - ";
  struct Case {
    const char* name;
    std::string title;
    std::string expected;
  };
  // A label over 60 bytes keeps at most 57 and gains "...". A 44-byte title gives 16 + 44 = 60 and
  // stays whole; 45 gives 61 and is cut to 16 + 41 + 3. A character that would cross byte 57 is
  // dropped entirely, so the 40 'c' case ends at 56 + 3 = 59 bytes. With 39 'e' the two-byte
  // character ends exactly at 57 and is kept.
  const std::vector<Case> cases = {
      {"short", "Fix build", head + "Fix build"},
      {"exactly 60 bytes", std::string(44, 'a'), head + std::string(44, 'a')},
      {"61 bytes", std::string(45, 'b'), head + std::string(41, 'b') + "..."},
      // "é" is two bytes; placed at bytes 56-57 of the label it straddles the cut.
      {"two-byte character across byte 57", std::string(40, 'c') + "\xC3\xA9" + "tail-tail",
       head + std::string(40, 'c') + "..."},
      // a four-byte character at bytes 55-58
      {"four-byte character across byte 57", std::string(39, 'd') + "\xF0\x9F\x98\x80" + "zzzz",
       head + std::string(39, 'd') + "..."},
      {"character ending at byte 57 stays", std::string(39, 'e') + "\xC3\xA9" + "tail-tail",
       head + std::string(39, 'e') + "\xC3\xA9" + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string label = tray_label(labelled("acme/tools", 42, c.title));
    EXPECT_EQ(label, c.expected);
    EXPECT_LE(label.size(), 60u);
  }
  EXPECT_EQ(tray_label(labelled(std::nullopt, 7, "No repo")), "#7 - No repo");
}

TEST_F(TrayTest, EmptyStoreGivesTheDisabledPlaceholder) {
  update_tray_menu(app_, db_);
  auto items = app_->tray_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "No recent PRs");
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[1].kind, TrayMenuItem::Kind::Separator);
  // With no pull request to click, the window can still be opened from the tray.
  EXPECT_EQ(items[2].id, "open");
  EXPECT_EQ(items[2].label, "Open Ovelo");
  EXPECT_TRUE(items[2].enabled);
  EXPECT_EQ(items[3].id, "quit");
  EXPECT_EQ(items[3].label, "Quit Ovelo");
  EXPECT_TRUE(items[3].enabled);
}

TEST_F(TrayTest, ListsTheFiveNewestWithStoreIds) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(add_pr(100 + i, "Change " + std::to_string(i)));
  // Ignored and closed pull requests stay out of the menu.
  int64_t ignored = add_pr(200, "Ignored");
  // These two get the highest ids, hence the latest times below, so they would head the list if
  // they were not filtered out.
  ASSERT_TRUE(db_->set_pr_ignored(ignored, true).ok());
  int64_t closed = add_pr(201, "Closed");
  ASSERT_TRUE(db_->set_pr_closed(closed, true).ok());

  // Rows stored within one second come in no defined order: give each its own minute.
  sql("UPDATE pull_requests SET created_at = datetime('2024-05-01 10:00:00', '+' || id || "
      "' minutes')");

  update_tray_menu(app_, db_);
  auto items = app_->tray_items();
  ASSERT_EQ(items.size(), 8u);
  for (int i = 0; i < 5; ++i) {
    // Newest first: i = 0 is ids[6], number 106, "Change 6"; i = 4 is ids[2], number 102, "Change
    // 2". Changes 0 and 1 fall off the end.
    const int64_t id = ids[6 - i];
    EXPECT_EQ(items[i].id, "pr-" + std::to_string(id));
    EXPECT_EQ(items[i].label,
              "acme/tools#" + std::to_string(106 - i) + " - Change " + std::to_string(6 - i));
    EXPECT_TRUE(items[i].enabled);
  }
  EXPECT_EQ(items[5].kind, TrayMenuItem::Kind::Separator);
  EXPECT_EQ(items[6].id, "open");
  EXPECT_EQ(items[7].id, "quit");
}

TEST_F(TrayTest, AStoreErrorGivesThePlaceholder) {
  // With a row stored first, the placeholder can only come from the failed query, not from an
  // empty store.
  add_pr(42, "Fix build");
  sql("DROP TABLE pull_requests");
  update_tray_menu(app_, db_);
  auto items = app_->tray_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "No recent PRs");
}

TEST_F(TrayTest, AfterManyRebuildsOneClickNavigatesOnce) {
  int64_t id = add_pr(42, "Fix build");
  // Rebuilding must not pile up click handlers: if each update added one, the single click below
  // would send 300 events.
  for (int i = 0; i < 300; ++i) update_tray_menu(app_, db_);
  EXPECT_EQ(app_->tray_updates(), 300);
  app_->click_tray("pr-" + std::to_string(id));
  auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "navigate-to-pr");
  EXPECT_EQ(events[0].payload.dump(), R"({"pr_id":)" + std::to_string(id) + "}");
  EXPECT_EQ(app_->window_calls(), (std::vector<std::string>{"show", "focus"}));
}

TEST(TrayClick, ItemIds) {
  struct Case {
    std::string id;
    std::optional<int64_t> navigates_to;
  };
  // After the exact, case-sensitive prefix "pr-", the rest must be a whole decimal int64 with at
  // most one sign. Both ends of the range are accepted, and 9223372036854775808, one past the
  // maximum, is refused instead of wrapping. Leading zeros are fine, but spaces, hex and trailing
  // letters are not. "quit " and "open " show that the fixed ids must match exactly too.
  const std::vector<Case> cases = {
      {"pr-17", 17},
      {"pr-+17", 17},
      {"pr--3", -3},
      {"pr-0042", 42},
      {"pr-9223372036854775807", INT64_MAX},
      {"pr--9223372036854775808", INT64_MIN},
      {"pr-9223372036854775808", std::nullopt},
      {"pr-", std::nullopt},
      {"pr-+", std::nullopt},
      {"pr-+-1", std::nullopt},
      {"pr-12a", std::nullopt},
      {"pr- 12", std::nullopt},
      {"pr-0x1f", std::nullopt},
      {"PR-12", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"quit ", std::nullopt},
      {"open ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A fresh app for each case, so recorded calls can't carry over from the one before.
    RecordingApp app;
    handle_tray_click(app, c.id);
    auto events = app.events();
    if (c.navigates_to) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].payload["pr_id"], *c.navigates_to);
      EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus"}));
    } else {
      // An id that doesn't parse has no effect at all: it doesn't even raise the window.
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(app.window_calls().empty());
    }
  }
  RecordingApp app;
  handle_tray_click(app, "open");
  EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus"}));
  handle_tray_click(app, "quit");
  // The same app is used for both clicks, so the list still holds the calls from "open", and
  // quitting adds just one more.
  EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "focus", "quit 0"}));
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace ovelo::testing
