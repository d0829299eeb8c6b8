#include "content/content_html.h"

#include "content/style_grammar.h"
#include "content/tex_renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// As deep as the viewer's own HTML parser nests elements; tags nesting deeper are left out.
constexpr int nestingLimit = 512;

QString escaped(const QString &text) { return text.toHtmlEscaped(); }

QString fromPiece(const char *data, size_t length) { return QString::fromUtf8(data, qsizetype(length)); }

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool endsTagName(char c) { return isHtmlSpace(c) || c == '/' || c == '>'; }

using Names = QSet<QByteArray>;

bool isVoidTag(const QByteArray &name)
{
    static const Names names{"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                             "img", "input", "isindex", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return names.contains(name);
}

// Their content is text up to their own end tag, in HTML.
bool holdsRawText(const QByteArray &name)
{
    static const Names names{"iframe", "noembed", "noframes", "plaintext", "script", "style", "textarea", "title", "xmp"};
    return names.contains(name);
}

// A piece of the text as the HTML tokenizer reads it, outside raw text.
struct Token {
    enum Kind { Text, StartTag, EndTag, Other };  // Other: comments, and tags the text ends in
    Kind kind = Text;
    qsizetype from = 0;
    qsizetype to = 0;
    QByteArray name;  // of a tag, lower-cased
};

bool has(const QByteArray &text, qsizetype at, const char *piece)
{
    const qsizetype length = qsizetype(std::strlen(piece));
    return at + length <= text.size() && std::memcmp(text.constData() + at, piece, size_t(length)) == 0;
}

qsizetype after(const QByteArray &text, char c, qsizetype from)
{
    const qsizetype at = text.indexOf(c, from);
    return at < 0 ? text.size() : at + 1;
}

qsizetype commentEnd(const QByteArray &text, qsizetype body)
{
    if (has(text, body, ">"))
        return body + 1;
    if (has(text, body, "->"))
        return body + 2;
    for (qsizetype dashes = text.indexOf("--", body); dashes >= 0; dashes = text.indexOf("--", dashes + 1)) {
        if (has(text, dashes + 2, ">"))
            return dashes + 3;
        if (has(text, dashes + 2, "!>"))
            return dashes + 4;
    }
    return text.size();
}

// Just after the tag at text[at], "<" or "</" followed by a letter, read by the HTML tokenizer's
// rules; -1 when the text ends first. Its lower-cased name goes to name.
qsizetype tagEnd(const QByteArray &text, qsizetype at, QByteArray &name)
{
    qsizetype i = at + (text[at + 1] == '/' ? 2 : 1);
    const qsizetype nameStart = i;
    while (i < text.size() && !endsTagName(text[i]))
        ++i;
    name = text.mid(nameStart, i - nameStart).toLower();
    while (i < text.size()) {
        const char c = text[i];
        if (c == '>')
            return i + 1;
        if (c == '/' || isHtmlSpace(c)) {
            ++i;
            continue;
        }
        ++i;  // an attribute, whose name may start with "="
        while (i < text.size() && !endsTagName(text[i]) && text[i] != '=')
            ++i;
        while (i < text.size() && isHtmlSpace(text[i]))
            ++i;
        if (i == text.size() || text[i] != '=')
            continue;
        ++i;
        while (i < text.size() && isHtmlSpace(text[i]))
            ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            const qsizetype close = text.indexOf(text[i], i + 1);
            if (close < 0)
                return -1;
            i = close + 1;
        } else {
            while (i < text.size() && !isHtmlSpace(text[i]) && text[i] != '>')
                ++i;
        }
    }
    return -1;
}

