// How the process's allocator hands memory back to the system.
#pragma once

namespace ovelo {

// Called once at the start of main, before any other thread exists.
void limit_retained_memory();

}  // namespace ovelo
