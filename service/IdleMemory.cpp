/*
 * Keeps glibc malloc small through a single arena and explicit trimming.
 */
#include "service/IdleMemory.h"

#include <malloc.h>

void LimitMallocArenas() { ::mallopt(M_ARENA_MAX, 1); }

void ReleaseIdleMemory() { ::malloc_trim(0); }
