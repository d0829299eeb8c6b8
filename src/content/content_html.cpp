#include "content_html.h"

#include "style_grammar.h"
#include "tex_renderer.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

namespace {

QString escaped(const QString &text) { return text.toHtmlEscaped(); }

QString fromPiece(const char *data, size_t length) { return QString::fromUtf8(data, qsizetype(length)); }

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

void appendText(const GumboNode *node, QString &out)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
        return;
    const GumboVector &children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i)
        appendText(static_cast<const GumboNode *>(children.data[i]), out);
}

QString textContent(const GumboNode *node)
{
    QString text;
    appendText(node, text);
    return text;
}

bool isVoid(const QString &name)
{
    static const QSet<QString> voids{"area", "br", "col", "embed", "hr", "img", "input", "param", "source", "track", "wbr"};
    return voids.contains(name);
}

// Elements that could run script, frame other pages or change where the page loads from.
bool isDropped(const QString &name)
{
    static const QSet<QString> dropped{"script", "iframe", "frame", "frameset", "object", "embed", "applet",
                                       "base", "link", "meta", "noscript", "template", "portal"};
    return dropped.contains(name);
}

bool isSafeAttribute(const QString &name, const QString &value)
{
    if (name.startsWith(QLatin1String("on")))
        return false;
    // No script through URLs, whatever their spelling.
    QString compact = value;
    compact.remove(QRegularExpression(QStringLiteral("[\\s\\x00-\\x1f]")));
    return !compact.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive)
        && !compact.startsWith(QLatin1String("vbscript:"), Qt::CaseInsensitive);
}

QString localFileUrl(const QString &path)
{
    // The source is always a local file, even when it reads like a web address.
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::rootPath() + path)).toString(QUrl::FullyEncoded);
}

class Writer {
public:
    explicit Writer(TexRenderer &tex) : tex_(tex) {}

    ContentHtml result;

    void writeChildren(const GumboNode *node)
    {
        const GumboVector &children = node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            write(static_cast<const GumboNode *>(children.data[i]));
    }

private:
    void write(const GumboNode *node)
    {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            result.body += escaped(QString::fromUtf8(node->v.text.text));
            return;
        case GUMBO_NODE_ELEMENT:
            writeElement(node);
            return;
        default:  // comments, documents, templates
            return;
        }
    }

    void writeElement(const GumboNode *node)
    {
        const GumboElement &element = node->v.element;
        const QString name = tagName(element);
        if (isDropped(name))
            return;
        if (name == QLatin1String("tex"))
            return writeTex(textContent(node));
        if (name == QLatin1String("audio"))
            return noteAutoplay(element);
        if (name == QLatin1String("div")) {
            const GumboAttribute *style = attribute(element, "style");
            if (const auto box = flexBoxOf(style ? QString::fromUtf8(style->value) : QString()))
                return writeBox(*box, textContent(node));
        }
        if (name == QLatin1String("img")) {
            if (const GumboAttribute *src = attribute(element, "src")) {
                // An empty path, left by a picture not stored (yet), shows no picture rather than a broken one.
                if (*src->value)
                    result.body += QStringLiteral("<img src=\"%1\">").arg(escaped(localFileUrl(QString::fromUtf8(src->value))));
                return;
            }
        }
        result.body += QLatin1Char('<') + name;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto *attr = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            const QString attrName = QString::fromUtf8(attr->name).toLower();
            const QString value = QString::fromUtf8(attr->value);
            if (isSafeAttribute(attrName, value))
                result.body += QStringLiteral(" %1=\"%2\"").arg(attrName, escaped(value));
        }
        result.body += QLatin1Char('>');
        if (isVoid(name))
            return;
        writeChildren(node);
        result.body += QStringLiteral("</%1>").arg(name);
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
        if (src && attribute(element, "autoplay") && attribute(element, "muted"))
            result.autoplaySources.append(QString::fromUtf8(src->value));
    }

    TexRenderer &tex_;
};

}  // namespace

ContentHtml renderContentHtml(const QString &text, TexRenderer &tex)
{
    const QByteArray utf8 = text.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    Writer writer(tex);
    if (output && output->root && output->root->type == GUMBO_NODE_ELEMENT)
        writer.writeChildren(output->root);
    if (output)
        gumbo_destroy_output(&options, output);
    return writer.result;
}

QString contentDocument(const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                          "<link rel=\"stylesheet\" href=\"%1\">"
                          "<style>html,body{margin:0;padding:0;background:transparent;}"
                          "body{font-family:sans-serif;font-size:16px;overflow:hidden;}"
                          ".box{width:100%;white-space:normal;}</style></head><body>%2</body></html>")
        .arg(TexRenderer::katexCssUrl(), body);
}
