#define _GNU_SOURCE
#include "failing_allocator.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

/* The project builds with hidden visibility; these must be seen by every
 * library in the process. */
#define REPLACES __attribute__((visibility("default")))

typedef void* (*MallocFunction)(size_t);
typedef void* (*CallocFunction)(size_t, size_t);
typedef void* (*ReallocFunction)(void*, size_t);
typedef void (*FreeFunction)(void*);
typedef void* (*MemalignFunction)(size_t, size_t);
typedef int (*PosixMemalignFunction)(void**, size_t, size_t);

static MallocFunction next_malloc;
static CallocFunction next_calloc;
static ReallocFunction next_realloc;
static FreeFunction next_free;
static MemalignFunction next_memalign;
static MemalignFunction next_aligned_alloc;
static PosixMemalignFunction next_posix_memalign;

/* dlsym may allocate while the next definitions are being looked up; those
 * few blocks come from here and are never freed. */
static _Alignas(16) unsigned char bootstrap[4096];
static size_t bootstrap_used;
static int resolving;

static void* BootstrapBlock(size_t size) {
  size = (size + 15) & ~(size_t)15;
  if (size > sizeof bootstrap - bootstrap_used) return NULL;
  void* block = bootstrap + bootstrap_used;
  bootstrap_used += size;
  return block;
}

static int FromBootstrap(const void* block) {
  const unsigned char* at = (const unsigned char*)block;
  return at >= bootstrap && at < bootstrap + sizeof bootstrap;
}

static void Resolve(void) {
  if (next_free != NULL || resolving) return;
  resolving = 1;
  next_malloc = (MallocFunction)dlsym(RTLD_NEXT, "malloc");
  next_calloc = (CallocFunction)dlsym(RTLD_NEXT, "calloc");
  next_realloc = (ReallocFunction)dlsym(RTLD_NEXT, "realloc");
  next_memalign = (MemalignFunction)dlsym(RTLD_NEXT, "memalign");
  next_aligned_alloc = (MemalignFunction)dlsym(RTLD_NEXT, "aligned_alloc");
  next_posix_memalign = (PosixMemalignFunction)dlsym(RTLD_NEXT, "posix_memalign");
  next_free = (FreeFunction)dlsym(RTLD_NEXT, "free");
  resolving = 0;
}

static int recording;
static int failing;
static AllocationRecord record;
static long long first_failure;

int PrepareFailingAllocator(const char* folder) {
  (void)folder;
  return 1;
}

void StartRecordingAllocations(void) {
  { void* f[2]; backtrace(f, 2); }
  AllocationRecord zero = {0, 0, 0};
  record = zero;
  failing = 0;
  recording = 1;
}

void FailAllocationsFrom(long long first) {
  first_failure = first;
  record.requested = 0;
  failing = recording;
}

void LetAllocationsThrough(void) { failing = 0; }

AllocationRecord StopRecordingAllocations(void) {
  recording = 0;
  failing = 0;
  return record;
}

/* True when this allocation is to fail. */
static int Fails(void) {
  if (!failing) return 0;
  if (record.requested++ < first_failure) return 0;
  ++record.failed;
  if (getenv("FA_TRACE") && record.failed == 1 && first_failure == atoi(getenv("FA_TRACE"))) { void* f[20]; int n = backtrace(f, 20); backtrace_symbols_fd(f, n, 2); write(2, "--\n", 3); }
  return 1;
}

static void* Made(void* block) {
  if (recording && block != NULL) ++record.live;
  return block;
}

static void Freed(void* block) {
  if (recording && block != NULL) --record.live;
}

REPLACES void* malloc(size_t size) {
  Resolve();
  if (next_malloc == NULL) return BootstrapBlock(size);
  if (Fails()) return NULL;
  return Made(next_malloc(size));
}

REPLACES void* calloc(size_t count, size_t size) {
  Resolve();
  if (next_calloc == NULL) {
    /* The bootstrap block is zero already. */
    return size != 0 && count > SIZE_MAX / size ? NULL : BootstrapBlock(count * size);
  }
  if (Fails()) return NULL;
  return Made(next_calloc(count, size));
}

REPLACES void* realloc(void* block, size_t size) {
  Resolve();
  if (block != NULL && size == 0) {
    free(block);
    return NULL;
  }
  if (Fails()) return NULL;
  void* moved = next_realloc(block, size);
  if (block == NULL) return Made(moved);
  return moved;
}

REPLACES void free(void* block) {
  if (block == NULL || FromBootstrap(block)) return;
  Resolve();
  Freed(block);
  next_free(block);
}

REPLACES void* memalign(size_t alignment, size_t size) {
  Resolve();
  if (Fails()) return NULL;
  return Made(next_memalign(alignment, size));
}

REPLACES void* aligned_alloc(size_t alignment, size_t size) {
  Resolve();
  if (Fails()) return NULL;
  return Made(next_aligned_alloc(alignment, size));
}

REPLACES int posix_memalign(void** out, size_t alignment, size_t size) {
  Resolve();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (Fails()) return ENOMEM;
  const int result = next_posix_memalign(out, alignment, size);
  if (result == 0) Made(*out);
  return result;
}

/* The dynamic linker's own blocks reach LeakSanitizer through the malloc
 * above instead of straight from ld.so, which it would pass over by itself;
 * the search list dlopen keeps for a library loaded until exit is one. */
REPLACES const char* __lsan_default_suppressions(void) { return "leak:_dl_map_object_deps\n"; }
