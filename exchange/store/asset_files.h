#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

// Asset bytes as files named by their SHA-256, in a folder that nginx on this machine
// serves from an internal location. A download is answered with the file's place and
// nginx sends it as it sends any file; the instance only looks up the asset's row.
// Each file is made on the first download of its bytes, and those downloaded longest
// ago are removed when the folder outgrows its budget. Bytes of one SHA-256 never
// change, so a file is never stale, and every instance may fill or sweep the folder.
class AssetFiles {
public:
    // Where nginx serves the folder; clients cannot ask for it themselves.
    static constexpr const char *nginxLocation = "/internal/asset-files/";
    // A file downloaded within this long is never removed, and is marked as downloaded
    // again only once it is older than half of it.
    static constexpr qint64 freshSeconds = 600;
    // Files left half written by a server that stopped go after this long.
    static constexpr qint64 abandonedSeconds = 3600;

    AssetFiles(QString folder, qint64 budget);
    // Waits for a sweep under way.
    ~AssetFiles();

    // The internal place of these bytes, when their file is there whole.
    std::optional<QByteArray> place(const QByteArray &sha256, qint64 size);
    // Keeps bytes read whole, when they are the SHA-256's and the folder has room.
    void keep(const QByteArray &sha256, const QByteArray &bytes);
    // Gives source's bytes, keeping them as they are read when the folder has room;
    // kept only when all of them were read and they are the SHA-256's.
    std::unique_ptr<QIODevice> keeping(const QByteArray &sha256, qint64 size, std::unique_ptr<QIODevice> source);
    // Removes abandoned files, and the files downloaded longest ago until the folder
    // is back within nine tenths of its budget. Runs beside the server.
    void sweep();
    // Waits for the sweep under way, if any.
    void waitForSweep();

    QString filePath(const QByteArray &sha256) const;
    // Counts bytes written, and sweeps once a sixteenth of the budget is new.
    void written(qint64 bytes);
    // A file could not be written: said once between sweeps, the download goes on.
    void failed(const QString &why);

private:
    QString folder_;
    qint64 budget_;
    qint64 sinceSweep_ = 0;
    bool complained_ = false;
    QTimer timer_;
    QThreadPool sweeper_;
    std::atomic<bool> sweeping_ = false;
    // The last sweep could not bring the folder within its budget without removing
    // files downloaded lately: no more are written until one can.
    std::atomic<bool> full_ = false;
};
