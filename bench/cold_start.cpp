/*
 * Measures how long a fresh process takes to show its deck list and how much memory it needs. The
 * parent side notes the time, starts the benchmark program again with --cold-start and parses what
 * it prints; the child side builds the real window, catches the list's first paint and prints that
 * time with its peak memory. The two share only the machine's steady clock and the two line
 * prefixes, so a changed prefix must be changed on both sides.
 */
#include "cold_start.h"

#include "core/system/memory_policy.h"
#include "gui/content_services.h"
#include "gui/my_app.h"
#include "gui/session/app_state.h"
#include "sharing/sharing_services.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;  // the same clock in every process of the machine

qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// VmHWM is the kernel's high-water mark of resident memory in kB, so 204800 becomes 200. The
// result is 0 when the line cannot be found.
double peakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Keeps the time of the first paint only, with 0 meaning none yet. The filter runs before the
// widget handles the event, and returning false lets the painting go on.
struct FirstPaint : QObject {
    qint64 paintedNs = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && paintedNs == 0)
            paintedNs = nowNs();
        return false;
    }
};

}  // namespace

int runColdStart(int argc, char **argv, const QString &appDirectory)
{
    // As the program's own start-up does.
    keepFreedMemoryForReuse();
    prepareContentRendering();
    QApplication app(argc, argv);
    MyApp::configure(app);
    SystemClock clock;
    AppState state(appDirectory, clock);
    releaseFreedMemory();
    SharingServices sharing(OAuthConfig::load({}, {}).value(), state.store, [](const QUrl &) { return false; });
    ContentServices content;
    MyApp window(state, content, sharing.client());

    FirstPaint watch;
    // An item view paints on its viewport, so the filter goes there, and before show() so that the
    // first paint cannot be missed.
    window.findChild<QAbstractItemView *>(QStringLiteral("deckList"))->viewport()->installEventFilter(&watch);
    window.show();
    // What the window does in its first second (pages and typesetter loading) counts for memory.
    QTimer::singleShot(1000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("painted_ns %lld\npeak_mb %.1f\n", static_cast<long long>(watch.paintedNs), peakRssMb());
    return watch.paintedNs ? 0 : 1;
}

ColdStart measureColdStart(const QString &benchProgram, const QString &appDirectory, int runs)
{
    std::vector<double> times;
    std::vector<double> peaks;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Read before start(), so that creating the process counts too.
        const qint64 startNs = nowNs();
        child.start(benchProgram, {QStringLiteral("--cold-start"), appDirectory});
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            qFatal("the fresh process did not paint its deck list");
        qint64 paintedNs = 0;
        double peak = 0;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("painted_ns "))
                paintedNs = line.mid(11).toLongLong();
            else if (line.startsWith("peak_mb "))
                peak = line.mid(8).toDouble();
        }
        times.push_back(double(paintedNs - startNs) / 1e6);
        peaks.push_back(peak);
    }
    std::sort(times.begin(), times.end());
    std::sort(peaks.begin(), peaks.end());
    // The middle of the sorted values, index 1 of 3 runs; `runs` must be at least 1.
    return {times[times.size() / 2], peaks[peaks.size() / 2]};
}
