#pragma once

#include "card.h"

#include <QWidget>

#include <functional>
#include <optional>

class ContentServices;
class QPlainTextEdit;
class TexViewer;
struct FieldEdit;
struct SessionData;

// The card editor: a front and a back field, each with a live preview, under a
// toolbar that writes the content markup into the field focused last. It keeps
// sesD.editFront and sesD.editBack equal to the fields and records the picked
// pictures and sounds in sesD.pendingFiles / pendingKeys; the hosting panel stores them.
class TextFieldWithMathJaxPreview : public QWidget {
    Q_OBJECT
public:
    TextFieldWithMathJaxPreview(SessionData &sessionData, const QNCard &card, ContentServices &content,
                                QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Media { Pictures, Sounds };
    using Edit = std::function<std::optional<FieldEdit>(const FieldEdit &)>;

    QWidget *buildToolbar();
    QWidget *buildFaceRow(QPlainTextEdit *field, TexViewer *preview);
    void edit(const Edit &operation);
    void applyEdit(const Edit &operation);
    void returnKeyboard();
    void pickMedia(Media media);
    void insertPicked(Media media, const QStringList &files);
    void fieldChanged(QPlainTextEdit *field);

    SessionData &sessionData_;
    QPlainTextEdit *frontController_;
    QPlainTextEdit *backController_;
    QPlainTextEdit *activeController_;
    TexViewer *frontPreview_;
    TexViewer *backPreview_;
};
