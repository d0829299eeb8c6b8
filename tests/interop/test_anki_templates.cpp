/*
 * Checks how card templates, cloze deletions and media markup are turned into card faces, without
 * any package or database. Most cases are rows of a table: a _data slot fills the columns, and the
 * slot of the same name without the suffix runs once for each row. The rest call fillTemplates,
 * renderCloze and clozeNumbers directly, among them cases for what is counted as unknown and for
 * extreme nesting.
 */
#include "interop/anki_markup.h"
#include "interop/anki_templates.h"
#include "support/quennel_test.h"

class TestAnkiTemplates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillsTemplates_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<QString>("back");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("wantFront");
        QTest::addColumn<QString>("wantBack");
        // Values for Front, Back and Extra, in that order. Front carries markup so that the text
        // filter has something to strip, and Extra is empty to switch its sections.
        const QStringList qa{QStringLiteral("Q <i>x</i>"), QStringLiteral("A"), QString()};
        QTest::newRow("fields and front side") << "{{Front}}" << "{{FrontSide}}<hr>{{Back}}" << qa << "Q <i>x</i>"
                                               << "Q <i>x</i><hr>A";
        // A # section shows when its field has content and a ^ section when it is empty, so Back
        // gives "has", the first Extra nothing and the second "empty".
        QTest::newRow("sections") << "{{#Back}}has{{/Back}}{{#Extra}}no{{/Extra}}{{^Extra}}empty{{/Extra}}" << "-" << qa
                                  << "hasempty" << "-";
        QTest::newRow("text and hint") << "{{text:Front}}|{{hint:Back}}" << "-" << qa << "Q x|A" << "-";
        // The front must not give the answer away, so the type tag leaves nothing there.
        QTest::newRow("typed answer on the back only") << "{{Front}}{{type:Back}}" << "{{type:Back}}" << qa << "Q <i>x</i>" << "A";
        // A closing tag without an opener vanishes, while an opener without its braces stays as
        // text, as do the surplus braces after Back.
        QTest::newRow("stray and unclosed tags") << "{{/Nope}}{{Front" << "{{Back}}}}" << qa << "{{Front" << "A}}";
    }
    void fillsTemplates()
    {
        QFETCH(QString, front);
        QFETCH(QString, back);
        QFETCH(QStringList, fields);
        AnkiNoteType type{QStringLiteral("Basic"), false, {QStringLiteral("Front"), QStringLiteral("Back"), QStringLiteral("Extra")},
                          {{QStringLiteral("Card 1"), front, back}}, false};
        TemplateLeftovers leftovers;
        // The note's values are matched to the type's field names by position, and 0 selects the
        // first template.
        const CardFaces faces = fillTemplates(type, {1, fields, {}}, 0, QStringLiteral("D"), leftovers);
        QTEST(faces.front, "wantFront");
        QTEST(faces.back, "wantBack");
    }

    // An unknown filter passes the field through unchanged and an unknown field yields nothing, so
    // the front is "ff". Each use counts, hence 2 for the filter that appears twice.
    void countsWhatItDoesNotKnow()
    {
        AnkiNoteType type{QStringLiteral("Basic"), false, {QStringLiteral("Front")},
                          {{QStringLiteral("Card 1"), QStringLiteral("{{furigana:Front}}{{Missing}}{{furigana:Front}}"), {}}}, false};
        TemplateLeftovers leftovers;
        QCOMPARE(fillTemplates(type, {1, {QStringLiteral("f")}, {}}, 0, {}, leftovers).front, QStringLiteral("ff"));
        QCOMPARE(leftovers.unknownFilters.value(QStringLiteral("furigana")), 2);
        QCOMPARE(leftovers.unknownFields.value(QStringLiteral("Missing")), 1);
    }

    // The number column says which cloze is asked; the others show their plain text on both sides.
    void clozes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("front");
        QTest::addColumn<QString>("back");
        QTest::newRow("plain") << "a {{c1::b}} {{c2::c}}" << 1 << "a <b>[...]</b> c" << "a <b>b</b> c";
        QTest::newRow("hint") << "{{c2::Paris::city}} is" << 2 << "<b>[city]</b> is" << "<b>Paris</b> is";
        // Asking the outer cloze hides the inner one with it; asking the inner one, as in the next
        // row, leaves the outer text around it visible.
        QTest::newRow("nested, outer asked") << "{{c1::x {{c2::y}} z}}" << 1 << "<b>[...]</b>" << "<b>x y z</b>";
        QTest::newRow("nested, inner asked") << "{{c1::x {{c2::y}} z}}" << 2 << "x <b>[...]</b> z" << "x <b>y</b> z";
        QTest::newRow("never closed") << "{{c1::open" << 1 << "{{c1::open" << "{{c1::open";
    }
    void clozes()
    {
        QFETCH(QString, text);
        QFETCH(int, number);
        // The last argument picks the side: false hides the asked cloze, true reveals it in bold.
        QTEST(renderCloze(text, number, false), "front");
        QTEST(renderCloze(text, number, true), "back");
    }

    void clozeNoteTypeAndTypedCloze()
    {
        AnkiNoteType type{QStringLiteral("Cloze"), true, {QStringLiteral("Text")},
                          {{QStringLiteral("Cloze"), QStringLiteral("{{cloze:Text}}"), QStringLiteral("{{cloze:Text}}|{{type:cloze:Text}}")}},
                          false};
        TemplateLeftovers leftovers;
        // For a cloze type the ordinal 1 asks for c2. Both c2 deletions are hidden together, and
        // the typed answer joins them as "b, c".
        const CardFaces faces = fillTemplates(type, {1, {QStringLiteral("{{c1::a}} {{c2::b}} {{c2::c}}")}, {}}, 1, {}, leftovers);
        QCOMPARE(faces.front, QStringLiteral("a <b>[...]</b> <b>[...]</b>"));
        QCOMPARE(faces.back, QStringLiteral("a <b>b</b> <b>c</b>|b, c"));
        // Numbers come in the order their openers appear, not sorted, so the outer 3 precedes the
        // inner 1.
        QCOMPARE(clozeNumbers(QStringLiteral("{{c3::a {{c1::b}}}}")), (QList<int>{3, 1}));
    }

    void deepNestingStaysText()
    {
        // A hostile field nested far past any real one renders without running out of stack.
        const QString deep = QStringLiteral("{{c1::").repeated(100000) + QStringLiteral("x") + QStringLiteral("}}").repeated(100000);
        // The braces expected right after the placeholder are closers left over as text, so not
        // all levels are paired up.
        QVERIFY(renderCloze(deep, 1, false).startsWith(QStringLiteral("<b>[...]</b>}}")));
        QVERIFY(renderCloze(deep, 1, true).startsWith(QStringLiteral("<b><b>")));
        AnkiNoteType type{{}, false, {QStringLiteral("F")},
                          {{{}, QStringLiteral("{{#F}}").repeated(100000) + QStringLiteral("y"), {}}}, false};
        TemplateLeftovers leftovers;
        // None of the sections is closed, yet the text after the last opener has to survive.
        QVERIFY(fillTemplates(type, {1, {QStringLiteral("f")}, {}}, 0, {}, leftovers).front.endsWith(QLatin1Char('y')));
    }

    void convertsMarkup_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<QString>("want");
        // The marker that replaces a file name: the 32-digit key between two runs of five
        // exclamation marks.
        const QString p = QStringLiteral("!!!!!11111111111111111111111111111111!!!!!");
        QTest::newRow("picture") << "<img class=x src=\"a&amp;b.png\">" << "<img class=x src=\"" + p + "\">";
        // Percent-encoding and the HTML entity of the row above both decode to a&b.png, so they
        // find the same key. Single quotes come out as double ones.
        QTest::newRow("picture, single quotes, encoded") << "<IMG src='a%26b.png'/>" << "<IMG src=\"" + p + "\"/>";
        QTest::newRow("picture elsewhere") << "<img src=\"http://x/y.png\">" << "<img src=\"http://x/y.png\">";
        // A name the lookup does not know leaves an empty src, whereas the web address above is
        // kept.
        QTest::newRow("missing picture") << "<img src=\"no.png\">" << "<img src=\"\">";
        QTest::newRow("sound") << "[sound:s.mp3]" << "<audio src=\"!!!!!22222222222222222222222222222222!!!!!\" autoplay muted></audio>";
        QTest::newRow("formulas") << "\\(a\\) \\[b\\] [latex]c[/latex] [$]d[/$] [$$]e[/$$]"
                                  << "<tex>a</tex> <tex>b</tex> <tex>c</tex> <tex>d</tex> <tex>e</tex>";
        QTest::newRow("script and style") << "a<script>alert(1)</script><style>b{}</style>c" << "ac";
    }
    void convertsMarkup()
    {
        QFETCH(QString, face);
        // Plays the part of the media store: two known names with fixed keys, and an empty string
        // for anything else.
        const MediaKeyLookup keys = [](const QString &name) {
            if (name == QLatin1String("a&b.png"))
                return QStringLiteral("11111111111111111111111111111111");
            if (name == QLatin1String("s.mp3"))
                return QStringLiteral("22222222222222222222222222222222");
            return QString();
        };
        MarkupLeftovers leftovers;
        QTEST(convertFace(face, keys, leftovers), "want");
    }
};

QUENNEL_TEST_MAIN(TestAnkiTemplates)
#include "test_anki_templates.moc"
