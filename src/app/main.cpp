/*
 * Runs the program from its arguments to its exit status. Requests for help or the version end it
 * before any application object exists; otherwise state, sharing and content are built in turn and
 * handed to the window. Being declared before the window, they outlive it.
 */
#include "app/command_line.h"
#include "app/window_picture.h"
#include "core/system/memory_policy.h"
#include "gui/content_services.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"
#include "gui/status_line.h"
#include "sharing/sharing_services.h"

#include <QApplication>
#include <QDesktopServices>

int main(int argc, char *argv[])
{
    CommandLine commandLine;
    if (const std::optional<int> status = commandLine.answerAlone(argc, argv))
        return *status;
    keepFreedMemoryForReuse();
    prepareContentRendering();
    QApplication app(argc, argv);
    commandLine.process(app);
    MyApp::configure(app);

    // Settings, session and tree are read before anything is drawn.
    SystemClock clock;
    AppState state(defaultAppDirectory(), clock);
    releaseFreedMemory();  // the parse buffers of start-up

    Result<OAuthConfig> config =
        OAuthConfig::load(QProcessEnvironment::systemEnvironment(), OAuthConfig::installedDeploymentFile());
    // Taken before the reload below replaces config and its error; the window that shows it does
    // not exist yet.
    const QString configProblem = config.ok() ? QString() : config.error();
    if (!config.ok())
        config = OAuthConfig::load({}, {});
    SharingServices sharing(config.value(), state.store, [](const QUrl &url) { return QDesktopServices::openUrl(url); });

    ContentServices content;
    MyApp window(state, content, sharing.client());
    if (!configProblem.isEmpty())
        window.home()->statusLine()->addMessage(configProblem + QStringLiteral("; sharing uses the local exchange"));
    window.show();
    // This only sets a timer, which fires once exec() runs the event loop.
    if (const QString picture = commandLine.screenshotPath(); !picture.isEmpty())
        saveWindowPictureAndQuit(window, picture);
    const int status = app.exec();
    // Runs after the loop has ended, while state is still alive.
    keepAnswersOfUnendedStudy(state.sesD);
    return status;
}
