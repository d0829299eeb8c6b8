/*
 * Fills card templates with a note's field values and renders cloze deletions. fillTemplates sets
 * up a Context and renders the front, then the back; render walks the template, recursing for
 * sections, and replacement looks up a field and runs its filters. Cloze text is parsed into a
 * tree of ClozeNode, which is then walked to render a side, list the numbers or collect the
 * answers. Unknown names are counted in the leftovers and do not stop the rendering.
 */
#include "interop/anki_templates.h"

#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace {

// Bounds cloze nesting and template sections alike, as both are walked by recursion.
constexpr size_t maxNesting = 32;

// The root of a parsed text also has number 0 but keeps its content in children, so rendering
// starts with renderChildren; renderNode would return the root's own empty text.
struct ClozeNode {
    int number = 0;  // 0: plain text
    QString text;
    QString opening;  // as written, for an opening never closed
    QList<ClozeNode> children;
    QString hint;
    bool inHint = false;
};

// Extends the last plain child or starts one, so a run of characters stays one node. Once a cloze
// has reached its hint, text goes there instead.
void appendText(ClozeNode &node, QStringView text)
{
    if (node.inHint) {
        node.hint += text;
        return;
    }
    if (node.children.isEmpty() || node.children.last().number != 0)
        node.children.append(ClozeNode());
    node.children.last().text += text;
}

// The length of a cloze opening "{{c<number>::" at i, or 0; its number goes to number.
qsizetype openingAt(QStringView text, qsizetype i, int &number)
{
    if (!text.sliced(i).startsWith(u"{{c"))
        return 0;
    qsizetype j = i + 3;
    number = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would be wrong,
    // hence the limit to ASCII. The cap keeps a long run of digits from overflowing.
    while (j < text.size() && text[j].isDigit() && text[j].unicode() < 128) {
        number = qMin(number * 10 + (text[j].unicode() - '0'), 999999);
        ++j;
    }
    if (j == i + 3 || !text.sliced(j).startsWith(u"::"))
        return 0;
    // 0 is kept for plain text, so c0 counts as c1. For "{{c12::" the number is 12 and the length
    // 7.
    number = qMax(1, number);
    return j + 2 - i;
}

// Scans with a stack of open clozes above the root. An opening pushes a node, "}}" moves the
// finished one into its parent's children, and the first "::" inside a cloze begins its hint; a
// later one is part of the hint. Outside a cloze both marks are plain text.
ClozeNode parseClozes(const QString &text)
{
    std::vector<ClozeNode> stack(1);
    qsizetype i = 0;
    while (i < text.size()) {
        int number = 0;
        // Deeper nesting than anyone writes stays text, so rendering stays shallow.
        if (const qsizetype length = openingAt(text, i, number); length > 0 && stack.size() <= maxNesting) {
            ClozeNode node;
            node.number = number;
            node.opening = text.mid(i, length);
            stack.push_back(std::move(node));
            i += length;
            continue;
        }
        if (stack.size() > 1 && QStringView(text).sliced(i).startsWith(u"}}")) {
            ClozeNode done = std::move(stack.back());
            stack.pop_back();
            stack.back().children.append(std::move(done));
            i += 2;
            continue;
        }
        if (stack.size() > 1 && !stack.back().inHint && QStringView(text).sliced(i).startsWith(u"::")) {
            stack.back().inHint = true;
            i += 2;
            continue;
        }
        appendText(stack.back(), QStringView(text).sliced(i, 1));
        ++i;
    }
    // An opening never closed stays as it was written.
    while (stack.size() > 1) {
        // Innermost first: opening, children and hint go to the node below, so "{{c1::abc" comes
        // back as the same plain text, and closed clozes inside it remain clozes.
        ClozeNode open = std::move(stack.back());
        stack.pop_back();
        appendText(stack.back(), open.opening);
        for (ClozeNode &child : open.children) {
            if (child.number == 0)
                appendText(stack.back(), child.text);
            else
                stack.back().children.append(std::move(child));
        }
        if (open.inHint)
            appendText(stack.back(), QStringLiteral("::") + open.hint);
    }
    return std::move(stack.front());
}

