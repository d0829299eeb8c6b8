#include "gui/my_app.h"

#include "gui/my_home_page.h"
#include "gui/remember_progress_offer.h"
#include "gui/session/app_state.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStyleFactory>

namespace {

// A light scheme around the seed colour.
QPalette seededPalette()
{
    const QColor seed = QColor::fromRgba(0xFF00FF55);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF6, 0xFB, 0xF1));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Button, QColor(0xE4, 0xEF, 0xDE));
    palette.setColor(QPalette::Highlight, seed.darker(220));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1C, 0x18));
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1C, 0x18));
    palette.setColor(QPalette::ButtonText, QColor(0x1A, 0x1C, 0x18));
    return palette;
}

}  // namespace

// The pictures are compiled into the gui library, which the linker would otherwise leave
// out; this must stand outside any namespace.
static void initResources() { Q_INIT_RESOURCE(assets); }

void MyApp::configure(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Quennel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quennel"));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quennel.Quennel"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(seededPalette());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

MyApp::MyApp(AppState &state, ContentServices &content, ExchangeClient &exchange)
    : state_(state), home_((initResources(), new MyHomePage(state, content, exchange)))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quennel"));
    setCentralWidget(home_);
    resize(1200, 800);
}

void MyApp::closeEvent(QCloseEvent *event)
{
    if (!offer_ && !rememberProgressOfferDue(state_.globals, state_.sesD))
        return QMainWindow::closeEvent(event);
    event->ignore();
    if (offer_)
        return;  // a second close while the question is open waits for its answer
    offer_ = offerToRememberProgress(this, [this](bool keep) {
        GlobalSettings &globals = state_.globals;
        globals.rememberProgressOffered = true;
        if (keep) {
            globals.rememberProgress = true;
            state_.sesD.treeManager.keepProgress(true);
        }
        saveGlobalSettings(globals, state_.store);
        offer_.clear();  // answered: it no longer holds the window open
        // After the question has gone: closing from inside its own signal would pull it away.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
}