// The token that starts at text[at].
Token readToken(const QByteArray &text, qsizetype at)
{
    Token token{Token::Text, at, at + 1, {}};
    if (text[at] != '<') {
        const qsizetype lt = text.indexOf('<', at);
        token.to = lt < 0 ? text.size() : lt;
        return token;
    }
    token.kind = Token::Other;
    if (has(text, at, "<!--")) {
        token.to = commentEnd(text, at + 4);
    } else if (has(text, at, "<!") || has(text, at, "<?")) {  // bogus comments, and CDATA read as one, shorter
        token.to = after(text, '>', at);
    } else if (has(text, at, "</")) {
        if (at + 2 < text.size() && isAsciiLetter(text[at + 2])) {
            token.to = tagEnd(text, at, token.name);
            token.kind = Token::EndTag;
        } else {
            token.to = at + 2 < text.size() && text[at + 2] == '>' ? at + 3 : after(text, '>', at);
        }
    } else if (at + 1 < text.size() && isAsciiLetter(text[at + 1])) {
        token.to = tagEnd(text, at, token.name);
        token.kind = Token::StartTag;
    } else {
        token.kind = Token::Text;
    }
    if (token.to < 0) {  // the text ends inside the tag, which gumbo then drops
        token.to = text.size();
        token.kind = Token::Other;
    }
    return token;
}

// Where the first end tag of the name starts, from "from" on, or -1.
qsizetype endTagAt(const QByteArray &text, qsizetype from, const QByteArray &name)
{
    for (qsizetype at = text.indexOf("</", from); at >= 0; at = text.indexOf("</", at + 2)) {
        const qsizetype nameEnd = at + 2 + name.size();
        if (nameEnd <= text.size() && qstrnicmp(text.constData() + at + 2, name.constData(), size_t(name.size())) == 0
            && (nameEnd == text.size() || endsTagName(text[nameEnd])))
            return at;
    }
    return -1;
}

// Whether the "<" at text[at] is followed by the name and where a tag's name ends.
bool isTagNamed(const QByteArray &text, qsizetype at, QByteArrayView name)
{
    const qsizetype nameEnd = at + 1 + name.size();
    return nameEnd <= text.size() && qstrnicmp(text.constData() + at + 1, name.data(), size_t(name.size())) == 0
        && (nameEnd == text.size() || endsTagName(text[nameEnd]));
}

// Where the first "<" followed by the name starts, as far as before, or before.
qsizetype firstStartTag(const QByteArray &text, const char *name, qsizetype before)
{
    for (qsizetype at = text.indexOf('<'); at >= 0 && at < before; at = text.indexOf('<', at + 1)) {
        if (isTagNamed(text, at, name))
            return at;
    }
    return before;
}

// Cuts out the content of each audio element: the HTML rules end an audio at many tags
// inside it and keep it open past its end tag while a block inside it is open, so text
// the sound button wrapped would show, or text after the sound would not. Tags inside
// it that close or open elements around it are kept, after it.
QByteArray withoutSoundContents(const QByteArray &in)
{
    if (firstStartTag(in, "audio", in.size()) == in.size())
        return in;
    QByteArray out;
    out.reserve(in.size());
    bool inSound = false;
    std::vector<Token> held;  // tags inside the sound, for after it
    std::vector<bool> cancelled;  // held tags paired inside the sound
    QHash<QByteArray, std::vector<size_t>> unpaired;  // held start tags, by name
    const auto endSound = [&] {
        out += "</audio>";
        for (size_t k = 0; k < held.size(); ++k) {
            if (!cancelled[k])
                out.append(in.constData() + held[k].from, held[k].to - held[k].from);
        }
        inSound = false;
        held.clear();
        cancelled.clear();
        unpaired.clear();
    };
    for (qsizetype at = 0; at < in.size();) {
        const Token token = readToken(in, at);
        at = token.to;
        if (!inSound) {
            qsizetype to = token.to;
            if (token.kind == Token::StartTag && token.name == "audio") {
                inSound = endTagAt(in, token.to, "audio") >= 0;
                if (!inSound)
                    out.append(in.constData() + token.from, token.to - token.from).append("</audio>");  // it holds nothing
                else
                    out.append(in.constData() + token.from, token.to - token.from);
                continue;
            }
            if (token.kind == Token::StartTag && holdsRawText(token.name)) {
                const qsizetype close = token.name == "plaintext" ? -1 : endTagAt(in, token.to, token.name);
                to = close < 0 ? in.size() : readToken(in, close).to;
            }
            out.append(in.constData() + token.from, to - token.from);
            at = to;
        } else if (token.kind == Token::EndTag && token.name == "audio") {
            endSound();
        } else if (token.kind == Token::EndTag) {
            // Pairs of tags inside the sound go with it.
            auto starts = unpaired.find(token.name);
            if (starts != unpaired.end() && !starts->empty()) {
                cancelled[starts->back()] = true;
                starts->pop_back();
            } else {
                held.push_back(token);
                cancelled.push_back(false);
            }
        } else if (token.kind == Token::StartTag && token.name != "audio" && !isVoidTag(token.name)) {
            unpaired[token.name].push_back(held.size());
            held.push_back(token);
            cancelled.push_back(false);
        }
    }
    if (inSound)
        endSound();
    return out;
}