QString renderNode(const ClozeNode &node, int number, bool back);

QString renderChildren(const ClozeNode &node, int number, bool back)
{
    QString out;
    for (const ClozeNode &child : node.children)
        out += renderNode(child, number, back);
    return out;
}

// For number 1, "{{c1::Paris::city}} is in {{c2::France}}" gives [city] in bold and " is in
// France" on the front, and Paris in bold on the back. Clozes of other numbers show their content
// unmarked.
QString renderNode(const ClozeNode &node, int number, bool back)
{
    if (node.number == 0)
        return node.text;
    if (node.number != number)
        return renderChildren(node, number, back);
    if (back)
        return QStringLiteral("<b>") + renderChildren(node, number, back) + QStringLiteral("</b>");
    return QStringLiteral("<b>[") + (node.hint.isEmpty() ? QStringLiteral("...") : node.hint) + QStringLiteral("]</b>");
}

// Lists distinct numbers in the order met, an outer cloze before those inside it.
void collectNumbers(const ClozeNode &node, QList<int> &numbers)
{
    if (node.number != 0 && !numbers.contains(node.number))
        numbers.append(node.number);
    for (const ClozeNode &child : node.children)
        collectNumbers(child, numbers);
}

// Goes no deeper at a match, since rendering it already includes what is nested inside.
void collectAnswers(const ClozeNode &node, int number, QStringList &answers)
{
    if (node.number == number) {
        answers.append(plainText(renderChildren(node, number, true)));
        return;
    }
    for (const ClozeNode &child : node.children)
        collectAnswers(child, number, answers);
}

// Holds references, so it must not outlive the fillTemplates call that makes it. back and
// frontSide change between the two renders.
struct Context {
    const AnkiNoteType &type;
    const AnkiNote &note;
    const QString &deckName;
    const QString &templateName;
    int clozeNumber;
    bool back;
    QString frontSide;
    TemplateLeftovers &leftovers;
};

// nullopt means there is no such field, which callers count; an empty string is a known field
// without content, such as one the note has no value for. The built-in names are tried before the
// type's own fields.
std::optional<QString> fieldValue(const Context &c, const QString &name)
{
    if (name == QLatin1String("FrontSide"))
        return c.back ? c.frontSide : QString();
    if (name == QLatin1String("Tags"))
        return c.note.tags;
    if (name == QLatin1String("Deck"))
        return c.deckName;
    if (name == QLatin1String("Subdeck"))
        return c.deckName.section(QStringLiteral("::"), -1);
    if (name == QLatin1String("Type"))
        return c.type.name;
    if (name == QLatin1String("Card"))
        return c.templateName;
    if (name == QLatin1String("CardFlag"))
        return QString();
    const qsizetype index = c.type.fields.indexOf(name);
    if (index < 0)
        return std::nullopt;
    return index < c.note.fields.size() ? c.note.fields.at(index) : QString();
}

QString replacement(const Context &c, const QString &tag)
{
    // For "type:cloze:Text" the name is Text, and type and cloze stay in parts.
    QStringList parts = tag.split(QLatin1Char(':'));
    const QString name = parts.takeLast().trimmed();
    const auto value = fieldValue(c, name);
    if (!value) {
        ++c.leftovers.unknownFields[name];
        return QString();
    }
    QString text = *value;
    // Filters apply from the one nearest the field outwards.
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        const QString filter = parts.at(i).trimmed();
        if (filter == QLatin1String("text")) {
            text = plainText(text);
        } else if (filter == QLatin1String("hint")) {
            // A link that opens the text elsewhere; here the text itself.
        } else if (filter == QLatin1String("cloze")) {
            // Looks ahead for type, which would otherwise get text that cloze had already
            // rendered.
            if (i > 0 && parts.at(i - 1).trimmed() == QLatin1String("type")) {
                // No answer is typed in; the back shows the answers expected.
                if (!c.back)
                    return QString();
                QStringList answers;
                collectAnswers(parseClozes(text), c.clozeNumber, answers);
                return answers.join(QStringLiteral(", "));
            }
            text = renderCloze(text, c.clozeNumber, c.back);
        } else if (filter == QLatin1String("type")) {
            // No answer is typed in; the back shows what was expected.
            if (!c.back)
                return QString();
            return plainText(text);
        } else {
            ++c.leftovers.unknownFilters[filter];
        }
    }
    return text;
}

