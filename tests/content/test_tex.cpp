/*
 * Checks the KaTeX renderer: what it typesets, how it reports failures, and that one bad formula
 * leaves it able to do the next. A render gives an output with html and error, and the tests
 * expect one of them to be empty. Many tests share tex_, so a budget or interruption set on it
 * would carry over. Those that need special limits, an interruption or a broken script build a
 * renderer of their own.
 */
#include "content/tex_renderer.h"
#include "support/quennel_test.h"

#include <QFileInfo>
#include <QUrl>

#include <thread>

// Needed for the limits column in formulaPastItsBoundsGivesAMessage_data, whose values are stored
// in a QVariant.
Q_DECLARE_METATYPE(TexLimits)

class TestTex : public QObject {
    Q_OBJECT

private:
    TexRenderer tex_;

    static const QString parseErrorPrefix;

    // Takes KaTeX about a second and a half in this engine, just under the length bound.
    static QString slowFormula() { return QStringLiteral("x+").repeated(3999); }
    // The three numbers bound the source length, the output size and the time, in that order.
    // slowFormula is 3999 × 2 = 7998 characters, just within the first, and the other two are wide
    // enough for it to finish.
    static constexpr TexLimits roomyOutput{8000, 1 << 24, 60000};

    // Called after input that might have harmed the engine. It uses the shared tex_, as a new
    // renderer would prove nothing about the old one.
    void checkStillTypesets()
    {
        const auto output = tex_.render(QStringLiteral("\\frac{1}{2}"));
        QVERIFY2(output.html.contains(QLatin1String("mfrac")), qPrintable(output.error));
    }

private Q_SLOTS:
    void typesets_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("fraction") << QStringLiteral("\\frac{1}{2}") << QStringLiteral("class=\"mfrac\"");
        // The sign must arrive escaped, alone between two tags. Unescaped it would be read as the
        // start of a tag.
        QTest::newRow("less-than as text") << QStringLiteral("a < b") << QStringLiteral(">&lt;<");
        QTest::newRow("root") << QStringLiteral("\\sqrt{2}") << QStringLiteral("class=\"mord sqrt\"");
    }

    void typesets()
    {
        QFETCH(QString, tex);
        QFETCH(QString, fragment);
        const auto output = tex_.render(tex);
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        // The outer katex-display span shows that formulas are set in display style, not inline.
        QVERIFY(output.html.startsWith(QLatin1String("<span class=\"katex-display\">")));
        QVERIFY2(output.html.contains(fragment), qPrintable(output.html));
    }

    void parseErrorIsReported_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::newRow("unclosed group") << QStringLiteral("\\frac{1}{");
        QTest::newRow("stray brace") << QStringLiteral("}");
        QTest::newRow("unknown command") << QStringLiteral("\\nosuchcommand");
    }

    void parseErrorIsReported()
    {
        QFETCH(QString, tex);
        const auto output = tex_.render(tex);
        // A failed formula returns no partial markup, so a caller can tell the cases apart by
        // which string is empty.
        QVERIFY(output.html.isEmpty());
        QVERIFY2(output.error.startsWith(parseErrorPrefix), qPrintable(output.error));
    }

    // Each row would clobber katex if it were spliced into script text with that quote.
    void sourceIsNeverRun_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::newRow("double quote") << QStringLiteral("\"+(katex=0)+\"");
        QTest::newRow("single quote") << QStringLiteral("'+(katex=0)+'");
        QTest::newRow("template literal") << QStringLiteral("${katex=0}");
        QTest::newRow("closing the call") << QStringLiteral("\"); katex = 0; (\"");
    }

    void sourceIsNeverRun()
    {
        QFETCH(QString, tex);
        const auto output = tex_.render(tex);
        // Exactly one of the two may be empty. Whether KaTeX accepts or rejects such a source is
        // left open.
        QVERIFY2(output.error.isEmpty() != output.html.isEmpty(), qPrintable(output.error));
        if (!output.error.isEmpty())
            QVERIFY2(output.error.startsWith(parseErrorPrefix), qPrintable(output.error));
        // If the source had run as script, katex would now be 0 and this formula would fail.
        checkStillTypesets();
    }

    void runawayInputFails_data()
    {
        QTest::addColumn<QString>("tex");
        // Each expansion of \a yields two more, so it never ends by itself and something has to
        // stop it.
        QTest::newRow("self-expanding def") << QStringLiteral("\\def\\a{\\a\\a}\\a");
        QTest::newRow("self-expanding newcommand") << QStringLiteral("\\newcommand{\\b}{\\b\\b}\\b");
        // 4000 opening and 4000 closing braces make 8000 characters, exactly the default length
        // bound, so length is no reason to refuse it and the nesting itself is put to the test.
        QTest::newRow("nesting deeper than the stack")
            << QString(4000, QLatin1Char('{')) + QString(4000, QLatin1Char('}'));
    }

    void runawayInputFails()
    {
        QFETCH(QString, tex);
        const auto output = tex_.render(tex);
        QVERIFY(output.html.isEmpty());
        // Asks only for some message, since the rows can fail for different reasons.
        QVERIFY(!output.error.isEmpty());
        checkStillTypesets();
    }

    void formulaPastItsBoundsGivesAMessage_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<TexLimits>("limits");
        QTest::addColumn<QString>("message");
        const TexLimits defaults;
        // 20000 × 2 = 40000 characters, the number the message quotes beside the bound of 8000.
        QTest::newRow("long source") << QStringLiteral("x+").repeated(20000) << defaults
                                     << QStringLiteral("Formula too long to typeset: 40000 characters, at most 8000.");
        // Only the time is cut, to 100. Source and output keep room, so no other bound can answer
        // first.
        QTest::newRow("slow") << slowFormula() << TexLimits{8000, 1 << 24, 100}
                              << QStringLiteral("Formula took too long to typeset.");
        // The source has just 400 characters, far below 8000, so it is the output passing 5000
        // that is refused.
        QTest::newRow("large output") << QStringLiteral("x+").repeated(200) << TexLimits{8000, 5000, 2000}
                                      << QStringLiteral("Formula too large to show.");
    }

    void formulaPastItsBoundsGivesAMessage()
    {
        QFETCH(QString, tex);
        QFETCH(TexLimits, limits);
        QFETCH(QString, message);
        // A separate renderer keeps these narrow limits away from the shared tex_.
        TexRenderer bounded(TexRenderer::defaultScriptPath(), limits);
        const auto output = bounded.render(tex);
        QCOMPARE(output.error, message);
        QVERIFY(output.html.isEmpty());
        QVERIFY(bounded.render(QStringLiteral("\\frac{1}{2}")).error.isEmpty());  // the engine goes on
    }

    void interruptionEndsTheFormulaAndTheFace()
    {
        // With this much room for output and time, an interruption is what cuts the slow formula
        // short, not a limit.
        TexRenderer tex(TexRenderer::defaultScriptPath(), roomyOutput);
        // Loading KaTeX beforehand means the 100 milliseconds below run against the formula rather
        // than against the loading.
        QVERIFY(tex.render(QStringLiteral("x")).error.isEmpty());  // KaTeX loaded
        // interrupt() has to come from another thread, because render() keeps this one busy until
        // it returns.
        std::thread other([&tex] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tex.interrupt();
        });
        const auto interrupted = tex.render(slowFormula());
        // Joined before the first check, since a failing QVERIFY returns at once and destroying a
        // thread that is still joinable ends the program.
        other.join();
        QVERIFY(interrupted.html.isEmpty());  // whole, it has room for its output
        // The interruption lasts beyond the formula it hit: even a short one fails until resume()
        // is called.
        QVERIFY(!tex.render(QStringLiteral("\\sqrt{3}")).error.isEmpty());  // until resumed

        tex.resume();
        QVERIFY(tex.render(QStringLiteral("\\sqrt{3}")).error.isEmpty());
        // An interruption is not remembered as the formula's outcome.
        QVERIFY(!tex.render(slowFormula()).html.isEmpty());
    }

    void spentFaceBudgetIsNotRemembered()
    {
        // A budget of zero is spent from the start, so even this short formula fails. The same
        // formula must succeed once the budget is cleared, which it could not if the failure had
        // been stored as its result.
        tex_.startBudget(0);
        QCOMPARE(tex_.render(QStringLiteral("y^2")).error, QStringLiteral("Formula took too long to typeset."));
        tex_.clearBudget();
        QVERIFY(tex_.render(QStringLiteral("y^2")).error.isEmpty());
    }

    // Time spent off the processor, waiting for it or for anything else, spends no budget.
    void waitingSpendsNoBudget()
    {
        // Sleeping for 100 against a budget of 50 would use it up if elapsed time were counted.
        tex_.startBudget(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QVERIFY(tex_.render(QStringLiteral("z^3")).error.isEmpty());
        tex_.clearBudget();
    }

    void untrustedInputIsContained_data()
    {
        QTest::addColumn<QString>("tex");
        QTest::addColumn<QString>("forbidden");
        // The formula has to render without an error and yet not carry the address into its HTML.
        // The class, style and image rows follow the same pattern.
        QTest::newRow("link") << QStringLiteral("\\href{javascript:alert(1)}{x}") << QStringLiteral("javascript:");
        QTest::newRow("class") << QStringLiteral("\\htmlClass{overlay}{x}") << QStringLiteral("overlay");
        QTest::newRow("style") << QStringLiteral("\\htmlStyle{position:fixed}{x}") << QStringLiteral("fixed");
        QTest::newRow("image") << QStringLiteral("\\includegraphics{http://example.com/x.png}")
                               << QStringLiteral("example.com");
        // The rule may be drawn, but not at the size asked for, so the number must not reach the
        // HTML.
        QTest::newRow("giant rule") << QStringLiteral("\\rule{100000em}{1em}") << QStringLiteral("100000em");
    }

    void untrustedInputIsContained()
    {
        QFETCH(QString, tex);
        QFETCH(QString, forbidden);
        const auto output = tex_.render(tex);
        QVERIFY2(output.error.isEmpty(), qPrintable(output.error));
        QVERIFY2(!output.html.contains(forbidden), qPrintable(output.html));
    }

    void macrosDoNotOutliveTheirCard()
    {
        // \gdef defines globally in KaTeX, so a set of macros shared between renders would still
        // know \mine in the next one.
        QVERIFY(tex_.render(QStringLiteral("\\gdef\\mine{x}\\mine")).error.isEmpty());
        QVERIFY(tex_.render(QStringLiteral("\\mine")).error.startsWith(parseErrorPrefix));
    }

    void unloadableScriptFailsEveryRender_data()
    {
        QTest::addColumn<QByteArray>("script"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a script") << QByteArray("this is ( not JavaScript");
        QTest::newRow("throws") << QByteArray("throw new Error('no');");
        // This script runs without error, but the object it leaves has nothing to render with, so
        // a load that merely succeeds is not enough.
        QTest::newRow("defines no katex") << QByteArray("var katex = {};");
    }

    void unloadableScriptFailsEveryRender()
    {
        QFETCH(QByteArray, script);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("katex.js"));
        // For the empty row no file is written, and the path names something that does not exist.
        if (!script.isEmpty())
            writeFile(path, script);
        TexRenderer broken(path);
        // The second pass shows that the failure is reported again, not just on the first attempt.
        for (int i = 0; i < 2; ++i) {
            const auto output = broken.render(QStringLiteral("x"));
            QVERIFY(output.html.isEmpty());
            QVERIFY2(output.error.contains(QLatin1String("could not be loaded")), qPrintable(output.error));
        }
    }

    void cssUrlNamesAnExistingFile()
    {
        // Goes from the URL back to a path, so an address that was encoded wrongly would fail to
        // name the file.
        const QUrl url(TexRenderer::katexCssUrl());
        QVERIFY(url.isLocalFile());
        QVERIFY2(QFileInfo(url.toLocalFile()).isFile(), qPrintable(url.toString()));
    }
};

// A QString is no compile-time constant, so the static member is only declared in the class and
// gets its value here.
const QString TestTex::parseErrorPrefix = QStringLiteral("KaTeX parse error");

QUENNEL_TEST_MAIN(TestTex)
#include "test_tex.moc"
