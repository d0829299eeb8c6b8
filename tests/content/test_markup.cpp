#include "content_html.h"
#include "placeholders.h"
#include "quennel_test.h"
#include "style_grammar.h"
#include "tex_renderer.h"

class TestMarkup : public QObject {
    Q_OBJECT

    TexRenderer tex_;

    ContentHtml render(const QString &text) { return renderContentHtml(text, tex_); }

private Q_SLOTS:
    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("resolved");
        const QString key(32, QLatin1Char('7'));
        QTest::newRow("none") << "plain <b>text</b>" << "plain <b>text</b>";
        QTest::newRow("in an attribute") << "<img src=\"!!!!!" + key + "!!!!!\">" << "<img src=\"/a/" + key + "-cat.png\">";
        QTest::newRow("same key twice") << "!!!!!" + key + "!!!!! and !!!!!" + key + "!!!!!"
                                        << "/a/" + key + "-cat.png and /a/" + key + "-cat.png";
        QTest::newRow("typed as text") << "see !!!!!" + key + "!!!!!." << "see /a/" + key + "-cat.png.";
        QTest::newRow("no such file") << "[!!!!!123!!!!!]" << "[]";
        QTest::newRow("not digits") << "!!!!!12a!!!!!" << "!!!!!12a!!!!!";
        QTest::newRow("six marks") << "!!!!!!" + key + "!!!!!" << "!/a/" + key + "-cat.png";
        QTest::newRow("path that looks like one") << "!!!!!5!!!!!" << "/home/!!!!!5!!!!!/5";
    }

    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QString, resolved);
        const QString key(32, QLatin1Char('7'));
        const AssetLookup lookup = [&key](const QString &digits) {
            if (digits == key)
                return "/a/" + key + "-cat.png";
            // A folder whose own name holds a placeholder must not send the lookup round in circles.
            return digits == QLatin1String("5") ? QStringLiteral("/home/!!!!!5!!!!!/5") : QString();
        };
        QCOMPARE(resolvePlaceholders(text, lookup), resolved);
    }

    void styleGrammar_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("declarations");
        QTest::newRow("trimmed and lower-cased") << " DISPLAY : Flex ; Height: 120PX" << "display=flex;height=120px";
        QTest::newRow("last one wins") << "color:red;COLOR:Blue" << "color=blue";
        QTest::newRow("colons in the value") << "background:url(a:b)" << "background=url(a:b)";
        QTest::newRow("empty and colon-less pieces") << ";;  ; width ; height:1px;" << "height=1px";
        QTest::newRow("empty") << "" << "";
    }

    void styleGrammar()
    {
        QFETCH(QString, style);
        QFETCH(QString, declarations);
        QStringList pairs;
        const auto parsed = parseStyle(style);
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            pairs.append(it.key() + QLatin1Char('=') + it.value());
        QCOMPARE(pairs.join(QLatin1Char(';')), declarations);
    }

    void flexBoxes_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("isBox");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<double>("height");  // -1: no fixed height
        QTest::newRow("the editor's box") << "display:flex;justify-content:center;align-items:center;height:600px;" << true << true << 600.0;
        QTest::newRow("not centred") << "display:flex;justify-content:center;align-items:start;height:600px;" << true << false << 600.0;
        QTest::newRow("no height") << "display:flex" << true << false << -1.0;
        QTest::newRow("height without px") << "display:flex;height:600" << true << false << -1.0;
        QTest::newRow("height not a number") << "display:flex;height:tallpx" << true << false << -1.0;
        QTest::newRow("shouting") << "DISPLAY : Flex; Height: 120PX" << true << false << 120.0;
        QTest::newRow("a block") << "display:block;height:5px" << false << false << -1.0;
    }

    void flexBoxes()
    {
        QFETCH(QString, style);
        QFETCH(bool, isBox);
        QFETCH(bool, centred);
        QFETCH(double, height);
        const auto box = flexBoxOf(style);
        QCOMPARE(box.has_value(), isBox);
        if (!box)
            return;
        QCOMPARE(box->centred, centred);
        QCOMPARE(box->height.value_or(-1.0), height);
    }

    void contentElements_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("formatting kept") << "<B>bold</B> <i>it</i><br><p style=\"text-align: center;\">c</p>"
                                         << QStringList{"<b>bold</b>", "<i>it</i>", "<br>", "<p style=\"text-align: center;\">c</p>"}
                                         << QStringList{};
        QTest::newRow("tex typeset") << "<tex>\\frac{1}{2}</tex>" << QStringList{"class=\"tex\"", "katex"} << QStringList{"<tex>"};
        QTest::newRow("entities decoded before tex") << "<tex>a &lt; b</tex>" << QStringList{"katex", "&lt;"} << QStringList{"&amp;lt;"};
        QTest::newRow("tex that does not parse") << "before <tex>\\frac{1}{</tex> after"
                                                 << QStringList{"before ", "class=\"tex-error\">KaTeX parse error", " after"}
                                                 << QStringList{"katex-display"};
        QTest::newRow("box shows text only") << "<div style=\"display:flex;justify-content:center;align-items:center;height:600px;\">"
                                                "<img src=\"/x.png\"><tex>\\frac12</tex> <b>hi</b></div>"
                                             << QStringList{"class=\"box\"", "height:600px;", ">\\frac12 hi</div>"}
                                             << QStringList{"<img", "katex", "<b>"};
        QTest::newRow("ordinary div") << "<div style=\"color:red\">x</div>" << QStringList{"<div style=\"color:red\">x</div>"} << QStringList{"box"};
        QTest::newRow("picture from a local file") << "<img src=\"/tmp/my cat.png\"></img>after"
                                                   << QStringList{"<img src=\"file:///tmp/my%20cat.png\">after"} << QStringList{"</img>"};
        QTest::newRow("web address read as a file") << "<img src=\"https://example.com/x.png\">"
                                                    << QStringList{"<img src=\"file:///"} << QStringList{"src=\"https:"};
        QTest::newRow("img without src") << "<img alt=\"a\">" << QStringList{"<img alt=\"a\">"} << QStringList{"file:"};
        QTest::newRow("picture not stored yet") << "a<img src=\"\">b" << QStringList{"ab"} << QStringList{"<img"};
        QTest::newRow("sound leaves nothing") << "a<audio src=\"/s.wav\" autoplay muted></audio>b" << QStringList{"ab"} << QStringList{"audio"};
        QTest::newRow("malformed markup repaired") << "<b>open <i>both" << QStringList{"<b>open <i>both</i></b>"} << QStringList{};
        QTest::newRow("untrusted markup") << "<script>alert(1)</script><b onclick=\"steal()\">b</b>"
                                             "<a href=\" JaVaScRiPt:alert(1)\">a</a><iframe src=\"http://x/\"></iframe>"
                                             "<link rel=stylesheet href=\"http://x/s.css\"><object data=\"http://x/o\"></object>"
                                          << QStringList{"<b>b</b>", "<a>a</a>"}
                                          << QStringList{"script", "onclick", "alert", "iframe", "<link", "object", "http://x"};
    }

    void contentElements()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString body = render(text).body;
        for (const QString &part : present)
            QVERIFY2(body.contains(part), qPrintable(part + QLatin1String(" missing in ") + body));
        for (const QString &part : absent)
            QVERIFY2(!body.contains(part, Qt::CaseInsensitive), qPrintable(part + QLatin1String(" found in ") + body));
    }

    void autoplayNeedsSourceAutoplayAndMuted()
    {
        const ContentHtml html = render("<audio src=\"/a.wav\" autoplay muted></audio><audio src=\"/b.wav\" autoplay></audio>"
                                        "<audio autoplay muted></audio><audio src=\"/c.wav\" muted=\"no\" autoplay=\"\"></audio>");
        QCOMPARE(html.autoplaySources, (QStringList{"/a.wav", "/c.wav"}));
    }
};

QUENNEL_TEST_MAIN(TestMarkup)
#include "test_markup.moc"
