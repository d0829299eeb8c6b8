/*
 * Finds files by name in a zip archive and inflates them into memory or onto disk. read() and
 * extract() differ in the sink they pass to stream(), which does the lookup, the bounding and the
 * reading. A sink returns an empty string to go on or a message to stop. Pieces reach it before
 * the whole file is known to be good, so both callers drop the partial result when stream() fails.
 */
#include "interop/zip_archive.h"

#include <QFile>
#include <QSaveFile>

#include <zip.h>

Result<std::shared_ptr<ZipArchive>> ZipArchive::open(const QString &path, const ReadLimits &limits)
{
    int code = 0;
    // The consistency check finds a cut-off file before anything is read from it.
    zip *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) {
        // With no archive to ask, libzip gives just a code; this temporary error object turns it
        // into text, which is copied before the object is released.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString why = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Result<std::shared_ptr<ZipArchive>>::failure(QStringLiteral("%1 is not a readable zip file (%2)").arg(path, why));
    }
    return std::shared_ptr<ZipArchive>(new ZipArchive(archive, limits));
}

// Discarding frees the archive without trying to write anything back.
ZipArchive::~ZipArchive() { zip_discard(archive_); }

bool ZipArchive::contains(const QString &name) const
{
    // The raw flag compares the name's UTF-8 bytes with those stored in the archive, without
    // guessing an encoding.
    return zip_name_locate(archive_, name.toUtf8().constData(), ZIP_FL_ENC_RAW) >= 0;
}

template<class Sink>
Result<qint64> ZipArchive::stream(const QString &name, const Sink &sink) const
{
    const zip_int64_t index = zip_name_locate(archive_, name.toUtf8().constData(), ZIP_FL_ENC_RAW);
    if (index < 0)
        return Result<qint64>::failure(QStringLiteral("the package has no file %1").arg(name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks which fields it filled in; without the stored size no bound can be worked out.
    if (zip_stat_index(archive_, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_SIZE))
        return Result<qint64>::failure(QStringLiteral("the package's file %1 cannot be read").arg(name));
    // The sizes in the headers may lie: the bounds count what really comes out.
    const qint64 stored = qint64(stat.comp_size);
    // With the default limits, 1,000 stored bytes would allow 100,000, which the floor raises to
    // 1,048,576; 1 MiB allows 100 MiB; 50 MiB would allow 5,000 MiB, which entryBytes cuts to 2
    // GiB.
    const qint64 bound = qMin(limits_.entryBytes, qMax(limits_.inflationFloor, stored * limits_.inflationRatio));
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive_, zip_uint64_t(index), 0), &zip_fclose);
    if (!file)
        return Result<qint64>::failure(QStringLiteral("the package's file %1 cannot be opened (%2)")
                                           .arg(name, QString::fromUtf8(zip_strerror(archive_))));
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // libzip compares the checksum once the end is reached, so damage may show only after the
        // sink has had all the data.
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), zip_uint64_t(chunk.size()));
        if (got < 0)
            return Result<qint64>::failure(QStringLiteral("the package's file %1 is damaged (%2)")
                                               .arg(name, QString::fromUtf8(zip_file_strerror(file.get()))));
        if (got == 0)
            break;
        total += got;
        // Checked before the sink is called, so the piece that crosses the bound is not stored.
        if (total > bound) {
            return Result<qint64>::failure(
                total > limits_.entryBytes
                    ? QStringLiteral("the package's file %1 inflates past %2 bytes").arg(name).arg(limits_.entryBytes)
                    : QStringLiteral("the package's file %1 inflates more than %2 times its stored size, as a zip bomb does")
                          .arg(name).arg(limits_.inflationRatio));
        }
        if (QString error = sink(QByteArrayView(chunk.constData(), qsizetype(got))); !error.isEmpty())
            return Result<qint64>::failure(error);
    }
    return total;
}

Result<QByteArray> ZipArchive::read(const QString &name) const
{
    QByteArray bytes;
    auto done = stream(name, [&bytes](QByteArrayView piece) {
        bytes.append(piece);
        return QString();
    });
    if (!done.ok())
        return Result<QByteArray>::failure(done.error());
    return bytes;
}

Result<qint64> ZipArchive::extract(const QString &name, const QString &target) const
{
    // QSaveFile writes to a temporary file and puts it in place of the target on commit, so a
    // failure leaves an existing target as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return Result<qint64>::failure(QStringLiteral("could not write %1 (%2)").arg(target, file.errorString()));
    auto done = stream(name, [&file, &target](QByteArrayView piece) {
        // A short write counts as a failure too.
        return file.write(piece.data(), piece.size()) == piece.size()
            ? QString() : QStringLiteral("could not write %1 (%2)").arg(target, file.errorString());
    });
    if (!done.ok())
        return done;  // the save file is dropped unwritten
    // Buffered data may reach the disk only here, so a full disk can still show up at this point.
    if (!file.commit())
        return Result<qint64>::failure(QStringLiteral("could not write %1 (%2)").arg(target, file.errorString()));
    return done;
}
