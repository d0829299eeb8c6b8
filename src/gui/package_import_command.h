#pragma once

#include "core/records/result.h"
#include "interop/package_reader.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;
class StatusLine;
struct SessionData;

// Tools › Import File…: a package of another flashcard program, read on a worker with a
// progress dialog and Cancel, then added to the tree on this thread, whole or not at all.
// One import at a time; a press while one runs is ignored.
class PackageImportCommand : public QObject {
    Q_OBJECT
public:
    PackageImportCommand(SessionData &sesD, StatusLine &status, QWidget *window, std::function<void()> rebuild);
    // A read under way is cancelled and waited for: it leaves nothing behind.
    ~PackageImportCommand() override;

    // Asks for the file, then imports it.
    void chooseAndImport();
    void importFile(const QString &path);
    bool busy() const { return watcher_.isRunning(); }

Q_SIGNALS:
    // The import ended: the status line's message, after the tree was changed or not.
    void finished(const QString &message);

private:
    void readDone(const QString &path);
    void showProgress(qint64 done, qint64 total);

    SessionData &sesD_;
    StatusLine &status_;
    QPointer<QWidget> window_;
    std::function<void()> rebuild_;
    std::shared_ptr<std::atomic_bool> cancel_;
    QFutureWatcher<Result<ImportedPackage>> watcher_;
    QPointer<QProgressDialog> progress_;
};
