#include "gui/face_field.h"

#include "content/tag_edits.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace {

// Set on a block that continues the line of the block before it.
constexpr int joinedProperty = QTextFormat::UserProperty + 1;

bool isJoined(const QTextBlock &block) { return block.blockFormat().boolProperty(joinedProperty); }

QTextBlockFormat joinedFormat()
{
    QTextBlockFormat format;
    format.setProperty(joinedProperty, true);
    return format;
}

// What the document would take as the end of a block if it were inserted as text.
bool endsLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}

// Short lines share a block, each ended by a line separator (tens of thousands of blocks
// take the document a good part of a second to make); in the face that is a line end.
QString lineEndsOfFace(QString text)
{
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

// Where a piece of a long line that starts at from ends: after the last blank or tag end in
// its last quarter, so that the join looks like a wrap; else at the limit, between characters.
qsizetype pieceEnd(QStringView line, qsizetype from)
{
    const qsizetype limit = from + FaceField::longestBlock;
    if (limit >= line.size())
        return line.size();
    for (qsizetype end = limit; end > limit - FaceField::longestBlock / 4; --end) {
        if (line[end - 1] == u' ' || line[end - 1] == u'>')
            return end;
    }
    return line[limit - 1].isHighSurrogate() ? limit - 1 : limit;
}

// Inserts face text at the cursor: its line ends as blocks of their own, its long lines as
// joined blocks. A new block never continues the line of the block it splits.
void insertFace(QTextCursor &cursor, QStringView text)
{
    // Short lines go in together, in blocks of about the longest length; the document gives
    // the blocks it makes the format of the cursor's block, so never from a join.
    QString batch;
    qsizetype blockLength = cursor.block().length();
    const auto flush = [&] {
        cursor.insertText(batch);
        batch.clear();
        blockLength = cursor.block().length();
    };
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < text.size() && !endsLine(text[end]))
            ++end;
        const QStringView line = text.sliced(start, end - start);
        const bool last = end == text.size();
        if (line.size() <= FaceField::longestBlock && (!batch.isEmpty() || !isJoined(cursor.block()))) {
            batch += line;
            blockLength += line.size() + 1;
            if (!last && blockLength < FaceField::longestBlock) {
                batch += QChar::LineSeparator;
            } else if (!last) {
                batch += u'\n';
                blockLength = 0;
            }
        } else {
            if (!batch.isEmpty())
                flush();
            for (qsizetype from = 0; from < line.size();) {
                const qsizetype to = pieceEnd(line, from);
                if (from > 0)
                    cursor.insertBlock(joinedFormat());
                cursor.insertText(line.sliced(from, to - from).toString());
                from = to;
            }
            if (!last)
                cursor.insertBlock(QTextBlockFormat());
        }
        if (last) {
            if (!batch.isEmpty())
                flush();
            return;
        }
        start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
}

// A long face goes in by pieces of this many bytes, as many as fit in a turn of the event
// loop well within a frame.
constexpr qsizetype fillPiece = 8 * FaceField::longestBlock;
constexpr qint64 fillTurnNs = 4'000'000;

// Where the piece of a fill that starts at from ends: between two characters, and never
// inside a "\r\n" (the two halves would be two line ends).
qsizetype fillPieceEnd(QByteArrayView face, qsizetype from)
{
    qsizetype end = qMin(from + fillPiece, face.size());
    // A character has at most three bytes after its first; more are not one character.
    for (int back = 0; back < 3 && end < face.size() && (uchar(face[end]) & 0xc0) == 0x80; ++back)
        --end;
    if (end < face.size() && end > from + 1 && face[end - 1] == '\r')
        --end;
    return end;
}

// The face as the field holds it: every line end, "\r\n" being one, and every line
// separator is a "\n".
QString asHeld(const QString &face)
{
    if (FaceField::holdsAsGiven(face))
        return face;
    QString held;
    held.reserve(face.size());
    for (qsizetype i = 0; i < face.size(); ++i) {
        const QChar c = face[i];
        if (c == u'\r' && i + 1 < face.size() && face[i + 1] == u'\n')
            continue;
        held += endsLine(c) || c == QChar::LineSeparator ? QChar(u'\n') : c;
    }
    return held;
}

}  // namespace

