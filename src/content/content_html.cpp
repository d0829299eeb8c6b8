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
constexpr qsizetype nestingLimit = 512;

QString escaped(const QString &text) { return text.toHtmlEscaped(); }

QString fromPiece(const char *data, size_t length) { return QString::fromUtf8(data, qsizetype(length)); }

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool endsTagName(char c) { return isHtmlSpace(c) || c == '/' || c == '>'; }

using Names = QSet<QByteArray>;

const Names &voidElements()
{
    static const Names names{"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                             "img", "input", "isindex", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return names;
}

// Their content is text up to their own end tag, in HTML.
const Names &rawTextElements()
{
    static const Names names{"iframe", "noembed", "noframes", "plaintext", "script", "style", "textarea", "title", "xmp"};
    return names;
}

const Names &formattingElements()
{
    static const Names names{"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};
    return names;
}

// The elements of tables: their tags can close elements across svg and math.
const Names &tableElements()
{
    static const Names names{"caption", "col", "colgroup", "table", "tbody", "td", "tfoot", "th", "thead", "tr"};
    return names;
}

bool isMathTextElement(const QByteArray &name)
{
    return name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext";
}

// A start tag of the first name closes the element of the second just before it.
bool endsSibling(const QByteArray &name, const QByteArray &sibling)
{
    static const Names closing{"li", "option", "p", "td", "th", "tr"};
    if (name == "dd" || name == "dt")
        return sibling == "dd" || sibling == "dt";
    return name == sibling && closing.contains(name);
}

struct Tag {
    QByteArray name;  // lower-cased
    qsizetype end = -1;  // just after its ">"; -1 when the text ends first
    bool closing = false;
    bool selfClosing = false;
    std::optional<QByteArray> encoding;  // the first encoding attribute, as written
};

// The tag at text[at], "<" or "</" followed by a letter, read by the HTML tokenizer's rules up to limit.
Tag readTag(const QByteArray &text, qsizetype at, qsizetype limit)
{
    Tag tag;
    qsizetype i = at + 1;
    tag.closing = text[i] == '/';
    if (tag.closing)
        ++i;
    const qsizetype nameStart = i;
    while (i < limit && !endsTagName(text[i]))
        ++i;
    tag.name = text.mid(nameStart, i - nameStart).toLower();
    while (i < limit) {
        const char c = text[i];
        if (c == '>') {
            tag.end = i + 1;
            return tag;
        }
        if (c == '/') {
            tag.selfClosing = i + 1 < limit && text[i + 1] == '>';
            ++i;
            continue;
        }
        if (isHtmlSpace(c)) {
            ++i;
            continue;
        }
        const qsizetype nameFrom = i++;  // an attribute, whose name may start with "="
        while (i < limit && !endsTagName(text[i]) && text[i] != '=')
            ++i;
        const bool encoding = i - nameFrom == 8 && qstrnicmp(text.constData() + nameFrom, "encoding", 8) == 0;
        while (i < limit && isHtmlSpace(text[i]))
            ++i;
        qsizetype valueFrom = i;
        qsizetype valueTo = i;
        if (i < limit && text[i] == '=') {
            ++i;
            while (i < limit && isHtmlSpace(text[i]))
                ++i;
            if (i < limit && (text[i] == '"' || text[i] == '\'')) {
                valueFrom = i + 1;
                valueTo = text.indexOf(text[i], valueFrom);
                if (valueTo < 0 || valueTo >= limit)
                    return tag;
                i = valueTo + 1;
            } else {
                valueFrom = i;
                while (i < limit && !isHtmlSpace(text[i]) && text[i] != '>')
                    ++i;
                valueTo = i;
            }
        }
        if (encoding && !tag.encoding)
            tag.encoding = text.mid(valueFrom, valueTo - valueFrom);
    }
    return tag;
}

// Gets the text ready for gumbo, by its tags as written.
//
// The content of each audio element is cut out: the HTML rules end an audio at many
// tags inside it and keep it open past its end tag while a block inside it is open, so
// text the sound button wrapped would show, or text after the sound would not. Tags
// inside it that close or open elements around it are kept, after it.
//
// Tags that would nest elements deeper than nestingLimit are left out, their text kept:
// gumbo takes time in proportion to the depth for most tags. The depth is estimated from
// the tags, and every doubt about how the HTML rules read them is settled on the side of
// a deeper estimate: elements stay open unless their end tag comes right after them, and
// after tags that may or may not have closed an svg or math, the tags that follow count
// as they would count in either.
class Preparation {
public:
    explicit Preparation(const QByteArray &text) : in_(text) {}

    QByteArray run()
    {
        out_.reserve(in_.size());
        qsizetype at = 0;
        while (at < in_.size()) {
            while (!rawEnds_.empty() && at >= rawEnds_.back())
                rawEnds_.pop_back();
            const qsizetype limit = this->limit();
            const qsizetype lt = in_.indexOf('<', at);
            if (lt < 0 || lt >= limit) {
                copy(at, limit);
                at = limit;
            } else {
                copy(at, lt);
                at = markup(lt, limit);
            }
        }
        if (muted_)
            endSound();
        return out_;
    }

private:
    enum class Space { Html, Svg, MathMl, Unknown };
    // How the tags inside an element are read. In a select the HTML rules pass over most
    // tags, and only scripts hold raw text; as its tags do not always tell whether a select
    // has ended, in one the tags count as they would outside it, and what may be raw text
    // is read as tags.
    enum class Reading { Html, Select, Foreign, Unsure };
    struct Open {
        QByteArray name;
        Space space;
        Reading inside;
        bool maybeClosed = false;  // by the HTML rules, across svg or math
    };
    struct Held {
        qsizetype at;
        Tag tag;
        bool cancelled = false;
    };

    void push(Open element)
    {
        foreign_ += element.space != Space::Html;
        open_.push_back(std::move(element));
    }
    void truncate(size_t size)
    {
        for (size_t k = size; k < open_.size(); ++k)
            foreign_ -= open_[k].space != Space::Html;
        open_.resize(size);
    }
    void pop() { truncate(open_.size() - 1); }

    // Where reading stops: the end of the text, or of the raw text an element may hold.
    qsizetype limit() const { return rawEnds_.empty() ? in_.size() : rawEnds_.back(); }

    Reading reading() const
    {
        if (open_.empty())
            return Reading::Html;
        const Open &top = open_.back();
        return top.maybeClosed && top.inside == Reading::Foreign ? Reading::Unsure : top.inside;
    }

    void copy(qsizetype from, qsizetype to)
    {
        if (!muted_)
            out_.append(in_.constData() + from, to - from);
    }
    qsizetype copied(qsizetype from, qsizetype to)
    {
        copy(from, to);
        return to;
    }
    qsizetype leftOut(qsizetype end)
    {
        // A "<" just before must not start a tag with the text after.
        if (out_.endsWith('<')) {
            out_.chop(1);
            out_ += "&lt;";
        }
        return end;
    }
    bool has(qsizetype at, qsizetype limit, const char *text) const
    {
        const qsizetype length = qsizetype(std::strlen(text));
        return at + length <= limit && std::memcmp(in_.constData() + at, text, size_t(length)) == 0;
    }
    qsizetype after(char c, qsizetype from, qsizetype limit) const
    {
        const qsizetype at = in_.indexOf(c, from);
        return at < 0 || at >= limit ? limit : at + 1;
    }

    qsizetype markup(qsizetype at, qsizetype limit)
    {
        if (has(at, limit, "<!--"))
            return copied(at, commentEnd(at + 4, limit));
        // Bogus comments; a CDATA section, which only svg and math have, is read as one too, shorter.
        if (has(at, limit, "<!") || has(at, limit, "<?"))
            return copied(at, after('>', at, limit));
        if (has(at, limit, "</")) {
            if (at + 2 == limit)
                return copied(at, limit);
            if (isAsciiLetter(in_[at + 2]))
                return endTag(at, readTag(in_, at, limit), limit);
            return copied(at, in_[at + 2] == '>' ? at + 3 : after('>', at, limit));
        }
        if (at + 1 < limit && isAsciiLetter(in_[at + 1]))
            return startTag(at, readTag(in_, at, limit), limit);
        return copied(at, at + 1);
    }

    qsizetype commentEnd(qsizetype body, qsizetype limit) const
    {
        if (has(body, limit, ">"))
            return body + 1;
        if (has(body, limit, "->"))
            return body + 2;
        for (qsizetype dashes = in_.indexOf("--", body); dashes >= 0 && dashes < limit; dashes = in_.indexOf("--", dashes + 1)) {
            if (has(dashes + 2, limit, ">"))
                return dashes + 3;
            if (has(dashes + 2, limit, "!>"))
                return dashes + 4;
        }
        return limit;
    }

    // Where the first end tag of the name starts, or -1.
    qsizetype endTagAt(qsizetype from, const QByteArray &name, qsizetype limit) const
    {
        for (qsizetype at = in_.indexOf("</", from); at >= 0 && at < limit; at = in_.indexOf("</", at + 2)) {
            const qsizetype nameEnd = at + 2 + name.size();
            if (nameEnd <= in_.size() && qstrnicmp(in_.constData() + at + 2, name.constData(), size_t(name.size())) == 0
                && (nameEnd == in_.size() || endsTagName(in_[nameEnd])))
                return at;
        }
        return -1;
    }

    // A tag running past where raw text may end: text, or an element when it is not raw text after all.
    qsizetype unfinishedTag(qsizetype at, qsizetype limit)
    {
        if (limit < in_.size() && !muted_ && qsizetype(open_.size()) < nestingLimit)
            push({QByteArray(), Space::Unknown, Reading::Unsure});
        return copied(at, limit);  // at the end of the text, gumbo drops it
    }

    static Reading inside(const QByteArray &name, Space space, const Tag &tag)
    {
        if (space == Space::Html)
            return Reading::Html;
        if (space == Space::Unknown)
            return Reading::Unsure;
        if (space == Space::Svg)
            return name == "foreignobject" || name == "desc" || name == "title" ? Reading::Html : Reading::Foreign;
        if (isMathTextElement(name))
            return Reading::Html;
        if (name != "annotation-xml" || !tag.encoding)
            return Reading::Foreign;
        if (tag.encoding->contains('&'))
            return Reading::Unsure;  // a character reference, which the HTML rules would decode
        const QByteArray encoding = tag.encoding->toLower();
        return encoding == "text/html" || encoding == "application/xhtml+xml" ? Reading::Html : Reading::Foreign;
    }

    qsizetype startTag(qsizetype at, const Tag &tag, qsizetype limit)
    {
        if (tag.end < 0)
            return unfinishedTag(at, limit);
        const QByteArray &name = tag.name;
        if (muted_) {
            if (name != "audio" && !voidElements().contains(name)) {
                heldStarts_[name].push_back(held_.size());
                held_.push_back({at, tag});
            }
            return tag.end;
        }
        if (name == "audio")
            return startSound(at, tag);
        if (reading() == Reading::Select && (name == "select" || name == "input" || name == "keygen" || name == "textarea")) {
            leave("select");
            if (name == "select")
                return copied(at, tag.end);
        }
        const Reading reading = this->reading();
        Space space = Space::Unknown;
        if (reading == Reading::Foreign)  // gumbo 0.10 leaves svg and math by end tags only
            space = name == "svg" && open_.back().name == "annotation-xml" ? Space::Svg : open_.back().space;
        else if (reading != Reading::Unsure)
            space = name == "svg" ? Space::Svg : name == "math" ? Space::MathMl : Space::Html;
        if (reading == Reading::Html && (name == "mglyph" || name == "malignmark") && !open_.empty()
            && open_.back().space == Space::MathMl && isMathTextElement(open_.back().name))
            space = open_.back().maybeClosed ? Space::Unknown : Space::MathMl;
        if ((space == Space::Html || space == Space::Unknown) && tableElements().contains(name))
            closeMaybe("table");
        if (space == Space::Html) {
            static const Names ignored{"body", "frameset", "head", "html"};
            if (voidElements().contains(name) || ignored.contains(name))
                return copied(at, tag.end);
            if (reading == Reading::Html && rawTextElements().contains(name)) {
                // Raw text for sure, passed over whole: the element holds no other.
                const qsizetype close = name == "plaintext" ? -1 : endTagAt(tag.end, name, limit);
                const qsizetype end = close < 0 ? -1 : readTag(in_, close, limit).end;
                return copied(at, end < 0 ? limit : end);
            }
            if (!open_.empty() && open_.back().space == Space::Html && endsSibling(name, open_.back().name))
                pop();
        } else if (space != Space::Unknown && tag.selfClosing) {
            return copied(at, tag.end);
        }
        if (qsizetype(open_.size()) >= nestingLimit) {
            ++leftOut_[name];
            return leftOut(tag.end);
        }
        Open open{name, space, inside(name, space, tag)};
        // A select's content stays read as such in whatever its tags open, but for a template.
        if (space == Space::Html && name != "template" && (name == "select" || reading == Reading::Select))
            open.inside = Reading::Select;
        push(open);
        if (reading != Reading::Html && reading != Reading::Foreign && rawTextElements().contains(name)) {
            // Raw text or not: read as tags, up to where raw text would end.
            const qsizetype close = name == "plaintext" ? -1 : endTagAt(tag.end, name, limit);
            rawEnds_.push_back(close < 0 ? limit : close);
        }
        return copied(at, tag.end);
    }

    // Closes up to the nearest HTML element of the name, if there is one.
    void leave(const QByteArray &name)
    {
        for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
            if (open_[size_t(k)].space == Space::Html && open_[size_t(k)].name == name) {
                truncate(size_t(k));
                return;
            }
        }
    }

    qsizetype endTag(qsizetype at, const Tag &tag, qsizetype limit)
    {
        if (tag.end < 0)
            return unfinishedTag(at, limit);
        const QByteArray &name = tag.name;
        if (muted_) {
            if (name == "audio") {
                endSound();
                return tag.end;
            }
            // Pairs of tags inside the sound go with it.
            auto starts = heldStarts_.find(name);
            if (starts != heldStarts_.end() && !starts->empty()) {
                held_[starts->back()].cancelled = true;
                starts->pop_back();
            } else {
                held_.push_back({at, tag});
            }
            return tag.end;
        }
        if (auto left = leftOut_.find(name); left != leftOut_.end() && *left > 0) {
            --*left;
            return leftOut(tag.end);
        }
        close(name);
        return copied(at, tag.end);
    }

    // Closes what the end tag of the name surely closes.
    void close(const QByteArray &name)
    {
        if (open_.empty())
            return;
        if (reading() == Reading::Select && (name == "select" || name == "template")) {
            leave(name);
            return;
        }
        if (open_.back().space != Space::Html) {
            // In svg and math, up to the nearest element of the name; past the top one only
            // where the elements are svg or math for sure.
            for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
                const Open &element = open_[size_t(k)];
                if (element.space == Space::Html)
                    break;
                if (element.name == name) {
                    truncate(size_t(k));
                    return;
                }
                if (element.space == Space::Unknown || element.maybeClosed)
                    break;
            }
            closeMaybe(name);
            return;
        }
        if (open_.back().name == name) {
            pop();
            return;
        }
        if (tableElements().contains(name)) {
            closeMaybe(name);
            return;
        }
        // A formatting element closed among others: those above it come back around what follows.
        if (!formattingElements().contains(name))
            return;
        for (qsizetype k = qsizetype(open_.size()) - 1, seen = 0; k >= 0 && seen < 16; --k, ++seen) {
            const Open &element = open_[size_t(k)];
            if (element.space != Space::Html || !formattingElements().contains(element.name))
                return;
            if (element.name == name) {
                open_.erase(open_.begin() + k);
                return;
            }
        }
    }

    // The HTML rules may close the svg and math above the nearest HTML element of the name.
    void closeMaybe(const QByteArray &name)
    {
        if (foreign_ == 0)
            return;
        for (qsizetype k = qsizetype(open_.size()) - 1; k >= 0; --k) {
            if (open_[size_t(k)].space == Space::Html && open_[size_t(k)].name == name) {
                for (size_t above = size_t(k) + 1; above < open_.size(); ++above)
                    open_[above].maybeClosed = open_[above].space != Space::Html;
                return;
            }
        }
    }

    qsizetype startSound(qsizetype at, const Tag &tag)
    {
        copy(at, tag.end);
        if (endTagAt(tag.end, "audio", in_.size()) < 0)
            out_ += "</audio>";  // without an end tag, a sound holds nothing
        else
            muted_ = true;
        return tag.end;
    }

    void endSound()
    {
        muted_ = false;
        out_ += "</audio>";
        const std::vector<Held> held = std::move(held_);
        held_.clear();
        heldStarts_.clear();
        for (const Held &tag : held) {
            if (!tag.cancelled)
                tag.tag.closing ? endTag(tag.at, tag.tag, limit()) : startTag(tag.at, tag.tag, limit());
        }
    }

    const QByteArray &in_;
    QByteArray out_;
    std::vector<Open> open_;
    qsizetype foreign_ = 0;  // elements of open_ not HTML for sure
    std::vector<qsizetype> rawEnds_;  // where raw text would end, for elements that may hold it, innermost last
    QHash<QByteArray, int> leftOut_;  // start tags left out, by name: as many end tags go too
    bool muted_ = false;  // inside a sound
    std::vector<Held> held_;  // tags inside the sound, for after it
    QHash<QByteArray, std::vector<size_t>> heldStarts_;  // held start tags not paired yet
};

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
    const QByteArray html = Preparation(text.toUtf8()).run();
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
