/*
 * Gives test programs a private home, a main function, a clock that moves only when told to, and
 * short file helpers. The main macro creates the home before the application object, so Qt starts
 * with the replaced environment, and the folder outlives both the application and the test object.
 */
#pragma once

#include "core/scheduling/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Every test process gets its own HOME, documents and XDG folders and a fixed locale.
class TestHome {
public:
    TestHome()
    {
        const QString home = dir_.path();
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", (home + QStringLiteral("/Documents")).toUtf8());
        qputenv("LC_ALL", "C.UTF-8");
        qputenv("LANG", "C.UTF-8");
        // Only Documents is created; the other folders are merely named.
        QDir().mkpath(home + QStringLiteral("/Documents"));
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

#define QUENNEL_TEST_MAIN(TestObject)                                                                                  \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestHome home;                                                                                                 \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

class ManualClock : public Clock {
public:
    explicit ManualClock(qint64 seconds = 1'700'000'000) { setSeconds(seconds); }
    qint64 nowMicroseconds() const override { return micros_; }
    // The fixed fraction keeps readings off whole seconds: setSeconds(5) gives 5'123'456
    // microseconds.
    void setSeconds(qint64 seconds) { micros_ = seconds * 1'000'000 + 123'456; }

private:
    qint64 micros_ = 0;
};

// A file that cannot be opened reads the same as an empty one.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces existing content. A failed QVERIFY records the
// failure but returns only from this function, so the calling test carries on.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
