// Hops work over to the GTK main thread.
#pragma once

#include <functional>

namespace ovelo::desktop {

// Runs `work` on the GTK main thread (the owner of the default GLib main context): at once
// when called there, otherwise from the main loop's next iteration, in the order of the calls.
// Safe from any thread.
void run_on_main_thread(std::function<void()> work);

}  // namespace ovelo::desktop
