#pragma once
// The service's memory between cycles. A cycle's heap is freed when the cycle
// ends, but without help malloc keeps the freed pages, sometimes for hours.

// One malloc arena for the whole process: the service's few threads (command
// channel, timer) run one cycle at a time, so more arenas would only keep more
// freed memory. Call before any thread starts.
void LimitMallocArenas();

// After a cycle: returns the freed heap to the system (malloc_trim).
void ReleaseIdleMemory();
