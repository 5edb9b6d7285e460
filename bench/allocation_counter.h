/* Counts heap allocations while a window is open. On Linux
 * (allocation_counter.c) the program replaces malloc and its relatives; glibc
 * lets a program do so, and then every library in the process binds to the
 * program's definitions (libostrel.so, the C++ run-time's operator new,
 * FFmpeg's av_malloc, which calls posix_memalign): everything in the process
 * is counted. On Windows (allocation_counter_win32.cpp) the import slots of
 * ostrel.dll and its FFmpeg DLLs are pointed at counting wrappers: what those
 * modules allocate is counted. One thread counts at a time. */
#ifndef OSTREL_BENCH_ALLOCATION_COUNTER_H
#define OSTREL_BENCH_ALLOCATION_COUNTER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks this large come from fresh pages on Windows' heap (and from mmap
 * on glibc's past its threshold): the allocations that cost most per call. */
#define OSTREL_LARGE_BLOCK (128 * 1024)

typedef struct AllocationCounts {
  long long allocations; /* malloc, calloc, realloc to a non-zero size, memalign and relatives */
  long long large;       /* of which at least OSTREL_LARGE_BLOCK bytes */
  long long bytes;       /* bytes asked for */
  long long frees;       /* free of a non-null block, realloc to size 0 */
} AllocationCounts;

/* Zeroes the counts and starts counting; 0 when counting cannot be set up. */
int StartCountingAllocations(void);
/* Stops counting and returns what was counted. */
AllocationCounts StopCountingAllocations(void);

#ifdef __cplusplus
}
#endif

#endif
