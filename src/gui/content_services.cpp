#include "gui/content_services.h"

#include "content/face_renderer.h"
#include "gui/content_web_profile.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include <unistd.h>

ContentServices::ContentServices() = default;
ContentServices::~ContentServices() = default;

FaceRenderer &ContentServices::faces()
{
    if (!faces_)
        faces_ = std::make_unique<FaceRenderer>();
    return *faces_;
}

ContentWebProfile &ContentServices::profile()
{
    if (!profile_)
        profile_ = std::make_unique<ContentWebProfile>();
    return *profile_;
}

namespace {

QtMessageHandler previousHandler = nullptr;

// The web engine asks for an OpenGL context at start whatever draws its pages; without
// GL that only says so, and users should not read it as a fault.
void passAllButNoGlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")))
        return;
    previousHandler(type, context, message);
}

}  // namespace

void prepareContentRendering()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Card pages are still pictures. Composed through GL, a window holding one is redrawn
    // whole at every change, even of a busy indicator: 6 to 20 ms of the UI thread per frame
    // without a GPU. The software renderer redraws only what changed.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Nothing then draws through OpenGL, yet X11's GL integration would load the
        // driver (about 50 MB resident without a GPU, the compiler under Mesa included).
        if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
            qputenv("QT_XCB_GL_INTEGRATION", "none");
            previousHandler = qInstallMessageHandler(passAllButNoGlWarnings);
        }
    }
    // The browser's own sandbox refuses to start as root; pages run no script either way.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}
