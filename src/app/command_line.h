#pragma once

#include <QCommandLineParser>
#include <QString>

#include <optional>

class QApplication;

// The program's options. --help and --version are answered before the application
// object exists, so they work where no display can be opened.
class CommandLine {
public:
    CommandLine();

    // The exit status when the arguments asked only for help or the version.
    std::optional<int> answerAlone(int argc, char *argv[]);
    // Checks what the application left after taking its own options; a mistake ends the program.
    void process(const QApplication &app);

    // Where to save a picture of the main window before quitting; empty to run normally.
    QString screenshotPath() const;

private:
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
    QCommandLineOption screenshot_;
};