// Leaves out the tags that could nest elements deeper than nestingLimit, their text kept:
// gumbo takes time in proportion to the depth for most tags.
//
// The bound needs none of the HTML rules for building the tree. Every "<" followed by a
// letter counts as an element that stays open, inside comments and attribute values too
// (a void element only once an svg or math may have begun, as inside them it holds
// what follows). Only a start tag whose end tag follows with nothing but text and such
// pairs between is not counted: whatever the rules make of it, its end tag closes it again,
// and what it opened anew inside it (formatting the rules put back, one for each counted
// formatting start tag, and table sections, two at most for each counted table) is no
// deeper than what was counted. Once the count reaches the limit, start tags and whatever
// else holds a "<" followed by a letter are left out, along with as many end tags of the
// names left out; the pairs stay.
QByteArray withBoundedNesting(const QByteArray &in)
{
    // Until an svg or math may have begun, void elements hold nothing.
    const qsizetype foreignFrom = firstStartTag(in, "math", firstStartTag(in, "svg", in.size()));
    struct Cost {
        int inside = 0;  // start tags inside the token's own text: in an attribute value, a comment, or raw text read as tags
        bool opens = false;
        int total() const { return inside + opens; }
    };
    const auto costOf = [&](const Token &token) {
        Cost cost;
        if (token.kind == Token::Text)
            return cost;
        for (qsizetype at = in.indexOf('<', token.from + 1); at >= 0 && at + 1 < token.to; at = in.indexOf('<', at + 1))
            cost.inside += isAsciiLetter(in[at + 1]);
        cost.opens = token.kind == Token::StartTag && !(token.from < foreignFrom && isVoidTag(token.name));
        return cost;
    };

    std::vector<bool> paired(size_t(in.size()), false);  // by where the tag starts
    std::vector<qsizetype> open;  // where the start tags that may still turn out paired start
    for (qsizetype at = 0; at < in.size();) {
        const Token token = readToken(in, at);
        at = token.to;
        const Cost cost = costOf(token);
        if (token.kind == Token::Text || (token.kind == Token::StartTag && cost.total() == 0))
            continue;
        if (cost.opens && cost.inside == 0 && token.name != "plaintext") {
            open.push_back(token.from);
        } else if (token.kind == Token::EndTag && cost.inside == 0 && !open.empty() && isTagNamed(in, open.back(), token.name)) {
            paired[size_t(open.back())] = paired[size_t(token.from)] = true;
            open.pop_back();
        } else {
            open.clear();
        }
    }

    QByteArray out;
    out.reserve(in.size());
    int depth = 0;  // elements that may be open
    QHash<QByteArray, int> leftOut;  // start tags left out, by name: as many end tags go too
    const auto leaveOut = [&out] {
        // A "<" just before must not start a tag with the text after.
        if (out.endsWith('<')) {
            out.chop(1);
            out += "&lt;";
        }
    };
    for (qsizetype at = 0; at < in.size();) {
        const Token token = readToken(in, at);
        at = token.to;
        if (!paired[size_t(token.from)]) {
            if (token.kind == Token::EndTag) {
                const auto left = leftOut.find(token.name);
                if (left != leftOut.end() && *left > 0) {
                    --*left;
                    leaveOut();
                    continue;
                }
            }
            const int cost = costOf(token).total();
            if (depth + cost > nestingLimit) {
                if (token.kind == Token::StartTag)
                    ++leftOut[token.name];
                leaveOut();
                continue;
            }
            depth += cost;
        }
        out.append(in.constData() + token.from, token.to - token.from);
    }
    return out;
}