FaceField::FaceField(const QByteArray &face, QWidget *parent) : QPlainTextEdit(parent)
{
    document()->setUndoRedoEnabled(false);  // the face as it came is where undoing stops
    if (face.size() <= filledAtOnce) {
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        insertFace(cursor, QString::fromUtf8(face));
        cursor.endEditBlock();
        document()->setUndoRedoEnabled(true);
        countJoins();
    } else {
        filling_ = true;
        bytes_ = face;
        given_.reserve(face.size());  // its pages are touched piece by piece
        fillCursor_ = QTextCursor(document());
        setReadOnly(true);
        fillingNote_ = new QLabel(QStringLiteral("Loading…"), this);
        fillingNote_->setObjectName(QStringLiteral("fillingNote"));
        fillingNote_->setAutoFillBackground(true);
        fillingNote_->setContentsMargins(4, 1, 4, 1);
        fillingNote_->adjustSize();
        placeFillingNote();
        fillTurn_ = new QTimer(this);  // goes with the field: nothing fills a field torn down
        connect(fillTurn_, &QTimer::timeout, this, &FaceField::fillSome);
        fillSome();  // the top of the face shows at once
        if (filling_)
            fillTurn_->start(0);
    }
    moveCursor(QTextCursor::Start);
    // Typing within a block never adds or removes a join; only a change of blocks can.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
        if (filling_)
            return;  // the fill counts the joins it makes
        if (document()->blockCount() != countedBlocks_ || document()->findBlock(position) != document()->findBlock(position + added))
            countJoins();
        Q_EMIT faceChanged(position, removed, added);
    });
}

void FaceField::fillSome()
{
    QElapsedTimer turn;
    turn.start();
    // One change of the document a turn: the view lays out its last lines once, not per piece.
    fillCursor_.beginEditBlock();
    do {
        const qsizetype end = fillPieceEnd(bytes_, filledUpTo_);
        const QString piece = QString::fromUtf8(QByteArrayView(bytes_).sliced(filledUpTo_, end - filledUpTo_));
        given_ += piece;
        const QTextBlock before = fillCursor_.block();
        insertFace(fillCursor_, piece);
        for (QTextBlock block = before.next(); block.isValid(); block = block.next())
            joins_ += isJoined(block) ? 1 : 0;
        filledUpTo_ = end;
    } while (filledUpTo_ < bytes_.size() && turn.nsecsElapsed() < fillTurnNs);
    fillCursor_.endEditBlock();
    if (filledUpTo_ < bytes_.size())
        return;

    filling_ = false;
    bytes_ = QByteArray();
    fillCursor_ = QTextCursor();
    fillTurn_->stop();
    delete fillingNote_;
    fillingNote_ = nullptr;
    countedBlocks_ = document()->blockCount();
    document()->setUndoRedoEnabled(true);
    setReadOnly(false);
    Q_EMIT filled();
    given_ = QString();  // whoever took the face keeps the only copy, and edits it in place
}

QString FaceField::givenFace() const
{
    if (filling_)
        return given_ + QString::fromUtf8(QByteArrayView(bytes_).sliced(filledUpTo_));
    return given_.isNull() ? face() : given_;  // given_ is only kept while filled() is told
}

void FaceField::placeFillingNote()
{
    if (!fillingNote_)
        return;
    // Bottom left: a scroll bar coming or going does not move that corner.
    const QRect area = viewport()->geometry();
    fillingNote_->move(area.left(), area.bottom() + 1 - fillingNote_->height());
    fillingNote_->raise();
}

void FaceField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    placeFillingNote();
}

void FaceField::countJoins()
{
    joins_ = 0;
    for (QTextBlock block = document()->begin().next(); block.isValid(); block = block.next())
        joins_ += isJoined(block) ? 1 : 0;
    countedBlocks_ = document()->blockCount();
}

bool FaceField::holdsAsGiven(QStringView face)
{
    return std::none_of(face.begin(), face.end(), [](QChar c) { return c != u'\n' && (endsLine(c) || c == QChar::LineSeparator); });
}

QString FaceField::face() const
{
    if (filling_)
        return asHeld(givenFace());
    QString text;
    text.reserve(document()->characterCount());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin() && !isJoined(block))
            text += u'\n';
        text += block.text();
    }
    return lineEndsOfFace(std::move(text));
}

