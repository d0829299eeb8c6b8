#include "card_editor.h"

#include "content_edit_button.h"
#include "content_services.h"
#include "editor_icons.h"
#include "session_data.h"
#include "tag_edits.h"
#include "tex_viewer.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int rowHeight = 150;
constexpr int fieldWidth = 200;
constexpr int previewWidth = 300;
constexpr int withinGroup = 3;
constexpr int betweenGroups = 16;

const QString centredBoxStyle =
    QStringLiteral("style=\"display:flex;justify-content:center;align-items:center;height:600px;\"");

QString alignStyle(const char *side) { return QStringLiteral("style=\"text-align: %1;\"").arg(QLatin1String(side)); }

QString assetSource(const QString &key) { return QStringLiteral("src=\"!!!!!%1!!!!!\"").arg(key); }

FieldEdit readField(const QPlainTextEdit *field)
{
    const QTextCursor cursor = field->textCursor();
    return {field->toPlainText(), cursor.anchor(), cursor.position()};
}

// Text and selection change together, as one undo step.
void writeField(QPlainTextEdit *field, const FieldEdit &edit)
{
    QTextCursor cursor(field->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(edit.text);
    cursor.endEditBlock();
    cursor.setPosition(int(edit.base));
    cursor.setPosition(int(edit.extent), QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
}

QPlainTextEdit *faceField(const QString &text, const char *objectName)
{
    auto *field = new QPlainTextEdit(text);
    field->setObjectName(QLatin1String(objectName));
    field->setTabChangesFocus(true);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return field;
}

}  // namespace

TextFieldWithMathJaxPreview::TextFieldWithMathJaxPreview(SessionData &sessionData, const QNCard &card,
                                                         ContentServices &content, QWidget *parent)
    : QWidget(parent), sessionData_(sessionData)
{
    setObjectName(QStringLiteral("cardEditor"));
    sessionData_.editFront = QString::fromUtf8(card.front);
    sessionData_.editBack = QString::fromUtf8(card.back);
    sessionData_.pendingFiles = {};
    sessionData_.pendingKeys = {};

    frontController_ = faceField(sessionData_.editFront, "frontField");
    backController_ = faceField(sessionData_.editBack, "backField");
    activeController_ = frontController_;
    setFocusProxy(frontController_);
    frontPreview_ = new TexViewer(sessionData_, content);
    frontPreview_->setObjectName(QStringLiteral("frontPreview"));
    backPreview_ = new TexViewer(sessionData_, content);
    backPreview_->setObjectName(QStringLiteral("backPreview"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildToolbar());
    column->addWidget(buildFaceRow(frontController_, frontPreview_));
    column->addWidget(buildFaceRow(backController_, backPreview_));

    for (QPlainTextEdit *field : {frontController_, backController_}) {
        field->installEventFilter(this);
        connect(field, &QPlainTextEdit::textChanged, this, [this, field] { fieldChanged(field); });
    }
    frontPreview_->setContent(sessionData_.editFront);
    backPreview_->setContent(sessionData_.editBack);
}

QWidget *TextFieldWithMathJaxPreview::buildToolbar()
{
    const QColor ink = Qt::white;
    auto tag = [this](const QString &name, const QString &extra = {}) {
        return [this, name, extra] { edit([&](const FieldEdit &field) { return applyTag(field, name, extra); }); };
    };
    struct Control {
        int gap;
        const char *objectName;
        std::optional<EditorIcon> icon;
        QString text;
        std::function<void()> onPressed;
    };
    const QList<Control> controls{
        {0, "boldButton", EditorIcon::Bold, {}, tag(QStringLiteral("b"))},
        {withinGroup, "italicButton", EditorIcon::Italic, {}, tag(QStringLiteral("i"))},
        {withinGroup, "underlineButton", EditorIcon::Underline, {}, tag(QStringLiteral("u"))},
        {betweenGroups, "texButton", {}, QStringLiteral("TeX"), tag(QStringLiteral("tex"))},
        {withinGroup, "fractionButton", {}, QStringLiteral("½"), [this] { edit(insertFraction); }},
        {betweenGroups, "superscriptButton", EditorIcon::Superscript, {}, tag(QStringLiteral("sup"))},
        {withinGroup, "subscriptButton", EditorIcon::Subscript, {}, tag(QStringLiteral("sub"))},
        {betweenGroups, "centredBoxButton", EditorIcon::CentredBox, {}, tag(QStringLiteral("div"), centredBoxStyle)},
        {withinGroup, "lineBreakButton", EditorIcon::LineBreak, {}, [this] { edit(insertLineBreak); }},
        {betweenGroups, "alignLeftButton", EditorIcon::AlignLeft, {}, tag(QStringLiteral("p"), alignStyle("left"))},
        {withinGroup, "alignCentreButton", EditorIcon::AlignCentre, {}, tag(QStringLiteral("p"), alignStyle("center"))},
        {withinGroup, "alignRightButton", EditorIcon::AlignRight, {}, tag(QStringLiteral("p"), alignStyle("right"))},
        {betweenGroups, "pictureButton", EditorIcon::Picture, {}, [this] { pickMedia(Media::Pictures); }},
        {withinGroup, "soundButton", EditorIcon::SoundWave, {}, [this] { pickMedia(Media::Sounds); }},
    };

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("editorToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const Control &control : controls) {
        row->addSpacing(control.gap);
        auto *button = new ContentEditButton(control.icon ? editorIcon(*control.icon, ink) : QIcon(), control.text,
                                             control.onPressed);
        button->setObjectName(QLatin1String(control.objectName));
        row->addWidget(button);
    }
    row->addStretch(1);
    return bar;
}

QWidget *TextFieldWithMathJaxPreview::buildFaceRow(QPlainTextEdit *field, TexViewer *preview)
{
    auto *row = new QWidget;
    row->setFixedHeight(rowHeight);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field->setFixedWidth(fieldWidth);
    layout->addWidget(field);
    // The preview grows with its content; a tall card scrolls inside the row.
    auto *scroller = new QScrollArea;
    scroller->setFixedWidth(previewWidth);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(preview);
    layout->addWidget(scroller);
    layout->addStretch(1);
    return row;
}

bool TextFieldWithMathJaxPreview::eventFilter(QObject *watched, QEvent *event)
{
    // Losing the focus changes nothing: the toolbar acts on the field focused last.
    if (event->type() == QEvent::FocusIn && (watched == frontController_ || watched == backController_))
        activeController_ = static_cast<QPlainTextEdit *>(watched);
    return QWidget::eventFilter(watched, event);
}

void TextFieldWithMathJaxPreview::edit(const Edit &operation)
{
    applyEdit(operation);
    returnKeyboard();
}

void TextFieldWithMathJaxPreview::applyEdit(const Edit &operation)
{
    const std::optional<FieldEdit> result = operation(readField(activeController_));
    if (result)
        writeField(activeController_, *result);  // the text change updates the session and the preview
}

// After a button or the file dialog the keys go on into the field being edited, at the
// caret and selection the edit left. A closed dialog leaves no window active without a
// window manager, and some managers do not give the activation back either.
void TextFieldWithMathJaxPreview::returnKeyboard()
{
    if (!isVisible())
        return;
    if (!window()->isActiveWindow())
        window()->activateWindow();
    activeController_->setFocus(Qt::OtherFocusReason);
}

void TextFieldWithMathJaxPreview::fieldChanged(QPlainTextEdit *field)
{
    const QString text = field->toPlainText();
    if (field == frontController_) {
        sessionData_.editFront = text;
        frontPreview_->setContent(text);
    } else {
        sessionData_.editBack = text;
        backPreview_->setContent(text);
    }
}

void TextFieldWithMathJaxPreview::pickMedia(Media media)
{
    auto *dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("mediaDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (media == Media::Pictures) {
        dialog->setWindowTitle(QStringLiteral("Pick pictures"));
        dialog->setNameFilter(QStringLiteral("Pictures (*.jpg *.jpeg *.png)"));
    } else {
        dialog->setWindowTitle(QStringLiteral("Pick sounds"));
        dialog->setNameFilter(QStringLiteral("Sounds (*.mp3 *.wav *.ogg *.aac *.webm)"));
    }
    connect(dialog, &QFileDialog::filesSelected, this, [this, media](const QStringList &files) { insertPicked(media, files); });
    // Picked or cancelled, the dialog ends with finished, after the picks are in.
    connect(dialog, &QDialog::finished, this, &TextFieldWithMathJaxPreview::returnKeyboard);
    dialog->open();  // the editor stays responsive; the picks land at the selection of that moment
}

void TextFieldWithMathJaxPreview::insertPicked(Media media, const QStringList &files)
{
    sessionData_.pendingFiles += files;
    QStringList keys;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString key = newAssetKey();
        keys += key;
        if (media == Media::Pictures)
            applyEdit([&](const FieldEdit &field) { return applyTag(field, QStringLiteral("img"), assetSource(key)); });
        else
            applyEdit([&](const FieldEdit &field) {
                return applyTag(field, QStringLiteral("audio"), assetSource(key) + QStringLiteral(" autoplay muted"));
            });
    }
    sessionData_.pendingKeys += keys;
}
