#pragma once

#include "core/records/card.h"

#include <QWidget>

#include <functional>
#include <optional>

class ContentServices;
class FaceField;
class PickedAssets;
class QTimer;
class TexViewer;
struct FieldEdit;
struct SessionData;

// The card editor: a front and a back field, each with a live preview, under a
// toolbar that writes the content markup into the field focused last. It keeps
// sesD.editFront and sesD.editBack equal to the fields and records the picked
// pictures and sounds in sesD.pendingFiles / pendingKeys; the hosting panel stores them.
// A picked file is shown in the preview at once: it is copied into the deck's assets
// folder, and taken away again when the editor closes unless the panel kept the picks.
class TextFieldWithMathJaxPreview : public QWidget {
    Q_OBJECT
public:
    TextFieldWithMathJaxPreview(SessionData &sessionData, const QNCard &card, ContentServices &content,
                                QWidget *parent = nullptr);

    // The faces differ from the card's, or something was picked.
    bool hasChanges() const;
    // sesD holds both faces whole now, also one still going into its field.
    void finishOpening();
    // The hosting panel stored the card with its picks.
    void keepPicks();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Media { Pictures, Sounds };
    using Edit = std::function<std::optional<FieldEdit>(const FieldEdit &)>;

    QWidget *buildToolbar();
    QWidget *buildFaceRow(const QString &label, FaceField *field, TexViewer *preview);
    void edit(const Edit &operation);
    void applyEdit(const Edit &operation);
    void returnKeyboard();
    void pickMedia(Media media);
    void insertPicked(Media media, const QStringList &files);
    void fieldChanged(FaceField *field, int position, int removed, int added);
    void takeGivenFace(FaceField *field);
    void showFaces();
    static void showFace(TexViewer *preview, const QString &face);

    SessionData &sessionData_;
    const QByteArray originalFront_;
    const QByteArray originalBack_;
    FaceField *frontController_;
    FaceField *backController_;
    FaceField *activeController_;
    TexViewer *frontPreview_;
    TexViewer *backPreview_;
    QTimer *frontPause_;
    QTimer *backPause_;
    PickedAssets *picks_;
    // sesD's face is the field's, so a change can be patched into it.
    bool frontInStep_;
    bool backInStep_;
};