// gumbo frees its tree with one nested call per level. Its memory is taken from here
// and given back all at once instead, whatever the depth. It comes zeroed: gumbo 0.10
// leaves the quirks mode unset when it parses a fragment, and zero is "no quirks",
// as in the viewer's page.
class GumboMemory {
public:
    GumboMemory() = default;
    GumboMemory(const GumboMemory &) = delete;
    GumboMemory &operator=(const GumboMemory &) = delete;
    ~GumboMemory()
    {
        for (void *block : blocks_)
            std::free(block);
    }

    static void *allocate(void *memory, size_t size)
    {
        auto &blocks = static_cast<GumboMemory *>(memory)->blocks_;
        // Each block starts with its place in the list, so that giving it back takes no search.
        auto *block = static_cast<std::byte *>(std::calloc(1, header + size));
        if (!block)
            return nullptr;
        *reinterpret_cast<size_t *>(block) = blocks.size();
        blocks.push_back(block);
        return block + header;
    }
    static void release(void *memory, void *data)
    {
        if (!data)
            return;
        auto &blocks = static_cast<GumboMemory *>(memory)->blocks_;
        std::byte *block = static_cast<std::byte *>(data) - header;
        const size_t place = *reinterpret_cast<size_t *>(block);
        blocks[place] = blocks.back();
        *reinterpret_cast<size_t *>(blocks[place]) = place;
        blocks.pop_back();
        std::free(block);
    }

private:
    static constexpr size_t header = alignof(std::max_align_t);
    std::vector<std::byte *> blocks_;
};

QString tagName(const GumboElement &element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return fromPiece(original.data, original.length).toLower();
}

const GumboAttribute *attribute(const GumboElement &element, const char *name)
{
    return gumbo_get_attribute(&element.attributes, name);
}

bool isText(const GumboNode *node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

const GumboVector &childrenOf(const GumboNode *node) { return node->v.element.children; }

const GumboNode *child(const GumboNode *node, unsigned index)
{
    return static_cast<const GumboNode *>(childrenOf(node).data[index]);
}

QString textContent(const GumboNode *node)
{
    QString text;
    std::vector<const GumboNode *> pending{node};
    while (!pending.empty()) {
        const GumboNode *next = pending.back();
        pending.pop_back();
        if (isText(next)) {
            text += QString::fromUtf8(next->v.text.text);
        } else if (next->type == GUMBO_NODE_ELEMENT || next->type == GUMBO_NODE_TEMPLATE) {
            for (unsigned i = childrenOf(next).length; i > 0; --i)
                pending.push_back(child(next, i - 1));
        }
    }
    return text;
}

bool isVoid(const QString &name)
{
    static const QSet<QString> voids{"area", "br", "col", "embed", "hr", "img", "input", "param", "source", "track", "wbr"};
    return voids.contains(name);
}

// Elements that could run script, frame other pages, change where the page loads from,
// or load a file: style sheets, and the pictures and animations of svg.
bool isDropped(const QString &name)
{
    static const QSet<QString> dropped{"script", "iframe", "frame", "frameset", "object", "embed", "applet", "base",
                                       "link", "meta", "noscript", "template", "portal", "fencedframe", "style",
                                       "image", "feimage", "animate", "animatecolor", "animatemotion",
                                       "animatetransform", "set"};
    return dropped.contains(name);
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'f' ? u - 'a' + 10 : u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
}

// Text as CSS reads it: "\75 rl(" and "ur\l(" are "url(".
QString cssUnescaped(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        char32_t code = 0;
        qsizetype digits = 0;
        for (; digits < 6 && i + 1 < value.size() && hexValue(value[i + 1]) >= 0; ++digits)
            code = code * 16 + char32_t(hexValue(value[++i]));
        if (digits == 0) {
            text += value[++i];
            continue;
        }
        if (i + 1 < value.size() && value[i + 1].isSpace())
            ++i;
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        text += QString::fromUcs4(&code, 1);
    }
    return text;
}

