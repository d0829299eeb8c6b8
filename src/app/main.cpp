#include "app_state.h"
#include "content_services.h"
#include "memory_policy.h"
#include "my_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    keepFreedMemoryForReuse();
    prepareContentRendering();
    QApplication app(argc, argv);
    MyApp::configure(app);

    // Settings, session and tree are read before anything is drawn.
    SystemClock clock;
    AppState state(defaultAppDirectory(), clock);
    releaseFreedMemory();  // the parse buffers of start-up

    ContentServices content;
    MyApp window(state, content);
    window.show();
    return app.exec();
}
