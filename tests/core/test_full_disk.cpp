// Every kind of write on a small file system filled to the last byte: the old
// file stays as it was or no file appears, the failure is reported, and the same
// write succeeds once there is room again.
#include "core/records/deck.h"
#include "core/scheduling/spaced_review.h"
#include "core/storage/file_jobs.h"
#include "core/storage/progress_file.h"
#include "core/storage/save_n_load.h"
#include "support/quennel_test.h"

#include <QSignalSpy>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>

namespace {

// Sends the text in a single write, because the kernel accepts only one write to a process's
// uid_map or gid_map. The file is not created if absent.
bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), text.size()) == text.size();
    // close() stands first so that the descriptor is closed even when the write failed.
    return ::close(fd) == 0 && written;
}

// Mounts a tmpfs of a few hundred KB in a mount namespace of this process alone.
// Must run before any thread exists. Returns an empty text, else why it could not.
QString mountSmallFileSystem(QString &mountPoint)
{
    // mkdtemp() replaces the X's in place, so the buffer holds the real folder name afterwards.
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quennel-full-disk-XXXXXX"));
    if (!::mkdtemp(folder.data()))
        return QStringLiteral("mkdtemp: ") + qt_error_string(errno);
    QString step;
    // Maps user 0 inside the namespace to the present user outside, for one id: user 1000 gives "0
    // 1000 1". Read before unshare(), after which an unmapped process no longer sees its own id.
    const QByteArray ids = "0 " + QByteArray::number(::getuid()) + " 1";
    const QByteArray groups = "0 " + QByteArray::number(::getgid()) + " 1";
    // Root needs only its own mount namespace; another user needs a user namespace too, which
    // grants the right to mount inside it. Each branch runs only if the steps before it succeeded.
    // Without privileges, setgroups must be denied before gid_map can be written, and the mounts
    // are made private so that the tmpfs does not spread to the parent namespace.
    if (::getuid() == 0 ? ::unshare(CLONE_NEWNS) != 0 : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        step = QStringLiteral("unshare");
    else if (::getuid() != 0 && !(writeProcFile("/proc/self/setgroups", "deny") && writeProcFile("/proc/self/uid_map", ids)
                                  && writeProcFile("/proc/self/gid_map", groups)))
        step = QStringLiteral("mapping the user");
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        step = QStringLiteral("making the mounts private");
    else if (::mount("quennel-full-disk", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=600k") != 0)
        step = QStringLiteral("mounting a tmpfs");
    if (!step.isEmpty()) {
        // The error text is built before rmdir(), which may overwrite errno.
        const QString reason = step + QStringLiteral(": ") + qt_error_string(errno);
        ::rmdir(folder.constData());
        return reason;
    }
    mountPoint = QFile::decodeName(folder);
    return {};
}

}  // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

public:
    // An empty disk means that mounting failed, and noDiskReason then tells why.
    TestFullDisk(const QString &disk, const QString &noDiskReason) : disk_(disk), noDiskReason_(noDiskReason) {}

private:
    const QString disk_;
    const QString noDiskReason_;
    QTemporaryDir sources_;  // picked files live outside the small file system

    QString filler() const { return disk_ + QStringLiteral("/filler"); }

    // Uses up all the space with one file, which the test later removes to make room again.
    void fillToTheLastByte()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray chunk(64 * 1024, 'f');
        // Near the end a write may store only part of the chunk, which still counts as progress;
        // the loop stops at the first call that stores nothing.
        while (::write(fd, chunk.constData(), chunk.size()) > 0) {
        }
        // Saved before close(), which may change errno.
        const int error = errno;
        ::close(fd);
        QCOMPARE(error, ENOSPC);
        struct statvfs fs {};
        QCOMPARE(::statvfs(QFile::encodeName(disk_).constData(), &fs), 0);
        // Confirms that not even one free block is left for a small file to fit into.
        QCOMPARE(fs.f_bavail, fsblkcnt_t(0));
    }

    static QStringList filesIn(const QString &folder)
    {
        // Hidden and system entries are listed too, so a temporary file left behind is noticed.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests, so none runs without the small file system.
        if (disk_.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No small file system could be mounted here (%1)").arg(noDiskReason_)));
    }

    // Runs after each row, also a failed one, so the filler and the store's files do not take room
    // from the next.
    void cleanup()
    {
        for (const QFileInfo &entry : QDir(disk_).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY(FileJobs::removeEntry(entry.filePath()));
    }

    void fullDiskKeepsTheOldFileOrLeavesNone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("replacing");
        // Sizes on both sides of the 16 KB a buffered writer holds back.
        for (const char *kind : {"content", "asset", "download"}) {
            for (int size : {1024, 15 * 1024, 17 * 1024, 200 * 1024}) {
                QTest::addRow("%s %d KB over a file", kind, size / 1024) << kind << size << true;
                QTest::addRow("%s %d KB new", kind, size / 1024) << kind << size << false;
            }
        }
        // Settings and answers have no size to choose; their 0 is not used.
        QTest::addRow("settings over a file") << "settings" << 0 << true;
        QTest::addRow("settings new") << "settings" << 0 << false;
        QTest::addRow("answers over a file") << "answers" << 0 << true;
        QTest::addRow("answers new") << "answers" << 0 << false;
    }

    void fullDiskKeepsTheOldFileOrLeavesNone()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(bool, replacing);
        SaveNLoad store(disk_ + QStringLiteral("/Quennel"));
        store.loadTree();
        // Set up before the first write, so that no failure goes unrecorded.
        QSignalSpy failures(&store, &SaveNLoad::failed);
        auto deck = std::make_shared<Deck>(QStringLiteral("Deck"));
        deck->list->push_back(std::make_shared<QNCard>("front", "back"));
        const Item item(deck);
        const QString deckFolder = store.getDeckSaveDirectory(SaveNLoad::getDeckSaveName(deck->name));
        const QString key(32, QLatin1Char('7'));

        // Writes version v (a letter) of the file; gives the bytes it should hold and the failure text.
        QString target;
        std::function<QByteArray(char, QString &)> write;
        // Waits for the writer, then handles pending events so that a failure posted to this
        // thread reaches the spy before it is read. Taking the report out keeps it from being
        // counted against the next write.
        const auto throughStore = [&store, &failures](const std::function<void()> &start, QString &error) {
            start();
            store.writer().waitForIdle();
            QCoreApplication::processEvents();
            error = failures.isEmpty() ? QString() : failures.takeFirst().at(0).toString();
        };
        if (kind == QLatin1String("content")) {
            target = deckFolder + QStringLiteral("/content.json");
            write = [&](char v, QString &error) {
                // The card's back makes up the size, so the content file is somewhat larger than
                // the row says.
                deck->list->at(0).card()->back = QByteArray(size, v);
                throughStore([&] { store.saveDeck(item); }, error);
                return item.toJson();
            };
        } else if (kind == QLatin1String("settings")) {
            target = disk_ + QStringLiteral("/Quennel/settings.json");
            write = [&](char v, QString &error) {
                SettingsData settings;
                // The letter only has to make the two versions differ, so that an old file can be
                // told from a new one.
                settings.sliderPos = v == 'a' ? 0.0 : 1.0;
                throughStore([&] { store.saveQNSettings(settings); }, error);
                return settings.toJson();
            };
        } else if (kind == QLatin1String("answers")) {
            target = deckFolder + QStringLiteral("/progress.recent.json");
            write = [&](char v, QString &error) {
                store.setKeepsProgress(true);
                QNCard &card = *deck->list->at(0).card();
                SpacedReview::answer(card, v == 'a' ? Fsrs::Grade::Good : Fsrs::Grade::Easy, 1'800'000'000'000);
                throughStore([&] {
                    store.answerGiven({item}, card);
                    store.writeAnswers();
                }, error);
                // Each call answers the same card once more, so the expected bytes come from the
                // item as it stands after the answer and not from the letter alone.
                return ProgressFile::toJson(ProgressFile::collect(item));
            };
        } else if (kind == QLatin1String("asset")) {
            target = deckFolder + QStringLiteral("/assets/") + key + QStringLiteral("-cat.png");
            write = [&](char v, QString &error) {
                // Both versions are called cat.png and lie in folders named a and b, so they go to
                // the same target. Being outside the small file system, the picked file can be
                // written while that is full.
                const QString picked = sources_.filePath(QLatin1Char(v) + QStringLiteral("/cat.png"));
                writeFile(picked, QByteArray(size, v));
                throughStore([&] { store.saveAsset(picked, key, item); }, error);
                return QByteArray(size, v);
            };
        } else {
            target = deckFolder + QStringLiteral("/assets/") + key + QStringLiteral("-downloaded.wav");
            write = [&](char v, QString &error) {
                // Called directly and not through the store, so the failure comes back as text,
                // empty on success, and the spy is not involved.
                error = FileJobs::writeAtomically(target, QByteArray(size, v));
                return QByteArray(size, v);
            };
        }
        const QString folder = QFileInfo(target).path();
        const QString name = QFileInfo(target).fileName();
        // The deck's progress lies beside its content file.
        const QStringList besides = kind == QLatin1String("answers") ? QStringList{QStringLiteral("content.json")} : QStringList();
        // The other kinds write inside the deck's folder, so the deck itself is saved first, while
        // there is room.
        if (kind != QLatin1String("content") && kind != QLatin1String("settings")) {
            store.saveDeck(item);
            store.writer().waitForIdle();
        }
        QString error;
        QByteArray old;
        if (replacing) {
            old = write('a', error);
            QCOMPARE(error, QString());
        }

        fillToTheLastByte();
        // The bytes returned are ignored here, because no file should hold them.
        write('b', error);
        // The report has to name the file concerned and give the system's own reason.
        QVERIFY2(error.contains(target) && error.contains(QLatin1String("No space left on device")), qPrintable(error));
        if (replacing)
            QCOMPARE(readFile(target), old);
        else
            QVERIFY(!QFileInfo::exists(target));
        // The folder must hold the old file or nothing new, without a half-written temporary
        // beside it.
        QCOMPARE(filesIn(folder), besides + (replacing ? QStringList{name} : QStringList()));

        QVERIFY(QFile::remove(filler()));
        // The same store writes again, which shows that the failure did not stop its writer.
        const QByteArray written = write('b', error);
        QCOMPARE(error, QString());
        QCOMPARE(readFile(target), written);
        QCOMPARE(filesIn(folder), besides + QStringList{name});
    }
};

// Has its own main because the file system must be mounted before QCoreApplication or a writer can
// start a thread.
int main(int argc, char *argv[])
{
    QString disk;
    const QString noDiskReason = mountSmallFileSystem(disk);
    int status = 0;
    {
        // This scope ends the test, the application and the temporary home before the file system
        // is unmounted.
        TestHome home;
        QCoreApplication app(argc, argv);
        TestFullDisk test(disk, noDiskReason);
        status = QTest::qExec(&test, argc, argv);
    }
    // MNT_DETACH takes the mount away even if something still holds it open, after which the empty
    // folder can be removed. If mounting failed, the folder is already gone.
    if (!disk.isEmpty()) {
        ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
        ::rmdir(QFile::encodeName(disk).constData());
    }
    // The tests' own result is returned, so a failed clean-up does not change it; a skipped run
    // counts as success.
    return status;
}

#include "test_full_disk.moc"
