#include "gui/card_editor.h"

#include "content/tag_edits.h"
#include "core/rules/asset_placeholders.h"
#include "gui/content_edit_button.h"
#include "gui/content_services.h"
#include "gui/editor_icons.h"
#include "gui/face_field.h"
#include "gui/picked_assets.h"
#include "gui/session/session_data.h"
#include "gui/tex_viewer.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int rowHeight = 150;
constexpr int fieldWidth = 200;
constexpr int previewWidth = 300;
constexpr int withinGroup = 3;
constexpr int betweenGroups = 16;
constexpr int labelWidth = 44;
// Making the page of a long face costs more than a key: it is made once the typing pauses.
constexpr qsizetype longFace = 20000;
constexpr int typingPauseMs = 300;

const QString centredBoxStyle =
    QStringLiteral("style=\"display:flex;justify-content:center;align-items:center;height:600px;\"");

QString alignStyle(const char *side) { return QStringLiteral("style=\"text-align: %1;\"").arg(QLatin1String(side)); }

QString assetSource(const QString &key) { return QStringLiteral("src=\"%1\"").arg(assetPlaceholder(key)); }

FaceField *faceField(const QByteArray &face, const char *objectName)
{
    auto *field = new FaceField(face);
    field->setObjectName(QLatin1String(objectName));
    field->setTabChangesFocus(true);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return field;
}

QString pickingFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

}  // namespace

