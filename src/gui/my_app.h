#pragma once

#include <QMainWindow>

class QApplication;
struct AppState;
class ContentServices;
class ExchangeClient;
class MyHomePage;

// The application root: the window titled "Quennel" with the main screen as its home.
class MyApp : public QMainWindow {
    Q_OBJECT
public:
    // Application-wide look: style, colour scheme from the seed colour, locale.
    static void configure(QApplication &app);

    // The viewers' web profile must outlive the window's pages, so it is made outside it.
    MyApp(AppState &state, ContentServices &content, ExchangeClient &exchange);
    MyHomePage *home() const { return home_; }

private:
    MyHomePage *home_;
};