// CSS functions that load what they name, in style attributes and svg's presentation attributes.
bool loadsThroughCss(const QString &value)
{
    if (!value.contains(QLatin1Char('(')))
        return false;
    static const QRegularExpression loading(QStringLiteral("(url|src|image|image-set)\\s*\\("),
                                            QRegularExpression::CaseInsensitiveOption);
    return cssUnescaped(value).contains(loading);
}

// Attributes through which the page fetches what they name. An a's href is followed
// only on a click.
bool fetches(const QString &element, const QString &name)
{
    static const QSet<QString> fetching{"src", "srcset", "poster", "data", "background", "formaction", "action", "ping",
                                        "lowsrc", "dynsrc", "codebase", "archive", "classid", "imagesrcset",
                                        "xlink:href", "href"};
    return fetching.contains(name) && !(name == QLatin1String("href") && element == QLatin1String("a"));
}

bool isSafeAttribute(const QString &element, const QString &name, const QString &value)
{
    if (name.startsWith(QLatin1String("on")) || fetches(element, name) || loadsThroughCss(value))
        return false;
    // No script through URLs, whatever their spelling.
    QString compact = value;
    compact.remove(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f]")));
    if (compact.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive)
        || compact.startsWith(QLatin1String("vbscript:"), Qt::CaseInsensitive))
        return false;
    return name != QLatin1String("href") || !compact.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

class Writer {
public:
    Writer(TexRenderer &tex, const QString &assetsFolder) : tex_(tex)
    {
        if (!assetsFolder.isEmpty() && QDir::isAbsolutePath(assetsFolder)) {
            folder_ = QDir::cleanPath(assetsFolder);
            canonicalFolder_ = QFileInfo(folder_).canonicalFilePath();
        }
    }

    ContentHtml result;

