#include "allocation_counter.h"

#include <errno.h>
#include <stddef.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

/* The project builds with hidden visibility; these must be seen by every
 * library in the process. */
#define REPLACES __attribute__((visibility("default")))

static int counting;
static AllocationCounts counted;

static void Note(size_t size) {
  if (!counting) return;
  ++counted.allocations;
  counted.bytes += (long long)size;
  if (size >= OSTREL_LARGE_BLOCK) ++counted.large;
}

static void NoteFree(const void* block) {
  if (counting && block != NULL) ++counted.frees;
}

int StartCountingAllocations(void) {
  AllocationCounts zero = {0, 0, 0, 0};
  counted = zero;
  counting = 1;
  return 1;
}

AllocationCounts StopCountingAllocations(void) {
  counting = 0;
  return counted;
}

REPLACES void* malloc(size_t size) {
  Note(size);
  return __libc_malloc(size);
}

REPLACES void* calloc(size_t count, size_t size) {
  Note(count * size);
  return __libc_calloc(count, size);
}

REPLACES void* realloc(void* block, size_t size) {
  if (size == 0 && block != NULL) {
    NoteFree(block);
  } else {
    Note(size);
  }
  return __libc_realloc(block, size);
}

REPLACES void free(void* block) {
  NoteFree(block);
  __libc_free(block);
}

REPLACES void* memalign(size_t alignment, size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

REPLACES void* aligned_alloc(size_t alignment, size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

REPLACES int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  Note(size);
  void* block = __libc_memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

REPLACES void* valloc(size_t size) {
  Note(size);
  return __libc_valloc(size);
}

REPLACES void* pvalloc(size_t size) {
  Note(size);
  return __libc_pvalloc(size);
}
