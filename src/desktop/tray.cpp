/*
 * Puts the application's icon in the desktop panel and turns choices in its menu into calls of one
 * handler. The constructor writes the icon to disk first, since the indicator takes a folder and
 * an icon name, and then installs a first menu. set_menu stores each item's id on its widget;
 * clicks, activation by id and the menu's description all read it back from there. Menu and
 * handler are replaced together, so ids and handler belong to the same call.
 */
#include "desktop/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "assets/assets.h"

namespace ovelo::desktop {

namespace {

constexpr const char* kItemIdKey = "ovelo-item-id";
constexpr const char* kIconName = "ovelo-tray";
constexpr const char* kTrayIconAsset = "/icons/tray-icon.png";
// The icon is a monochrome template (black with alpha); panels are dark on most desktops,
// so it is drawn in a light grey there.
constexpr guchar kIconShade = 0xde;

}  // namespace

// Folder and name are filled in before the asset is looked up, so a caller gets usable strings
// even when the asset is absent or does not decode; no new file is written then.
TrayIconFile write_tray_icon() {
  TrayIconFile file;
  gchar* folder = g_build_filename(g_get_user_runtime_dir(), "ovelo", nullptr);
  g_mkdir_with_parents(folder, 0700);
  file.folder = folder;
  file.name = kIconName;
  g_free(folder);

  const EmbeddedAsset* asset = find_asset(kTrayIconAsset);
  if (asset == nullptr) return file;
  const std::string png = inflate_asset(*asset);
  // The stream reads the bytes in place without copying them, so png has to outlive it.
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(),
                                                             static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* template_image = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (template_image == nullptr) return file;
  // Guarantees four bytes per pixel, which the x * 4 below depends on; an alpha channel already
  // present is kept.
  GdkPixbuf* icon = gdk_pixbuf_add_alpha(template_image, FALSE, 0, 0, 0);
  g_object_unref(template_image);
  const int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so they are stepped by stride, not by width * 4. Byte 3, the alpha
      // that holds the icon's shape, stays as it is.
      guchar* pixel = pixels + y * stride + x * 4;
      pixel[0] = pixel[1] = pixel[2] = kIconShade;
    }
  }
  const std::string path = file.folder + "/" + kIconName + ".png";
  gdk_pixbuf_save(icon, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  return file;
}

Tray::Tray() {
  const TrayIconFile icon = write_tray_icon();
  indicator_ = app_indicator_new_with_path(
      "ovelo", icon.name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon.folder.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // An indicator shows nothing until it has a menu.
  set_menu({TrayMenuItem::item("quit", "Quit Ovelo")}, nullptr);
}

// Main thread: GTK emits "activate" when the user chooses the item.
void Tray::on_item_activated(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  // A copy: the handler may install a new menu and handler while it runs.
  TrayClickHandler handler = tray->on_click_;
  if (handler && id != nullptr) handler(id);
}

void Tray::set_menu(std::vector<TrayMenuItem> items, TrayClickHandler on_click) {
  GtkWidget* menu = gtk_menu_new();
  int position = 0;
  for (const TrayMenuItem& entry : items) {
    ++position;
    if (entry.kind == TrayMenuItem::Kind::Separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    // The position counts separators too: an entry without an id that follows one item and a
    // separator becomes "item-3".
    const std::string id = entry.id.empty() ? "item-" + std::to_string(position) : entry.id;
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  on_click_ = std::move(on_click);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));  // the indicator owns the menu now
  menu_ = GTK_MENU(menu);
}

bool Tray::activate(const std::string& item_id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  GtkMenuItem* target = nullptr;
  for (GList* node = children; node != nullptr; node = node->next) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(node->data), kItemIdKey));
    // Separators have no id and are passed over. The loop runs on after a match, so of two enabled
    // items with the same id the last one is taken.
    if (id != nullptr && item_id == id && gtk_widget_is_sensitive(GTK_WIDGET(node->data))) {
      target = GTK_MENU_ITEM(node->data);
    }
  }
  g_list_free(children);
  if (target == nullptr) return false;
  // Runs on_item_activated before it returns. The handler may replace the menu, so neither target
  // nor the old menu may be used after this call.
  gtk_menu_item_activate(target);
  return true;
}

Json Tray::describe_menu() const {
  Json entries = Json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* node = children; node != nullptr; node = node->next) {
    GtkWidget* widget = GTK_WIDGET(node->data);
    // Tested first because a separator is a GtkMenuItem as well and would otherwise be listed as
    // an item with an empty id.
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      entries.push_back({{"separator", true}});
      continue;
    }
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kItemIdKey));
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    entries.push_back({{"id", id != nullptr ? id : ""},
                       {"label", label != nullptr ? label : ""},
                       {"enabled", static_cast<bool>(gtk_widget_is_sensitive(widget))}});
  }
  g_list_free(children);
  return entries;
}

}  // namespace ovelo::desktop