    // Without recursion: a face can nest elements as deep as it likes.
    void writeChildren(const GumboNode *root)
    {
        struct Frame {
            const GumboNode *element;
            unsigned next;
            QString closing;
        };
        std::vector<Frame> frames{{root, 0, QString()}};
        while (!frames.empty()) {
            Frame &frame = frames.back();
            if (frame.next == childrenOf(frame.element).length) {
                result.body += frame.closing;
                frames.pop_back();
                continue;
            }
            const GumboNode *node = child(frame.element, frame.next++);
            if (isText(node))
                result.body += escaped(QString::fromUtf8(node->v.text.text));
            else if (node->type == GUMBO_NODE_ELEMENT && startElement(node))
                frames.push_back({node, 0, QStringLiteral("</%1>").arg(tagName(node->v.element))});
            // comments, documents and templates leave nothing
        }
    }

private:
    // Writes the element's start tag, or all of it; true when its children and end tag are to follow.
    bool startElement(const GumboNode *node)
    {
        const GumboElement &element = node->v.element;
        const QString name = tagName(element);
        if (isDropped(name))
            return false;
        if (name == QLatin1String("tex")) {
            writeTex(textContent(node));
            return false;
        }
        if (name == QLatin1String("audio")) {
            noteAutoplay(element);
            return false;
        }
        if (name == QLatin1String("div")) {
            const GumboAttribute *style = attribute(element, "style");
            if (const auto box = flexBoxOf(style ? QString::fromUtf8(style->value) : QString())) {
                writeBox(*box, textContent(node));
                return false;
            }
        }
        if (name == QLatin1String("img")) {
            if (const GumboAttribute *src = attribute(element, "src")) {
                // Anything but a file of the deck's own, such as a picture not stored yet, shows no picture.
                const QString path = deckFile(QString::fromUtf8(src->value));
                if (!path.isEmpty())
                    result.body += QStringLiteral("<img src=\"%1\">").arg(escaped(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)));
                return false;
            }
        }
        result.body += QLatin1Char('<') + name;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto *attr = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            const QString attrName = QString::fromUtf8(attr->name).toLower();
            const QString value = QString::fromUtf8(attr->value);
            if (isSafeAttribute(name, attrName, value))
                result.body += QStringLiteral(" %1=\"%2\"").arg(attrName, escaped(value));
        }
        result.body += QLatin1Char('>');
        return !isVoid(name);
    }

    // The path of a file directly inside the deck's assets folder, or "".
    QString deckFile(const QString &source) const
    {
        if (folder_.isEmpty() || source.isEmpty())
            return QString();
        const QString path = QDir::cleanPath(source);
        const QFileInfo file(path);
        if (file.path() != folder_ || file.isSymLink() || !file.isFile())
            return QString();
        // The folder's own path may pass through links; the file's must lead to the same folder.
        if (canonicalFolder_.isEmpty() || QFileInfo(file.canonicalFilePath()).path() != canonicalFolder_)
            return QString();
        return path;
    }

    void writeTex(const QString &source)
    {
        const TexRenderer::Output typeset = tex_.render(source);
        if (typeset.error.isEmpty())
            result.body += QStringLiteral("<div class=\"tex\">") + typeset.html + QStringLiteral("</div>");
        else
            result.body += QStringLiteral("<div class=\"tex-error\">") + escaped(typeset.error) + QStringLiteral("</div>");
    }

    void writeBox(const FlexBox &box, const QString &text)
    {
        QString style = box.centred ? QStringLiteral("display:flex;justify-content:center;align-items:center;")
                                    : QStringLiteral("display:flex;justify-content:flex-start;align-items:flex-start;");
        if (box.height)
            style += QStringLiteral("height:%1px;").arg(*box.height);
        result.body += QStringLiteral("<div class=\"box\" style=\"%1\">%2</div>").arg(style, escaped(text));
    }

    void noteAutoplay(const GumboElement &element)
    {
        const GumboAttribute *src = attribute(element, "src");
        if (!src || !attribute(element, "autoplay") || !attribute(element, "muted"))
            return;
        const QString path = deckFile(QString::fromUtf8(src->value));
        if (!path.isEmpty())
            result.autoplaySources.append(path);
    }

    TexRenderer &tex_;
    QString folder_;
    QString canonicalFolder_;
};

}  // namespace

ContentHtml renderContentHtml(const QString &text, TexRenderer &tex, const QString &assetsFolder)
{
    const QByteArray html = withBoundedNesting(withoutSoundContents(text.toUtf8()));
    GumboMemory memory;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &GumboMemory::allocate;
    options.deallocator = &GumboMemory::release;
    options.userdata = &memory;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    // gumbo keeps a copy of the open elements with each parse error: deep markup would need
    // memory in proportion to the square of its depth.
    options.max_errors = 0;
    const GumboOutput *output = gumbo_parse_with_options(&options, html.constData(), size_t(html.size()));
    Writer writer(tex, assetsFolder);
    if (output && output->root && output->root->type == GUMBO_NODE_ELEMENT)
        writer.writeChildren(output->root);
    ContentHtml result = std::move(writer.result);
    if (result.body.size() > contentBodyLimit) {
        result.body = QStringLiteral("<div class=\"too-large\">This card face is too large to show.</div>");
        result.autoplaySources.clear();
    }
    return result;
}

QString contentDocument(const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                          "<link rel=\"stylesheet\" href=\"%1\">"
                          "<style>html,body{margin:0;padding:0;background:transparent;}"
                          "body{font-family:sans-serif;font-size:16px;overflow:hidden;}"
                          ".box{width:100%;white-space:normal;}"
                          // --room, the height the viewer may grow to, is set by the viewer: a picture
                          // leaves room for a few lines under it, and takes at least two fifths.
                          "img{max-width:100%;height:auto;"
                          "max-height:max(calc(var(--room) - 6em),calc(var(--room) * 0.4));}"
                          "</style></head><body>%2</body></html>")
        .arg(TexRenderer::katexCssUrl(), body);
}
