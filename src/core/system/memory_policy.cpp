/*
 * Sets glibc's malloc thresholds for keeping freed memory and trims its heap on request; without
 * glibc both calls do nothing.
 */
#include "core/system/memory_policy.h"

#include <QtGlobal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void keepFreedMemoryForReuse(int keptBytes)
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, keptBytes);
    mallopt(M_TRIM_THRESHOLD, keptBytes);
#else
    Q_UNUSED(keptBytes);
#endif
}

void releaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
