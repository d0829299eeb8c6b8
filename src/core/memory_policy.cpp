/*
 * With glibc, malloc_trim hands free heap memory back to the system; without glibc both functions
 * do nothing.
 */
#include "memory_policy.h"

#include <QtGlobal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void keepFreedMemoryForReuse()
{
#ifdef __GLIBC__
    constexpr int oneGigabyte = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, oneGigabyte);
    mallopt(M_TRIM_THRESHOLD, oneGigabyte);
#endif
}

void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
