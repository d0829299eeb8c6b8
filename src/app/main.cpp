#include "app_state.h"
#include "memory_policy.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

int main(int argc, char *argv[])
{
    keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quennel"));

    SystemClock clock;
    AppState state(defaultAppDirectory(), clock);
    releaseFreedMemory();  // the parse buffers of start-up

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quennel"));
    window.resize(1100, 700);
    QStringList problems;
    for (const LoadProblem &problem : state.problems)
        problems.append(problem.describe());
    window.statusBar()->showMessage(problems.join(QStringLiteral("; ")));
    window.show();
    return app.exec();
}
