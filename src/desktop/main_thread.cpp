#include "desktop/main_thread.h"

#include <glib.h>

namespace ovelo::desktop {

namespace {

gboolean run_once(gpointer data) {
  // Main thread.
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
  // The main thread acquires the default context before anything else runs (run_desktop), so
  // being its owner means being the main thread; no other thread may ever run GTK code.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, job, destroy);
}

}  // namespace ovelo::desktop
