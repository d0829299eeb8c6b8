#include "app_state.h"
#include "command_line.h"
#include "content_services.h"
#include "memory_policy.h"
#include "my_app.h"
#include "my_home_page.h"
#include "review.h"
#include "sharing_services.h"
#include "status_line.h"
#include "window_picture.h"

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
    const QString configProblem = config.ok() ? QString() : config.error();
    if (!config.ok())
        config = OAuthConfig::load({}, {});
    SharingServices sharing(config.value(), state.store, [](const QUrl &url) { return QDesktopServices::openUrl(url); });

    ContentServices content;
    MyApp window(state, content, sharing.client());
    if (!configProblem.isEmpty())
        window.home()->statusLine()->addMessage(configProblem + QStringLiteral("; sharing uses the local exchange"));
    window.show();
    if (const QString picture = commandLine.screenshotPath(); !picture.isEmpty())
        saveWindowPictureAndQuit(window, picture);
    const int status = app.exec();
    keepAnswersOfUnendedStudy(state.sesD);
    return status;
}
