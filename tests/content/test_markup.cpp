/*
 * Checks how card text becomes HTML: resolving asset placeholders, parsing style strings,
 * recognising centred boxes, and rendering markup, formulas, pictures and sounds. initTestCase
 * builds a folder tree on disk first, and its path in assets_ then feeds both the data rows and
 * render(), so rows that name files depend on that setup having run. Most tests come as a pair: a
 * _data method fills rows and the method of the same name fetches one row and compares. Rendering
 * tests look at two results, the HTML body and the list of sounds to play by themselves. One
 * TexRenderer serves the whole class.
 */
#include "content/content_html.h"
#include "content/placeholders.h"
#include "content/style_grammar.h"
#include "content/tex_renderer.h"
#include "support/quennel_test.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

// Qt Test calls each private slot by name, and runs a slot ending in _data just before the slot it
// feeds. The members live as long as the test object, so state that one test leaves in tex_ is
// still there for the next.
class TestMarkup : public QObject {
    Q_OBJECT

    TexRenderer tex_;
    // The folder and what it holds are deleted when the test object is destroyed, so paths taken
    // from it are good only during the run.
    QTemporaryDir root_;
    QString assets_;  // the deck's assets folder, beside folders and files that are not the deck's

    // Passes the deck folder along with the text, which is what lets a picture or sound below it
    // be accepted. Tests that need another folder call renderContentHtml directly.
    ContentHtml render(const QString &text) { return renderContentHtml(text, tex_, assets_); }
    // Fully encoded, because expected markup is compared as text: a space in a path has to read
    // %20 here as it does in the body.
    QString assetsUrl() const { return QUrl::fromLocalFile(assets_).toString(QUrl::FullyEncoded); }
    // Removes whatever stands between < and the next >, leaving text and entities as written. body
    // is taken by value, so the caller's string is untouched.
    static QString visibleText(QString body) { return body.remove(QRegularExpression(QStringLiteral("<[^>]*>"))); }

private Q_SLOTS:
    void initTestCase()
    {
        // A failed QVERIFY returns at once, and Qt Test then skips the test functions, so none of
        // them runs on a half-built folder tree.
        QVERIFY(root_.isValid());
        const QDir root(root_.path());
        assets_ = root.filePath(QStringLiteral("assets"));
        // assets-old begins with the same letters as assets, which lets a row show that comparing
        // path prefixes without the separator is not enough.
        for (const char *folder : {"assets", "assets/sub", "assets-old"})
            QVERIFY(root.mkpath(folder));
        // The names cover a space that needs encoding, a second cat.png one folder down, and files
        // outside assets that must not be shown.
        for (const char *name : {"assets/cat.png", "assets/my cat.png", "assets/a.wav", "assets/b.wav", "assets/c.wav", "assets/sub/cat.png",
                                    "assets-old/cat.png", "secret.png"}) {
            // The file object ends with each pass of the loop, which closes it and writes the
            // bytes out before a test looks for the file.
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The content is not a real picture or sound. That is enough, because these tests
            // examine markup and paths and decode nothing.
            file.write("data");
        }
        // The first argument is the target and the second the new link, so away.png sits inside
        // assets but leads to secret.png outside it.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("secret.png")), root.filePath(QStringLiteral("assets/away.png"))));
        // This link stays within the folder, which separates refusing links as such from refusing
        // links that lead out.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("assets/cat.png")), root.filePath(QStringLiteral("assets/again.png"))));
        // Here the folder itself is reached through a link, a case that must keep working.
        QVERIFY(QFile::link(assets_, root.filePath(QStringLiteral("linked-assets"))));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("resolved");
        // Thirty-two digits, the length newAssetKey produces. placeholders() builds the same key
        // again, and the two must agree or its lookup finds nothing.
        const QString key(32, QLatin1Char('7'));
        QTest::newRow("none") << "plain <b>text</b>" << "plain <b>text</b>";
        QTest::newRow("in an attribute") << "<img src=\"!!!!!" + key + "!!!!!\">" << "<img src=\"/a/" + key + "-cat.png\">";
        QTest::newRow("same key twice") << "!!!!!" + key + "!!!!! and !!!!!" + key + "!!!!!"
                                        << "/a/" + key + "-cat.png and /a/" + key + "-cat.png";
        QTest::newRow("typed as text") << "see !!!!!" + key + "!!!!!." << "see /a/" + key + "-cat.png.";
        // The lookup answers 123 with an empty string, so the whole placeholder vanishes, marks
        // included, and only the brackets remain.
        QTest::newRow("no such file") << "[!!!!!123!!!!!]" << "[]";
        // A letter between the marks means this is no placeholder, so the text stays exactly as
        // typed instead of being removed like an unknown key.
        QTest::newRow("not digits") << "!!!!!12a!!!!!" << "!!!!!12a!!!!!";
        // Of six leading marks the last five open the placeholder. The first one is ordinary text
        // and survives in front of the path.
        QTest::newRow("six marks") << "!!!!!!" + key + "!!!!!" << "!/a/" + key + "-cat.png";
        // The replacement itself contains !!!!!5!!!!!. It has to appear once, unexpanded, which
        // holds only if inserted text is not scanned again.
        QTest::newRow("path that looks like one") << "!!!!!5!!!!!" << "/home/!!!!!5!!!!!/5";
    }

    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QString, resolved);
        const QString key(32, QLatin1Char('7'));
        // Captures key by reference, which is fine because the lookup is used only while this
        // function runs.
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
        // Names are lower-cased before duplicates are settled, so COLOR replaces color and a
        // single entry with the later value remains.
        QTest::newRow("last one wins") << "color:red;COLOR:Blue" << "color=blue";
        // Only the first colon separates name from value. Splitting at each one would cut url(a:b)
        // short.
        QTest::newRow("colons in the value") << "background:url(a:b)" << "background=url(a:b)";
        // A piece without a colon, such as width, is dropped rather than stored with an empty
        // value.
        QTest::newRow("empty and colon-less pieces") << ";;  ; width ; height:1px;" << "height=1px";
        QTest::newRow("empty") << "" << "";
    }

    void styleGrammar()
    {
        QFETCH(QString, style);
        QFETCH(QString, declarations);
        QStringList pairs;
        // The result is kept in a variable because the loop needs begin() and end() from the same
        // container.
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
        // The rows use -1 for a missing height since a double column cannot hold an empty
        // optional. flexBoxes() maps a missing height to the same number.
        QTest::addColumn<double>("height");  // -1: no fixed height
        QTest::newRow("the editor's box") << "display:flex;justify-content:center;align-items:center;height:600px;" << true << true << 600.0;
        // Both justify-content and align-items have to be center. One of them alone still gives a
        // box, but not a centred one.
        QTest::newRow("not centred") << "display:flex;justify-content:center;align-items:start;height:600px;" << true << false << 600.0;
        QTest::newRow("no height") << "display:flex" << true << false << -1.0;
        // A bare number does not count as a height: 600 without its px leaves the height unset,
        // and the box is still recognised.
        QTest::newRow("height without px") << "display:flex;height:600" << true << false << -1.0;
        QTest::newRow("height not a number") << "display:flex;height:tallpx" << true << false << -1.0;
        QTest::newRow("shouting") << "DISPLAY : Flex; Height: 120PX" << true << false << 120.0;
        // Without display:flex there is no box at all, so the last two columns of this row are
        // never compared.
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
        // Stops before box is dereferenced. By now the comparison above has confirmed that no box
        // was expected.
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
        // The capital B must come out in lower case, since wanted parts are matched
        // case-sensitively.
        QTest::newRow("formatting kept") << "<B>bold</B> <i>it</i><br><p style=\"text-align: center;\">c</p>"
                                         << QStringList{"<b>bold</b>", "<i>it</i>", "<br>", "<p style=\"text-align: center;\">c</p>"}
                                         << QStringList{};
        QTest::newRow("tex typeset") << "<tex>\\frac{1}{2}</tex>" << QStringList{"class=\"tex\"", "katex"} << QStringList{"<tex>"};
        // The source reaches KaTeX as a < b, and its output escapes the sign once. Passing the
        // entity through undecoded would escape its ampersand too and give &amp;lt;.
        QTest::newRow("entities decoded before tex") << "<tex>a &lt; b</tex>" << QStringList{"katex", "&lt;"} << QStringList{"&amp;lt;"};
        // A formula that fails puts its message in the formula's place, and the text on both sides
        // stays.
        QTest::newRow("tex that does not parse") << "before <tex>\\frac{1}{</tex> after"
                                                 << QStringList{"before ", "class=\"tex-error\">KaTeX parse error", " after"}
                                                 << QStringList{"katex-display"};
        // Inside a box the formula shows its source, \frac12, the bold tag goes but its text
        // stays, and the picture disappears, leaving "\frac12 hi".
        QTest::newRow("box shows text only") << "<div style=\"display:flex;justify-content:center;align-items:center;height:600px;\">"
                                                "<img src=\"/x.png\"><tex>\\frac12</tex> <b>hi</b></div>"
                                             << QStringList{"class=\"box\"", "height:600px;", ">\\frac12 hi</div>"}
                                             << QStringList{"<img", "katex", "<b>"};
        QTest::newRow("ordinary div") << "<div style=\"color:red\">x</div>" << QStringList{"<div style=\"color:red\">x</div>"} << QStringList{"box"};
        // The space in the file name becomes %20, and the end tag is dropped because img has no
        // content in HTML. The word after it must follow directly.
        QTest::newRow("picture from a local file") << "<img src=\"" + assets_ + "/my cat.png\"></img>after"
                                                   << QStringList{"<img src=\"" + assetsUrl() + "/my%20cat.png\">after"} << QStringList{"</img>"};
        // The whole element goes, not just its src, so "a" and "b" end up side by side.
        QTest::newRow("web address never fetched") << "a<img src=\"https://example.com/x.png\">b"
                                                   << QStringList{"ab"} << QStringList{"<img", "example.com"};
        // A missing src and an empty one are treated differently: this picture keeps its tag,
        // while the one in the next row is removed.
        QTest::newRow("img without src") << "<img alt=\"a\">" << QStringList{"<img alt=\"a\">"} << QStringList{"file:"};
        QTest::newRow("picture not stored yet") << "a<img src=\"\">b" << QStringList{"ab"} << QStringList{"<img"};
        QTest::newRow("sound leaves nothing") << "a<audio src=\"/s.wav\" autoplay muted></audio>b" << QStringList{"ab"} << QStringList{"audio"};
        // Elements still open at the end are closed innermost first, so </i> comes before </b>.
        QTest::newRow("malformed markup repaired") << "<b>open <i>both" << QStringList{"<b>open <i>both</i></b>"} << QStringList{};
        // The script goes together with its text, while b and a keep theirs and lose only the
        // attribute. The javascript address has a leading space and mixed case, so a plain
        // comparison with "javascript:" would miss it.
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
        // Ignoring case here matters, because browsers accept tag and attribute names in either
        // case and a capitalised leftover would count just the same.
        for (const QString &part : absent)
            QVERIFY2(!body.contains(part, Qt::CaseInsensitive), qPrintable(part + QLatin1String(" found in ") + body));
    }

    void autoplayNeedsSourceAutoplayAndMuted()
    {
        // Four sounds, of which two play: the second lacks muted and the third lacks src. The last
        // one shows that muted and autoplay count by being present, whatever their value, so
        // muted="no" still plays.
        const ContentHtml html = render("<audio src=\"" + assets_ + "/a.wav\" autoplay muted></audio><audio src=\"" + assets_
                                        + "/b.wav\" autoplay></audio><audio autoplay muted></audio><audio src=\"" + assets_
                                        + "/c.wav\" muted=\"no\" autoplay=\"\"></audio>");
        // The sources are plain paths rather than URLs, in the order the sounds stand in the text.
        QCOMPARE(html.autoplaySources, (QStringList{assets_ + "/a.wav", assets_ + "/c.wav"}));
    }

    void soundsShowNothingTheyHold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<bool>("plays");  // a box shows the text of what it holds, and plays nothing
        const QString sound = "<audio src=\"" + assets_ + "/a.wav\" autoplay muted>";
        // By the HTML parsing rules a new <p> ends the open paragraph and the audio within it,
        // which would leave "speak" outside the sound as visible text. It has to stay hidden, up
        // to the </audio> in the source.
        QTest::newRow("in a paragraph") << "<p>to " + sound + "<p>speak</p></audio></p>" << "to " << true;
        QTest::newRow("in bold and a paragraph") << "<p><b>to " + sound + "<p>speak</p></audio></b></p> after" << "to  after" << true;
        QTest::newRow("in a list item") << "<ul><li><b>to " + sound + "<li>speak</audio></b></ul>" << "to " << true;
        QTest::newRow("in a link") << "<a>to " + sound + "<a>speak</a></audio></a>" << "to " << true;
        // The </b> ends the audio early for an HTML parser, so "ak" would fall outside it. The two
        // spaces expected are the one before the sound and the one after it.
        QTest::newRow("across the end of bold") << "<b>to " + sound + "spe</b>ak</audio> after" << "to  after" << true;
        QTest::newRow("across the end of italics") << "<i>to " + sound + "<p>speak</i></audio>" << "to " << true;
        QTest::newRow("across a block") << sound + "<b>spe<p>ak</audio> to" << " to" << true;
        // The formula opens inside the sound and closes after it, so only \alpha counts as its
        // source. The expected text comes from rendering that formula alone, because KaTeX's
        // output holds more text than the one symbol.
        QTest::newRow("into a formula") << sound + "spe<tex>ak</audio>\\alpha</tex>" << visibleText(render("<tex>\\alpha</tex>").body) << true;
        // The </div> inside the sound must not let "ak" out, and this is the one row where the
        // sound does not play.
        QTest::newRow("out of a box") << "<div style=\"display:flex\">to " + sound + "spe</div>ak</audio> after"
                                      << "to  after" << false;
    }

    void soundsShowNothingTheyHold()
    {
        QFETCH(QString, text);
        QFETCH(QString, visible);
        QFETCH(bool, plays);
        const ContentHtml html = render(text);
        QCOMPARE(visibleText(html.body), visible);
        QCOMPARE(html.autoplaySources, plays ? QStringList{assets_ + "/a.wav"} : QStringList{});
    }

    void picturesAndSoundsOnlyFromTheDeck_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("shown");
        const QString root = root_.path();
        QTest::newRow("the deck's") << assets_ << assets_ + "/cat.png" << true;
        // Dots are allowed as long as the path they lead to is in the folder: sub/../cat.png comes
        // down to cat.png, and that shorter path is what the output carries.
        QTest::newRow("through dots inside") << assets_ << assets_ + "/sub/../cat.png" << true;
        // The output keeps the path through linked-assets and does not switch to the link's
        // target.
        QTest::newRow("folder reached through a link") << root + "/linked-assets" << root + "/linked-assets/cat.png" << true;
        QTest::newRow("out with dots") << assets_ << assets_ + "/../secret.png" << false;
        QTest::newRow("elsewhere") << assets_ << root + "/secret.png" << false;
        // root/assets-old/cat.png starts with the text root/assets, so a prefix test without the
        // slash would accept it.
        QTest::newRow("folder with the same start") << assets_ << root + "/assets-old/cat.png" << false;
        // Files count only when they lie directly in the folder. One in a subfolder is refused
        // although its path begins with the folder's.
        QTest::newRow("in a folder inside") << assets_ << assets_ + "/sub/cat.png" << false;
        QTest::newRow("the folder itself") << assets_ << assets_ + "/" << false;
        QTest::newRow("not stored") << assets_ << assets_ + "/dog.png" << false;
        QTest::newRow("relative") << assets_ << "cat.png" << false;
        QTest::newRow("web address") << assets_ << "https://example.com/cat.png" << false;
        // The source must be a plain path. A file: address is refused even when it points at a
        // picture of the deck.
        QTest::newRow("file address") << assets_ << QUrl::fromLocalFile(assets_ + "/cat.png").toString() << false;
        QTest::newRow("link out of the folder") << assets_ << assets_ + "/away.png" << false;
        // A link is refused for being a link, even though its target, cat.png, would be shown
        // under its own name.
        QTest::newRow("link to a file of the deck") << assets_ << assets_ + "/again.png" << false;
        // With no folder given nothing is accepted, not even a file that exists.
        QTest::newRow("no folder") << QString() << assets_ + "/cat.png" << false;
    }

    void picturesAndSoundsOnlyFromTheDeck()
    {
        QFETCH(QString, folder);
        QFETCH(QString, source);
        QFETCH(bool, shown);
        // The same source goes into a picture and a sound, so one row checks that both follow the
        // same rule.
        const ContentHtml html = renderContentHtml("<img src=\"" + source + "\"><audio src=\"" + source + "\" autoplay muted></audio>",
                                                   tex_, folder);
        // cleanPath works on the text alone and does not follow links, which is why the expected
        // path for linked-assets stays as written.
        const QString path = QDir::cleanPath(source);
        // Compares the whole body, so a refused picture must leave nothing behind, and neither may
        // the sound.
        QCOMPARE(html.body, shown ? "<img src=\"" + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + "\">" : QString());
        QCOMPARE(html.autoplaySources, shown ? QStringList{path} : QStringList{});
    }

    void nothingElseLoadsFiles_data()
    {
        QTest::addColumn<QString>("text");
        const QString secret = root_.path() + "/secret.png";
        const QString secretUrl = QUrl::fromLocalFile(secret).toString();
        QTest::newRow("img srcset") << "<img alt=\"a\" srcset=\"" + secret + " 2x\">";
        // The inner picture is one of the deck's and may stay. The test allows file addresses
        // below assets for that reason.
        QTest::newRow("picture source") << "<picture><source srcset=\"" + secretUrl + "\"><img src=\"" + assets_ + "/cat.png\"></picture>";
        QTest::newRow("video") << "<video src=\"" + secretUrl + "\" poster=\"" + secretUrl + "\"><track src=\"" + secretUrl + "\"></video>";
        QTest::newRow("image button") << "<input type=\"image\" src=\"" + secretUrl + "\">";
        QTest::newRow("background") << "<table background=\"" + secretUrl + "\"><tr><td>x</td></tr></table>";
        QTest::newRow("form") << "<form action=\"" + secretUrl + "\"><button formaction=\"" + secretUrl + "\">b</button></form>";
        QTest::newRow("style url") << "<p style=\"text-align: center; background: url('" + secretUrl + "')\">c</p>";
        QTest::newRow("style url shouting") << "<p style=\"background: URL(" + secretUrl + ")\">c</p>";
        // CSS reads a backslash escape as the letter it stands for, so this is url( to a browser
        // though the markup never spells it that way. The search for "secret" notices it where the
        // search for "url(" cannot.
        QTest::newRow("style url escaped") << "<p style=\"background: \\75 r\\l(" + secretUrl + ")\">c</p>";
        QTest::newRow("style image-set") << "<p style=\"background-image: -webkit-image-set('" + secretUrl + "' 1x)\">c</p>";
        QTest::newRow("style element") << "<style>@import '" + secretUrl + "'; p { background: url(" + secretUrl + ") }</style>x";
        QTest::newRow("svg image") << "<svg><image href=\"" + secretUrl + "\"/><image xlink:href=\"" + secretUrl + "\"/></svg>";
        QTest::newRow("svg use") << "<svg><use xlink:href=\"" + secretUrl + "#a\"/><use href=\"" + secretUrl + "#a\"/></svg>";
        QTest::newRow("svg filter image") << "<svg><filter><feImage href=\"" + secretUrl + "\"/></filter></svg>";
        QTest::newRow("svg paint") << "<svg><rect fill=\"url(" + secretUrl + "#g)\" filter=\"url(" + secretUrl + "#f)\"/></svg>";
        QTest::newRow("svg animation") << "<svg><use><set attributeName=\"href\" to=\"" + secretUrl + "#a\"/></use></svg>";
        QTest::newRow("svg style") << "<svg><style>rect { fill: url(" + secretUrl + "#g) }</style></svg>";
        QTest::newRow("mathml") << "<math><mglyph src=\"" + secretUrl + "\"/><mi href=\"" + secretUrl + "\">x</mi></math>";
        QTest::newRow("data link") << "<a href=\" DaTa:text/html;base64,eA==\">a</a>";
    }

    void nothingElseLoadsFiles()
    {
        QFETCH(QString, text);
        const QString body = render(text).body;
        // Walks through each "file:" in the body and demands the deck's address right behind it.
        // The added slash keeps assets-old from passing as assets. With no "file:" at all the loop
        // does nothing and the row passes.
        for (qsizetype at = body.indexOf(QLatin1String("file:")); at >= 0; at = body.indexOf(QLatin1String("file:"), at + 1))
            QVERIFY2(QStringView(body).mid(at).startsWith(QString(assetsUrl() + "/")), qPrintable(body));
        // "secret" covers a bare path as well, such as the one in the srcset row, which has no
        // "file:" for the loop to find.
        for (const QString &part : QStringList{"url(", "image-set", "secret", "data:", "<style"})
            QVERIFY2(!body.contains(part, Qt::CaseInsensitive), qPrintable(part + QLatin1String(" found in ") + body));
    }

    void deepMarkup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("visible");
        const int depth = 300000;  // deeper than gumbo frees without running out of stack
        QTest::newRow("bold") << QString("<b>").repeated(depth) + "x" << "x";
        QTest::newRow("divisions") << QString("<div>").repeated(depth) + "x" << "x";
        // Tags may be dropped at depth but text may not: 300000 levels with one t each must give
        // 300000 visible letters.
        QTest::newRow("text at every level") << QString("<span>t").repeated(depth) << QString("t").repeated(depth);
        // Each piece closes its paragraph but not its bold, so the HTML rules open the bold again
        // for the text behind it. The 150000 pieces must give 150000 visible letters.
        QTest::newRow("formatting the rules reopen") << QString("<p><b></p>x").repeated(depth / 2) << QString("x").repeated(depth / 2);
        QTest::newRow("in a formula") << "<tex>" + QString("<b>").repeated(depth) + "x</tex>" << visibleText(render("<tex>x</tex>").body);
        QTest::newRow("in a box") << "<div style=\"display:flex\">" + QString("<span>").repeated(depth) + "x</div>" << "x";
        QTest::newRow("lists in list items") << QString("<ul><li>").repeated(depth / 2) + "x" << "x";
        // The parser supplies the missing tbody and tr itself, so the tree grows deeper than the
        // tags written here.
        QTest::newRow("tables in cells") << QString("<table><td>").repeated(depth / 2) + "x" << "x";
    }

    void deepMarkup()
    {
        QFETCH(QString, text);
        QFETCH(QString, visible);
        // Compares text only, leaving open which tags survive. Reaching this line also shows that
        // the render came back without exhausting the stack.
        QCOMPARE(visibleText(render(text).body), visible);
    }

    // Past the depth where tags are left out, an element closed around its text keeps its tags.
    void pairsStayPastTheDepthLimit()
    {
        // The 100000 spans are never closed, so the markup after them sits at that depth.
        // deepMarkup strips tags before comparing and would not notice if these pairs were lost.
        const QString body = render(QString("<span>").repeated(100000) + "<b>bold</b> and <p><i>it</i></p>").body;
        QVERIFY(body.contains(QLatin1String("<b>bold</b> and <p><i>it</i></p>")));
    }

    void tooLargeFaces_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a few words") << qsizetype(100) << true;
        // The limit itself is still allowed, and one character more is not.
        QTest::newRow("at the limit") << contentBodyLimit << true;
        QTest::newRow("just over") << contentBodyLimit + 1 << false;
        QTest::newRow("five megabytes") << qsizetype(5000000) << false;
    }

    void tooLargeFaces()
    {
        QFETCH(qsizetype, length);
        QFETCH(bool, shown);
        const QString text = QString(length, QLatin1Char('x'));
        // The sound adds to the source but nothing to the body. In the row at the limit the source
        // is therefore longer than contentBodyLimit and still shown, so it is the produced body
        // that is measured.
        const ContentHtml html = render("<audio src=\"" + assets_ + "/a.wav\" autoplay muted></audio>" + text);
        QCOMPARE(html.body, shown ? text : QStringLiteral("<div class=\"too-large\">This card face is too large to show.</div>"));
        // A face replaced by the message also loses its sounds.
        QCOMPARE(html.autoplaySources, shown ? QStringList{assets_ + "/a.wav"} : QStringList{});
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the code moc generates for it is included
// below, after the definition it refers to.
QUENNEL_TEST_MAIN(TestMarkup)
#include "test_markup.moc"