TextFieldWithMathJaxPreview::TextFieldWithMathJaxPreview(SessionData &sessionData, const QNCard &card,
                                                         ContentServices &content, QWidget *parent)
    : QWidget(parent), sessionData_(sessionData), originalFront_(card.front), originalBack_(card.back)
{
    setObjectName(QStringLiteral("cardEditor"));
    sessionData_.pendingFiles = {};
    sessionData_.pendingKeys = {};
    picks_ = new PickedAssets(sessionData_.treeManager.store(), sessionData_.treeManager.getTopDeckFromId(sessionData_.viewedId),
                              this);
    connect(picks_, &PickedAssets::landed, this, &TextFieldWithMathJaxPreview::showFaces);

    frontController_ = faceField(originalFront_, "frontField");
    backController_ = faceField(originalBack_, "backField");
    // A long face goes into its field bit by bit; sesD gets it, and the preview shows it, once
    // it is all in, or when the panel confirms before that.
    sessionData_.editFront = frontController_->filling() ? QString() : QString::fromUtf8(originalFront_);
    sessionData_.editBack = backController_->filling() ? QString() : QString::fromUtf8(originalBack_);
    frontInStep_ = FaceField::holdsAsGiven(sessionData_.editFront);
    backInStep_ = FaceField::holdsAsGiven(sessionData_.editBack);
    activeController_ = frontController_;
    setFocusProxy(frontController_);
    frontPreview_ = new TexViewer(sessionData_, content);
    frontPreview_->setObjectName(QStringLiteral("frontPreview"));
    backPreview_ = new TexViewer(sessionData_, content);
    backPreview_->setObjectName(QStringLiteral("backPreview"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget *toolbar = buildToolbar();
    column->addWidget(toolbar);
    column->addWidget(buildFaceRow(QStringLiteral("Front"), frontController_, frontPreview_));
    column->addWidget(buildFaceRow(QStringLiteral("Back"), backController_, backPreview_));

    frontPause_ = new QTimer(this);
    backPause_ = new QTimer(this);
    for (QTimer *pause : {frontPause_, backPause_})
        pause->setSingleShot(true);
    connect(frontPause_, &QTimer::timeout, this, [this] { showFace(frontPreview_, sessionData_.editFront); });
    connect(backPause_, &QTimer::timeout, this, [this] { showFace(backPreview_, sessionData_.editBack); });
    // The toolbar waits for the faces to be in.
    const auto filling = [this] { return frontController_->filling() || backController_->filling(); };
    toolbar->setEnabled(!filling());
    for (FaceField *field : {frontController_, backController_}) {
        field->installEventFilter(this);
        connect(field, &FaceField::faceChanged, this,
                [this, field](int position, int removed, int added) { fieldChanged(field, position, removed, added); });
        connect(field, &FaceField::filled, this, [this, field, toolbar, filling] {
            takeGivenFace(field);
            const bool front = field == frontController_;
            (front ? frontPreview_ : backPreview_)->setContent(front ? sessionData_.editFront : sessionData_.editBack);
            toolbar->setEnabled(!filling());
        });
    }
    // The previews share the faces the card came with: copying a long one would hold up the
    // opening, and the first key copies it at most once.
    if (!frontController_->filling())
        frontPreview_->setContent(sessionData_.editFront);
    if (!backController_->filling())
        backPreview_->setContent(sessionData_.editBack);
}

bool TextFieldWithMathJaxPreview::hasChanges() const
{
    // A face still going into its field is the card's own.
    const auto changed = [](const FaceField *field, const QString &face, const QByteArray &original) {
        return !field->filling() && face.toUtf8() != original;
    };
    return !sessionData_.pendingKeys.isEmpty() || changed(frontController_, sessionData_.editFront, originalFront_)
        || changed(backController_, sessionData_.editBack, originalBack_);
}

void TextFieldWithMathJaxPreview::finishOpening()
{
    for (FaceField *field : {frontController_, backController_}) {
        if (field->filling())
            takeGivenFace(field);
    }
}

void TextFieldWithMathJaxPreview::takeGivenFace(FaceField *field)
{
    const bool front = field == frontController_;
    QString &face = front ? sessionData_.editFront : sessionData_.editBack;
    face = field->givenFace();
    (front ? frontInStep_ : backInStep_) = FaceField::holdsAsGiven(face);
}

void TextFieldWithMathJaxPreview::keepPicks() { picks_->keep(); }

void TextFieldWithMathJaxPreview::showFaces()
{
    frontPause_->stop();
    backPause_->stop();
    showFace(frontPreview_, sessionData_.editFront);
    showFace(backPreview_, sessionData_.editBack);
}

// The preview gets a copy of its own: while its page is being made, the next key then
// changes the face in place instead of copying all of it.
void TextFieldWithMathJaxPreview::showFace(TexViewer *preview, const QString &face)
{
    preview->setContent(QString(face.constData(), face.size()));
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

QWidget *TextFieldWithMathJaxPreview::buildFaceRow(const QString &label, FaceField *field, TexViewer *preview)
{
    auto *row = new QWidget;
    row->setFixedHeight(rowHeight);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *name = new QLabel(label);
    name->setObjectName(field->objectName().replace(QLatin1String("Field"), QLatin1String("Label")));
    name->setBuddy(field);
    name->setFixedWidth(labelWidth);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    name->setContentsMargins(0, 4, 0, 0);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    layout->addWidget(name);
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
        activeController_ = static_cast<FaceField *>(watched);
    return QWidget::eventFilter(watched, event);
}

void TextFieldWithMathJaxPreview::edit(const Edit &operation)
{
    applyEdit(operation);
    returnKeyboard();
}

void TextFieldWithMathJaxPreview::applyEdit(const Edit &operation)
{
    const std::optional<FieldEdit> result = operation(activeController_->edit());
    if (result)
        activeController_->setEdit(*result);  // the text change updates the session and the preview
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

void TextFieldWithMathJaxPreview::fieldChanged(FaceField *field, int position, int removed, int added)
{
    const bool front = field == frontController_;
    QString &face = front ? sessionData_.editFront : sessionData_.editBack;
    bool &inStep = front ? frontInStep_ : backInStep_;
    if (inStep)
        field->applyChange(face, position, removed, added);
    else
        face = field->face();
    inStep = true;
    // Keys that come together are shown together.
    (field == frontController_ ? frontPause_ : backPause_)->start(face.size() > longFace ? typingPauseMs : 0);
}

void TextFieldWithMathJaxPreview::pickMedia(Media media)
{
    auto *dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("mediaDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (media == Media::Pictures) {
        dialog->setWindowTitle(QStringLiteral("Pick pictures"));
        dialog->setNameFilter(QStringLiteral("Pictures (*.jpg *.jpeg *.png *.gif *.webp *.svg)"));
        dialog->setDirectory(pickingFolder(QStandardPaths::PicturesLocation));
    } else {
        dialog->setWindowTitle(QStringLiteral("Pick sounds"));
        dialog->setNameFilter(QStringLiteral("Sounds (*.mp3 *.wav *.ogg *.aac *.webm)"));
        dialog->setDirectory(pickingFolder(QStandardPaths::MusicLocation));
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
    for (const QString &file : files) {
        const QString key = newAssetKey();
        keys += key;
        picks_->add(file, key);
        // Each element goes after the one before, and the keys go on after the last.
        if (media == Media::Pictures)
            applyEdit([&](const FieldEdit &field) { return insertElement(field, QStringLiteral("img"), assetSource(key)); });
        else
            applyEdit([&](const FieldEdit &field) {
                return insertElement(field, QStringLiteral("audio"), assetSource(key) + QStringLiteral(" autoplay muted"));
            });
    }
    sessionData_.pendingKeys += keys;
}