void FaceField::applyChange(QString &face, int position, int, int added) const
{
    if (filling_) {
        face = this->face();
        return;
    }
    const QTextDocument *doc = document();
    const int end = qMin(position + added, doc->characterCount() - 1);
    QString inserted;
    for (QTextBlock block = doc->findBlock(position); block.isValid() && block.position() <= end; block = block.next()) {
        const int from = qMax(position, block.position());
        const int separator = block.position() + block.length() - 1;
        if (const int to = qMin(end, separator); to > from)
            inserted += QStringView(block.text()).sliced(from - block.position(), to - from);
        if (separator < end && !isJoined(block.next()))
            inserted += u'\n';
    }
    // What went is what the face lost in length besides what came.
    const qsizetype length = doc->characterCount() - 1 - joins_;
    const qsizetype at = facePosition(position);
    const qsizetype gone = face.size() - length + inserted.size();
    if (at < 0 || gone < 0 || at + gone > face.size())
        face = this->face();  // not a change of this document's last state: read it whole
    else
        face.replace(at, gone, lineEndsOfFace(std::move(inserted)));
}

FieldEdit FaceField::edit() const
{
    if (filling_)
        return {face(), -1, -1};
    const QTextCursor cursor = textCursor();
    return {face(), facePosition(cursor.anchor()), facePosition(cursor.position())};
}

qsizetype FaceField::facePosition(int documentPosition) const
{
    if (joins_ == 0)
        return documentPosition;
    qsizetype joins = 0;
    for (QTextBlock block = document()->begin().next(); block.isValid() && block.position() <= documentPosition;
         block = block.next()) {
        if (isJoined(block))
            ++joins;
    }
    return documentPosition - joins;
}

// A position at a join is the end of the block before it.
int FaceField::documentPosition(qsizetype facePosition) const
{
    facePosition = qBound(qsizetype(0), facePosition, qsizetype(document()->characterCount() - 1));
    if (joins_ == 0)
        return int(facePosition);
    qsizetype joins = 0;
    for (QTextBlock block = document()->begin().next(); block.isValid(); block = block.next()) {
        if (!isJoined(block))
            continue;
        if (block.position() - 1 - joins >= facePosition)
            break;
        ++joins;
    }
    return int(facePosition + joins);
}

void FaceField::setEdit(const FieldEdit &edit)
{
    if (filling_)
        return;
    // Only what changed is replaced: the rest of a long face keeps its layout.
    const QString old = face();
    const QString &now = edit.text;
    const qsizetype shorter = qMin(old.size(), now.size());
    qsizetype prefix = 0;
    while (prefix < shorter && old[prefix] == now[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
        ++suffix;

    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(documentPosition(prefix));
    cursor.setPosition(documentPosition(old.size() - suffix), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertFace(cursor, QStringView(now).sliced(prefix, now.size() - suffix - prefix));
    cursor.endEditBlock();

    QTextCursor selection(document());
    selection.setPosition(documentPosition(edit.base));
    selection.setPosition(documentPosition(edit.extent), QTextCursor::KeepAnchor);
    setTextCursor(selection);
}

void FaceField::keyPressEvent(QKeyEvent *event)
{
    const bool lineEnd = event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator);
    if (filling_) {
        // Refused like every key that edits, but kept from the panel, where it would confirm.
        if (lineEnd)
            event->accept();
        else
            QPlainTextEdit::keyPressEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    if (lineEnd) {
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        cursor.insertBlock(QTextBlockFormat());  // a line end of the face, never a join
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    // A join holds no character: the keys that delete one reach across it.
    if (!cursor.hasSelection() && event->key() == Qt::Key_Backspace) {
        while (cursor.atBlockStart() && isJoined(cursor.block()))
            cursor.movePosition(QTextCursor::PreviousCharacter);
        setTextCursor(cursor);
    } else if (!cursor.hasSelection() && event->key() == Qt::Key_Delete) {
        while (cursor.atBlockEnd() && cursor.block().next().isValid() && isJoined(cursor.block().next()))
            cursor.movePosition(QTextCursor::NextCharacter);
        setTextCursor(cursor);
    }
    QPlainTextEdit::keyPressEvent(event);
}

QMimeData *FaceField::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype from = facePosition(cursor.selectionStart());
    const qsizetype to = facePosition(cursor.selectionEnd());
    auto *data = new QMimeData;
    data->setText(face().mid(from, to - from));
    return data;
}

void FaceField::insertFromMimeData(const QMimeData *source)
{
    if (filling_ || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    insertFace(cursor, source->text());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}
