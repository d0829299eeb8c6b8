/*
 * Keeps downloaded bytes as files named by their SHA-256 and holds their folder near a budget.
 * place() answers for a file already there; otherwise keep() or the reader from keeping() fills
 * one through Filling, which reports back by written() or failed(). Enough new bytes, or the
 * timer, start sweep(), which works on a pool thread and shares only the atomics full_ and
 * sweeping_ with the rest. While full_ is set, no new files are begun.
 */
#include "exchange/store/asset_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSaveFile>
#include <QStorageInfo>

#include <cstdio>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int hexLength = 64;
constexpr auto publicRead = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// Tells finished files from those still being written, whose temporary names are longer than the
// 64 hex digits of a SHA-256.
bool isContentName(const QString &name)
{
    if (name.size() != hexLength)
        return false;
    for (const QChar c : name) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

// The file being written beside its final name; renamed into place once it is whole
// and its bytes are the SHA-256's, so nginx never sees a part of one.
class Filling {
public:
    // On failure file_ is left empty, which turns add() and finish() into no-ops; callers need not
    // ask whether the file could be opened.
    Filling(AssetFiles &files, const QByteArray &sha256) : files_(files), sha256_(sha256)
    {
        const QString path = files.filePath(sha256);
        if (!QDir().mkpath(QFileInfo(path).path())) {
            files_.failed(QStringLiteral("cannot make the folder of %1").arg(path));
            return;
        }
        file_.emplace(path);
        // With the fallback, Qt would write straight into the final name when it cannot make a
        // temporary file, and a part of the file could be served.
        file_->setDirectWriteFallback(false);
        if (!file_->open(QIODevice::WriteOnly))
            fail(0);
    }

    void add(const char *data, qint64 length)
    {
        if (!file_)
            return;
        hash_.addData(QByteArrayView(data, length));
        if (file_->write(data, length) != length)
            fail(length);
    }

    void finish()
    {
        if (!file_)
            return;
        // Dropping a QSaveFile without commit() discards its temporary file and leaves the final
        // name as it was.
        if (hash_.result() != sha256_) {
            files_.failed(QStringLiteral("the bytes read for %1 are not theirs").arg(file_->fileName()));
            file_.reset();
            return;
        }
        // Set before the rename, so the file does not appear under its final name without them.
        file_->setPermissions(publicRead);
        const qint64 size = file_->size();
        if (file_->commit())
            files_.written(size);
        else
            fail(0);
        file_.reset();
    }

private:
    // A write cut short on a full disk leaves Qt no error to tell: the disk's room does.
    void fail(qint64 needed)
    {
        const QString folder = QFileInfo(file_->fileName()).path();
        const QString why = QStorageInfo(folder).bytesAvailable() < qMax<qint64>(needed, 1) ? QStringLiteral("the disk is full")
                                                                                            : file_->errorString();
        files_.failed(QStringLiteral("cannot write %1: %2").arg(file_->fileName(), why));
        file_.reset();
    }

    AssetFiles &files_;
    QByteArray sha256_;
    std::optional<QSaveFile> file_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

// Hands on the source's bytes as the socket drains, and keeps them on the way.
class KeepingReader : public QIODevice {
public:
    KeepingReader(AssetFiles &files, const QByteArray &sha256, qint64 size, std::unique_ptr<QIODevice> source)
        : files_(files), sha256_(sha256), size_(size), source_(std::move(source))
    {
    }

    bool open(OpenMode mode) override
    {
        if (!source_->isOpen() && !source_->open(mode))
            return false;
        // Unbuffered, so that QIODevice does not hold the bytes a second time on their way from
        // the source.
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 length = source_->read(data, maxSize);
        // An end or error of the source is passed on as it is; a filling begun before stays
        // unfinished and its file is discarded.
        if (length <= 0)
            return length;
        if (read_ == 0)
            filling_.emplace(files_, sha256_);
        filling_->add(data, length);
        read_ += length;
        // Finished on the last byte, not on a later read that reports the end, which the caller
        // may not make. Bytes of size 0 are not kept by this way, as no filling is begun for them.
        if (read_ == size_)
            filling_->finish();
        return length;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    AssetFiles &files_;
    QByteArray sha256_;
    qint64 size_;
    std::unique_ptr<QIODevice> source_;
    qint64 read_ = 0;
    std::optional<Filling> filling_;  // dropped unfinished when the download is
};

}  // namespace

AssetFiles::AssetFiles(QString folder, qint64 budget) : folder_(std::move(folder)), budget_(budget)
{
    sweeper_.setMaxThreadCount(1);
    timer_.setInterval(freshSeconds * 1000);
    timer_.callOnTimeout([this] { sweep(); });
    timer_.start();
    sweep();
}

// The wait has to be here: full_ and sweeping_ are declared after the pool and so destroyed before
// it, while a running sweep still writes to them.
AssetFiles::~AssetFiles() { waitForSweep(); }

// A digest beginning with ab lies in the subfolder ab under its full hex name. place() builds the
// nginx path by the same layout, so the two must change together.
QString AssetFiles::filePath(const QByteArray &sha256) const
{
    const QString hex = QString::fromLatin1(sha256.toHex());
    return folder_ + u'/' + hex.left(2) + u'/' + hex;
}

std::optional<QByteArray> AssetFiles::place(const QByteArray &sha256, qint64 size)
{
    const QByteArray path = QFile::encodeName(filePath(sha256));
    struct stat status;
    // A file of another size counts as absent, and the caller has to send the bytes some other
    // way.
    if (::stat(path.constData(), &status) != 0 || status.st_size != size)
        return std::nullopt;
    // Marked as downloaded now and then, so that the sweep passes it over.
    if (status.st_mtime < QDateTime::currentSecsSinceEpoch() - freshSeconds / 2)
        ::utimensat(AT_FDCWD, path.constData(), nullptr, 0);
    const QByteArray hex = sha256.toHex();
    return QByteArray(nginxLocation) + hex.left(2) + '/' + hex;
}

void AssetFiles::keep(const QByteArray &sha256, const QByteArray &bytes)
{
    if (full_)
        return;
    Filling filling(*this, sha256);
    filling.add(bytes.constData(), bytes.size());
    filling.finish();
}

std::unique_ptr<QIODevice> AssetFiles::keeping(const QByteArray &sha256, qint64 size, std::unique_ptr<QIODevice> source)
{
    if (full_)
        return source;
    return std::make_unique<KeepingReader>(*this, sha256, size, std::move(source));
}

void AssetFiles::written(qint64 bytes)
{
    sinceSweep_ += bytes;
    // With a budget of 1600 bytes, a sweep starts once more than 100 new ones were written.
    if (sinceSweep_ > budget_ / 16)
        sweep();
}

void AssetFiles::failed(const QString &why)
{
    if (std::exchange(complained_, true))
        return;
    std::fprintf(stderr, "quennel-exchange: asset files are not kept in %s, downloads are sent by the server: %s\n",
                 qPrintable(folder_), qPrintable(why));
}

// The complaint is allowed again here, so a lasting trouble is told anew after each sweep. A call
// during a running sweep starts no second one.
void AssetFiles::sweep()
{
    sinceSweep_ = 0;
    complained_ = false;
    if (sweeping_.exchange(true))
        return;
    sweeper_.start([folder = folder_, budget = budget_, this] {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Bytes by the minute they were last downloaded in: enough to choose the
        // oldest minute to keep without holding every file's name.
        std::map<qint64, qint64> bytesByMinute;
        qint64 total = 0;
        const auto each = [&folder](const std::function<void(const QFileInfo &)> &visit) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                visit(it.fileInfo());
            }
        };
        each([&](const QFileInfo &file) {
            const qint64 modified = file.lastModified().toSecsSinceEpoch();
            if (!isContentName(file.fileName())) {
                // A younger file may still be being written, perhaps by another instance.
                if (modified < now - abandonedSeconds)
                    QFile::remove(file.filePath());
                return;
            }
            bytesByMinute[modified / 60] += file.size();
            total += file.size();
        });
        const qint64 target = budget / 10 * 9;
        if (total > budget) {
            qint64 keptFrom = 0;  // files last downloaded before this minute go
            // The map runs from the oldest minute on. Say the budget is 1000, the target 900, and
            // minutes 5, 6 and 7 hold 100, 80 and 870 bytes: the total falls from 1050 to 950 and
            // then 870, so keptFrom becomes 7. The loop also stops at a minute that began within
            // the last freshSeconds.
            for (const auto &[minute, bytes] : bytesByMinute) {
                if (total <= target || minute * 60 >= now - freshSeconds)
                    break;
                total -= bytes;
                keptFrom = minute + 1;
            }
            // The folder is walked again and the times read anew, so a file marked as downloaded
            // since the first walk is spared.
            each([keptFrom](const QFileInfo &file) {
                if (isContentName(file.fileName()) && file.lastModified().toSecsSinceEpoch() / 60 < keptFrom)
                    QFile::remove(file.filePath());
            });
        }
        // Measured against the budget, not the target: a folder between the two still takes files.
        // Set before sweeping_ is cleared, so the next sweep cannot begin before this result
        // stands.
        full_ = total > budget;
        sweeping_ = false;
    });
}

void AssetFiles::waitForSweep() { sweeper_.waitForDone(); }
