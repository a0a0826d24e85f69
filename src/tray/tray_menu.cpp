/*
 * Builds the tray menu from the store and acts on clicks. The two halves meet in the item ids: a
 * pull request's id is written as "pr-<id>" when the menu is built and parsed back when the item
 * is clicked. The menu is a snapshot, so it shows later changes only after another
 * update_tray_menu.
 */
#include "tray/tray_menu.h"

#include <charconv>

#include "base/events.h"

namespace ovelo {

namespace {

constexpr size_t kLabelLimit = 60;
// 57 bytes plus the three of "..." make the limit of 60.
constexpr size_t kLabelCut = 57;
constexpr int64_t kRecentLimit = 5;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// "pr-" followed by a decimal that fits a signed 64-bit integer, with an optional sign.
std::optional<int64_t> parse_pr_item(const std::string& item_id) {
  static const std::string prefix = "pr-";
  if (item_id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const char* first = item_id.data() + prefix.size();
  const char* last = item_id.data() + item_id.size();
  // std::from_chars takes a "-" but no "+", so the plus is skipped by hand; "+-5" is then refused
  // here.
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Refuses overflow, a missing number, and leftovers as in "pr-12x".
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::string tray_label(const PullRequest& pr) {
  std::string label =
      pr.github_repo.value_or("") + "#" + std::to_string(pr.pr_number) + " - " + pr.pr_title;
  if (label.size() <= kLabelLimit) return label;
  // If a three-byte character fills bytes 55 to 57, byte 57 is a continuation; the cut moves back
  // to 55 and the whole character goes.
  size_t cut = kLabelCut;
  while (cut > 0 && is_continuation_byte(label[cut])) --cut;
  return label.substr(0, cut) + "...";
}

std::vector<TrayMenuItem> build_tray_menu(Database& db) {
  std::vector<PullRequest> recent;
  // A failed query gives the same menu as a store with no pull requests.
  if (auto rows = db.list_recent_pull_requests(kRecentLimit); rows) recent = std::move(rows).value();
  std::vector<TrayMenuItem> items;
  for (const PullRequest& pr : recent)
    items.push_back(TrayMenuItem::item("pr-" + std::to_string(pr.id), tray_label(pr)));
  if (recent.empty()) items.push_back(TrayMenuItem::item("", "No recent PRs", false));
  items.push_back(TrayMenuItem::separator());
  // Started at login the window is hidden: this is how the user opens it.
  items.push_back(TrayMenuItem::item("open", "Open Ovelo"));
  items.push_back(TrayMenuItem::item("quit", "Quit Ovelo"));
  return items;
}

void handle_tray_click(AppHandle& app, const std::string& item_id) {
  if (item_id == "quit") {
    app.quit(0);
    return;
  }
  if (item_id == "open") {
    app.show_main_window();
    app.focus_main_window();
    return;
  }
  std::optional<int64_t> pr_id = parse_pr_item(item_id);
  if (!pr_id) return;
  emit_navigate_to_pr(app, *pr_id);
  app.show_main_window();
  app.focus_main_window();
}

void update_tray_menu(AppHandlePtr app, DatabasePtr db) {
  try {
    // If this throws, the menu installed before stays.
    std::vector<TrayMenuItem> items = build_tray_menu(*db);
    // The handler keeps its own share of the handle; installing it replaces the previous one.
    app->set_tray_menu(std::move(items),
                       [app](const std::string& item_id) { handle_tray_click(*app, item_id); });
  } catch (...) {
  }
}

}  // namespace ovelo
