#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>

class QLabel;
class QTimer;
struct FieldEdit;

// The text field of one card face. A face can be one line of megabytes (a shared deck
// may carry one), and a text block that long takes seconds to lay out at every change.
// So a long line is held in blocks of bounded length, each joined to the one before
// without a line end; the face's text and its positions never show these joins.
// Putting megabytes into the document takes a good part of a second, so a long face goes
// in a slice at a time from the event loop; until it is all in, the field refuses edits
// and the face it gives is the whole face it was made with.
class FaceField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int longestBlock = 1000;
    // A face up to this many bytes goes in at once, while the field is made.
    static constexpr qsizetype filledAtOnce = 64 * 1024;

    // The face as a card holds it, in UTF-8.
    explicit FaceField(const QByteArray &face, QWidget *parent = nullptr);
    // Whether the field holds the face exactly as given: every line end but "\n" becomes one,
    // and so does a line separator.
    static bool holdsAsGiven(QStringView face);

    // The face is still going into the field: edits are refused until filled().
    bool filling() const { return filling_; }

    QString face() const;
    // While filling, and while filled() is told: the whole face the field was made with, its
    // line ends as given. Later the face as held.
    QString givenFace() const;
    // The face with the selection, in face positions; no selection while filling.
    FieldEdit edit() const;
    // Changes only the part of the face that differs, as one undo step, and selects as given.
    // Nothing changes while filling.
    void setEdit(const FieldEdit &edit);

    // Brings a copy of the face up to date after a change of the document, given as
    // QTextDocument::contentsChange tells it: a long face is patched, not copied.
    void applyChange(QString &face, int position, int removed, int added) const;

    qsizetype facePosition(int documentPosition) const;
    int documentPosition(qsizetype facePosition) const;

Q_SIGNALS:
    // The whole face is in the field, which takes edits from now on.
    void filled();
    // An edit changed the document, as QTextDocument::contentsChange tells it; the fill
    // does not count as one.
    void faceChanged(int position, int removed, int added);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void countJoins();
    void fillSome();
    void placeFillingNote();

    qsizetype joins_ = 0;  // blocks that continue the line before them
    int countedBlocks_ = 0;

    bool filling_ = false;
    QByteArray bytes_;  // the face being filled in
    qsizetype filledUpTo_ = 0;  // bytes in
    QString given_;  // the bytes in, as text
    QTextCursor fillCursor_;  // at the end of what is in
    QTimer *fillTurn_ = nullptr;
    QLabel *fillingNote_ = nullptr;
};
