#include "platform/memory.h"

#include <malloc.h>

namespace ovelo {

void limit_retained_memory() {
  // A reviewer's line can be megabytes long, and each such line passes through several buffers
  // (the line, the parsed value, the stored text, the event) on one of many threads. The
  // allocator's default raises its threshold for mapping large blocks each time one is freed,
  // after which such buffers come from the per-thread heaps and stay with the process after a
  // burst. A fixed threshold keeps every block of 256 KiB or more in its own mapping, returned
  // to the system when it is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace ovelo