// A field of nothing but line breaks or non-breaking spaces counts as blank.
bool isFilled(const QString &text) { return !plainText(text).trimmed().isEmpty(); }

// Renders up to the closing tag of the section named closing, or to the end.
QString render(const QString &source, qsizetype &pos, const Context &c, const QString &closing, size_t depth)
{
    QString out;
    while (pos < source.size()) {
        const qsizetype open = source.indexOf(QStringLiteral("{{"), pos);
        const qsizetype close = open < 0 ? -1 : source.indexOf(QStringLiteral("}}"), open + 2);
        if (close < 0) {
            out += QStringView(source).sliced(pos);
            pos = source.size();
            break;
        }
        out += QStringView(source).sliced(pos, open - pos);
        const QString tag = source.mid(open + 2, close - open - 2).trimmed();
        pos = close + 2;
        if ((tag.startsWith(QLatin1Char('#')) || tag.startsWith(QLatin1Char('^'))) && depth < maxNesting) {
            const QString name = tag.mid(1).trimmed();
            // Rendered even when it will not be shown, because this is what moves pos past the
            // closing tag. Unknown names in a hidden section are therefore counted too.
            const QString inner = render(source, pos, c, name, depth + 1);
            const auto value = fieldValue(c, name);
            if (!value)
                ++c.leftovers.unknownFields[name];
            // A # section shows when its field is filled, a ^ section when it is blank; an unknown
            // field counts as blank.
            if ((value && isFilled(*value)) == tag.startsWith(QLatin1Char('#')))
                out += inner;
        } else if (tag.startsWith(QLatin1Char('/'))) {
            if (tag.mid(1).trimmed() == closing)
                return out;
            // A stray closing tag shows nothing.
        } else {
            out += replacement(c, tag);
        }
    }
    return out;
}

QString renderTemplate(const QString &source, const Context &c)
{
    qsizetype pos = 0;
    return render(source, pos, c, QString(), 0);
}

}  // namespace

QString plainText(const QString &html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = html;
    // Tags go before decoding, so an escaped "<" in the text is not taken for the start of one.
    text.remove(tags);
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // Last, so that "&amp;lt;" ends as "&lt;" and is not decoded twice.
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

QString renderCloze(const QString &text, int number, bool back) { return renderChildren(parseClozes(text), number, back); }

QList<int> clozeNumbers(const QString &text)
{
    QList<int> numbers;
    collectNumbers(parseClozes(text), numbers);
    return numbers;
}

CardFaces fillTemplates(const AnkiNoteType &type, const AnkiNote &note, int ordinal, const QString &deckName,
                        TemplateLeftovers &leftovers)
{
    // A cloze note type has one template, used by every cloze number.
    const qsizetype index = type.cloze ? 0 : ordinal;
    // An ordinal without a template gives two empty faces, and readPackage then counts the card as
    // empty.
    if (index < 0 || index >= type.templates.size())
        return {};
    const AnkiTemplate &t = type.templates.at(index);
    // The cloze number is the ordinal plus one: ordinal 2 shows cloze 3, still through template 0.
    Context c{type, note, deckName, t.name, ordinal + 1, false, {}, leftovers};
    CardFaces faces;
    // The front must come first, as the back can include it through FrontSide.
    faces.front = renderTemplate(t.front, c);
    c.back = true;
    c.frontSide = faces.front;
    faces.back = renderTemplate(t.back, c);
    return faces;
}
