#pragma once

#include "core/records/result.h"
#include "interop/read_limits.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct zip;

// A zip file opened for reading. Every read is bounded: a file that inflates past the
// limits (a zip bomb) fails instead of filling memory or disk.
class ZipArchive {
public:
    static Result<std::shared_ptr<ZipArchive>> open(const QString &path, const ReadLimits &limits);
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool contains(const QString &name) const;
    Result<QByteArray> read(const QString &name) const;
    // Streams the file into a new file at target (removed again on failure); gives its size.
    Result<qint64> extract(const QString &name, const QString &target) const;

private:
    ZipArchive(zip *archive, const ReadLimits &limits) : archive_(archive), limits_(limits) {}
    // Feeds the inflated bytes to sink in pieces; gives the total.
    template<class Sink>
    Result<qint64> stream(const QString &name, const Sink &sink) const;

    zip *archive_;
    ReadLimits limits_;
};
