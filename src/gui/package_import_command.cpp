/*
 * Takes one package import from choosing a file to the finished signal. importFile starts
 * readPackage on a worker thread and watches its future; progress reports are queued back to
 * showProgress, and the end of the read arrives in readDone, which alone adds the package to the
 * tree. Cancel in the dialog and the destructor both set the flag that the worker was given. The
 * tree, the status line and the dialogs are handled outside the worker.
 */
#include "gui/package_import_command.h"

#include "gui/session/session_data.h"
#include "gui/status_line.h"
#include "interop/package_import.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Forms the plural by adding an "s": 1 gives "1 deck", while 0 and 2 give "0 decks" and "2 decks".
QString counted(qint64 n, const char *thing)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(thing), n == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

PackageImportCommand::PackageImportCommand(SessionData &sesD, StatusLine &status, QWidget *window,
                                           std::function<void()> rebuild)
    : sesD_(sesD), status_(status), window_(window), rebuild_(std::move(rebuild))
{
}

PackageImportCommand::~PackageImportCommand()
{
    if (!watcher_.isRunning())
        return;
    *cancel_ = true;
    // The worker may complete its read in spite of the flag, so the result can be looked at only
    // after this wait. readDone is called through the event loop and no longer runs for this
    // object, which is why a package that was read is discarded here.
    watcher_.waitForFinished();
    if (Result<ImportedPackage> read = watcher_.result(); read.ok())
        discardImportedPackage(read.value());
}

void PackageImportCommand::chooseAndImport()
{
    if (busy())
        return;
    // Packages usually arrive as downloads.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    auto *dialog = new QFileDialog(window_, QStringLiteral("Import File"), QDir(downloads).exists() ? downloads : QDir::homePath(),
                                   QStringLiteral("Flashcard packages (*.apkg *.colpkg)"));
    dialog->setObjectName(QStringLiteral("importFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::fileSelected, this, &PackageImportCommand::importFile);
    dialog->open();
}

void PackageImportCommand::importFile(const QString &path)
{
    // Checked here as well as in chooseAndImport, because the file dialog does not block and this
    // method can be called directly.
    if (busy() || path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    // Each import gets a fresh flag, so an earlier Cancel can't stop this one. The worker and the
    // dialog hold shared copies, which keep the flag alive for as long as either needs it.
    cancel_ = std::make_shared<std::atomic_bool>(false);
    status_.setProgress(QStringLiteral("Importing %1").arg(name));
    auto *progress = new QProgressDialog(QStringLiteral("Importing %1…").arg(name), QStringLiteral("Cancel"), 0, 1000, window_);
    progress->setObjectName(QStringLiteral("importProgress"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowModality(Qt::NonModal);
    progress->setMinimumDuration(300);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [cancel = cancel_] { *cancel = true; });
    progress_ = progress;

    // Drops the previous import's handler, which captured that import's path; otherwise readDone
    // would run once for every import so far. The new handler is connected before setFuture so
    // that a quick finish isn't missed.
    watcher_.disconnect(this);
    connect(&watcher_, &QFutureWatcher<Result<ImportedPackage>>::finished, this, [this, path] { readDone(path); });
    const QString saves = sesD_.treeManager.store().getSavesDirectory();
    QPointer<PackageImportCommand> self(this);
    const auto report = [self](qint64 done, qint64 total) {
        // From the worker: the dialog lives on this thread.
        QMetaObject::invokeMethod(self, [self, done, total] {
            if (self)
                self->showProgress(done, total);
        }, Qt::QueuedConnection);
    };
    watcher_.setFuture(QtConcurrent::run([path, saves, report, cancel = cancel_] {
        return readPackage(path, saves, report, *cancel);
    }));
}

void PackageImportCommand::showProgress(qint64 done, qint64 total)
{
    // Scales to the dialog's range of 0 to 1000: 3 of 8 gives 375. A total of 0 is passed over to
    // avoid dividing by it, and a count above the total stops at 1000.
    if (progress_ && total > 0)
        progress_->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
}

void PackageImportCommand::readDone(const QString &path)
{
    if (progress_) {
        // Closing the dialog counts as Cancel: what was asked is known by now.
        progress_->disconnect(this);
        progress_->close();
    }
    status_.setProgress({});
    Result<ImportedPackage> read = watcher_.result();
    QString message;
    // An error is tested before the cancel flag because a failed read has no package to discard. A
    // cancel that came too late to stop the read still counts here, since nothing has been added
    // to the tree yet.
    if (!read.ok()) {
        message = read.error();
    } else if (*cancel_) {
        discardImportedPackage(read.value());
        message = QStringLiteral("Import of %1 cancelled; nothing was imported.").arg(QFileInfo(path).fileName());
    } else if (const QString failed = addImportedPackage(sesD_.treeManager, read.value()); !failed.isEmpty()) {
        message = failed;
    } else {
        const ImportSummary &summary = read.value().summary;
        message = QStringLiteral("Imported %1: %2, %3, %4")
                      .arg(QFileInfo(path).fileName(), counted(summary.decks, "deck"), counted(summary.cards, "card"),
                           counted(summary.files, "file"));
        // Set before rebuild_ so that the rebuilt window finds the package's last deck selected. A
        // package without decks leaves the selection as it was.
        if (!read.value().decks.empty())
            sesD_.selectedId = read.value().decks.back()->uniqueId;
        rebuild_();
        const QStringList notes = summary.lines();
        if (!notes.isEmpty() && window_) {
            auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Import"), message + QLatin1Char('.'),
                                        QMessageBox::Ok, window_);
            box->setObjectName(QStringLiteral("importSummary"));
            box->setInformativeText(notes.join(QLatin1Char('\n')));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    }
    status_.addMessage(message);
    Q_EMIT finished(message);
}
