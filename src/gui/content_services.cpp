#include "content_services.h"

#include "content_web_profile.h"
#include "face_renderer.h"

#include <QCoreApplication>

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

void prepareContentRendering()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The browser's own sandbox refuses to start as root; pages run no script either way.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}
