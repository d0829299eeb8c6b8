#include "app/command_line.h"

#include <QApplication>

#include <cstdio>

CommandLine::CommandLine()
    : help_({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")),
      version_({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and exit.")),
      screenshot_(QStringLiteral("screenshot"), QStringLiteral("Save the main window to FILE once it is shown, then quit."),
                  QStringLiteral("FILE"))
{
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENNEL_VERSION));
    parser_.setApplicationDescription(QStringLiteral(
        "Quennel: flashcards in a tree of decks, studied by flipping and grading.\n"
        "The decks live in the documents folder under Quennel/saves."));
    // Used to picture the program for software catalogues; no use to anyone else.
    screenshot_.setFlags(QCommandLineOption::HiddenFromHelp);
    parser_.addOptions({help_, version_, screenshot_});
}

std::optional<int> CommandLine::answerAlone(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Unknown options may be the window system's own (-platform, -style): judged in process().
    parser_.parse(arguments);
    if (parser_.isSet(help_)) {
        QString text = parser_.helpText();
        // With no application object yet, the usage line cannot name the program itself.
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: quennel [options]"));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser_.isSet(version_)) {
        std::printf("quennel %s\n", QUENNEL_VERSION);
        return 0;
    }
    return std::nullopt;
}

void CommandLine::process(const QApplication &app)
{
    parser_.process(app);
    if (!parser_.positionalArguments().isEmpty())
        parser_.showHelp(1);
}

QString CommandLine::screenshotPath() const
{
    return parser_.value(screenshot_);
}
