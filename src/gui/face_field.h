#pragma once

#include <QPlainTextEdit>

struct FieldEdit;

// The text field of one card face. A face can be one line of megabytes (a shared deck
// may carry one), and a text block that long takes seconds to lay out at every change.
// So a long line is held in blocks of bounded length, each joined to the one before
// without a line end; the face's text and its positions never show these joins.
class FaceField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int longestBlock = 1000;

    explicit FaceField(const QString &face, QWidget *parent = nullptr);
    // Whether the field holds the face exactly as given: every line end but "\n" becomes one,
    // and so does a line separator.
    static bool holdsAsGiven(QStringView face);

    QString face() const;
    // The face with the selection, in face positions.
    FieldEdit edit() const;
    // Changes only the part of the face that differs, as one undo step, and selects as given.
    void setEdit(const FieldEdit &edit);

    // Brings a copy of the face up to date after a change of the document, given as
    // QTextDocument::contentsChange tells it: a long face is patched, not copied.
    void applyChange(QString &face, int position, int removed, int added) const;

    qsizetype facePosition(int documentPosition) const;
    int documentPosition(qsizetype facePosition) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void countJoins();

    qsizetype joins_ = 0;  // blocks that continue the line before them
    int countedBlocks_ = 0;
};
