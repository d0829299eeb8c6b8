#pragma once

#include "gui/content_services.h"
#include "sharing/sharing_services.h"
#include "support/quennel_test.h"

#include <QApplication>
#include <QTimer>

#include <time.h>

#include <cmath>

// Sharing as a window under test has it: the local exchange, no browser. Nothing
// is sent unless the test shares decks.
inline std::unique_ptr<SharingServices> localSharing(SaveNLoad &store)
{
    return std::make_unique<SharingServices>(OAuthConfig::load({}, {}).value(), store, [](const QUrl &) { return false; });
}

// The window shows cards through the web engine; pages in tests are drawn by
// software on the virtual display.
#define QUENNEL_GUI_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestHome home;                                                                                                 \
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");                        \
        prepareContentRendering();                                                                                     \
        QApplication app(argc, argv);                                                                                  \
        TestObject test;                                                                                               \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

// The longest the UI thread stays busy between two turns of its event loop while the
// watch lives. Measured in the thread's own processor time, so other programs on a busy
// machine do not count, only work done on the UI thread.
class UiBlockWatch {
public:
    UiBlockWatch()
    {
        last_ = threadMs();
        QObject::connect(&beat_, &QTimer::timeout, [this] {
            const double now = threadMs();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        beat_.start(5);
    }
    double longestMs() const { return longest_; }

private:
    static double threadMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    QTimer beat_;
    double last_ = 0;
    double longest_ = 0;
};

// Half a second of a 440 Hz tone as a 16-bit mono WAV file.
inline QByteArray toneWav()
{
    const int rate = 8000;
    QByteArray samples;
    for (int i = 0; i < rate / 2; ++i) {
        const qint16 sample = qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
        samples.append(reinterpret_cast<const char *>(&sample), 2);
    }
    QByteArray wav("RIFF");
    auto put32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    put32(36 + quint32(samples.size()));
    wav.append("WAVEfmt ");
    put32(16), put16(1), put16(1), put32(rate), put32(rate * 2), put16(2), put16(16);
    wav.append("data");
    put32(quint32(samples.size()));
    wav.append(samples);
    return wav;
}
