#pragma once

#include <QString>

#include <cstddef>

// A file's bytes in pages of their own, which can be given back one range at a time:
// start-up reads files of hundreds of megabytes once, front to back.
class FileCopy {
public:
    // What a parser may read past the end; zeros.
    static constexpr size_t padding = 64;

    FileCopy() = default;
    FileCopy(const FileCopy &) = delete;
    FileCopy &operator=(const FileCopy &) = delete;
    ~FileCopy();

    // False when the file could not be copied whole; the caller's thorough reader then says why.
    bool read(int descriptor);
    bool read(const QString &path);

    const char *data() const { return data_; }
    size_t size() const { return size_; }

    // Gives back the pages well before the position; they are never read again.
    void passed(const char *at);

private:
    char *data_ = nullptr;
    size_t length_ = 0;
    size_t size_ = 0;
    size_t givenBack_ = 0;
};
