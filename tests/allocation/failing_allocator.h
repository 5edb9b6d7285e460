/* A malloc that fails on request, for tests of what the library does when
 * memory runs out. On Linux the test program replaces malloc and its
 * relatives (failing_allocator.c); glibc lets a program do so, and every
 * library in the process then binds to its definitions: libostrel.so, the C++
 * run-time's operator new, and FFmpeg's av_malloc, which calls
 * posix_memalign. Each call goes on to the next definition in the process
 * (glibc's, or the sanitizer's in a sanitizer build), so leaks stay visible
 * to LeakSanitizer. On Windows (failing_allocator_win32.cpp) the heap
 * imports of the layout's modules are pointed at the same wrappers. One
 * thread uses it at a time. */
#ifndef OSTREL_TEST_FAILING_ALLOCATOR_H
#define OSTREL_TEST_FAILING_ALLOCATOR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AllocationRecord {
  long long requested; /* allocations asked for while failures were armed */
  long long failed;    /* of which failed */
  long long live;      /* blocks made while recording, less those freed then */
} AllocationRecord;

/* Makes the modules loaded from `folder` (UTF-8) allocate through this;
 * 0 when that cannot be done. On Linux every module already does. */
int PrepareFailingAllocator(const char* folder);

/* Starts counting blocks made and freed; every allocation still succeeds. */
void StartRecordingAllocations(void);
/* While recording: the allocation `first_failure` from now (0 for the next
 * one) and every later one fail, until LetAllocationsThrough. */
void FailAllocationsFrom(long long first_failure);
void LetAllocationsThrough(void);
/* Stops recording and says what happened since StartRecordingAllocations. */
AllocationRecord StopRecordingAllocations(void);

#ifdef __cplusplus
}
#endif

#endif
