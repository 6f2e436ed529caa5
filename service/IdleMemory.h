#pragma once
// The service's memory between cycles. A cycle's heap is freed when the cycle
// ends, but without help neither malloc nor the kernel hands it back, and the
// pages of program and library code the cycle ran stay counted against the
// service while it waits, sometimes for hours.

// One malloc arena for the whole process: the service's few threads (command
// channel, timer) run one cycle at a time, so more arenas would only keep more
// freed memory. Call before any thread starts.
void LimitMallocArenas();

// After a cycle: returns the freed heap to the system (malloc_trim) and drops
// from the resident set the read-only pages of the program and its libraries
// (the code and constant data of segments that are never written), which the
// next cycle reads again from the page cache. Writable data, the heap and the
// stacks stay as they are.
void ReleaseIdleMemory();
