/*
 * Copies a file into anonymous memory and hands pages back to the system while a reader moves
 * forward through them. A read must succeed before passed is called, and positions must lie in
 * data().
 */
#include "core/storage/file_copy.h"

#include "core/storage/file_kind.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t givenBackAtOnce = 8 << 20;
constexpr size_t keptBehind = 1 << 20;  // the token just passed may still be looked at

size_t pageSize() { return size_t(::sysconf(_SC_PAGESIZE)); }

}  // namespace

FileCopy::~FileCopy()
{
    if (data_)
        ::munmap(data_, length_);
}

bool FileCopy::read(int descriptor)
{
    struct stat info;
    // An object takes one file only; a second read fails and leaves the first mapping in place.
    if (data_ || ::fstat(descriptor, &info) != 0)
        return false;
    size_ = size_t(info.st_size);
    const size_t page = pageSize();
    // Rounds up to whole pages: with pages of 4096 bytes, a file of 4096 needs 4160 with its
    // padding and gets 8192. Even an empty file gets a page, as mmap refuses a length of zero.
    length_ = (size_ + padding + page - 1) / page * page;
    void *mapped = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    data_ = static_cast<char *>(mapped);
    // Each fresh small page costs a fault; large ones are filled many times faster.
    ::madvise(data_, length_, MADV_HUGEPAGE);
    for (size_t done = 0; done < size_;) {
        const ssize_t n = ::read(descriptor, data_ + done, size_ - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave, so the copy is not whole.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void FileCopy::passed(const char *at)
{
    const size_t offset = size_t(at - data_);
    if (offset < givenBack_ + givenBackAtOnce + keptBehind)
        return;
    // At 20 MiB this gives (20 - 1) / 8 * 8 = 16 MiB. Multiples of 8 MiB keep the start
    // page-aligned, as madvise requires; pages given back would read as zeros.
    const size_t upTo = (offset - keptBehind) / givenBackAtOnce * givenBackAtOnce;
    ::madvise(data_ + givenBack_, upTo - givenBack_, MADV_DONTNEED);
    givenBack_ = upTo;
}

bool FileCopy::read(const QString &path)
{
    const Result<int> descriptor = openRegularFile(path);
    if (!descriptor.ok())
        return false;
    const bool copied = read(descriptor.value());
    ::close(descriptor.value());
    return copied;
}
