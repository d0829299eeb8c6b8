#pragma once

#include <QMainWindow>
#include <QPointer>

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    AppState &state_;
    MyHomePage *home_;
    QPointer<QWidget> offer_;  // the question asked before closing, while it is open
};
