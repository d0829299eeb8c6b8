#include "gui/cards_display.h"

#include "core/scheduling/answer_preview.h"
#include "core/settings/global_settings.h"
#include "gui/card_button.h"
#include "gui/content_services.h"
#include "gui/fresh_control_guard.h"
#include "gui/panel_controls.h"
#include "gui/session/review.h"
#include "gui/session/session_data.h"
#include "gui/tex_viewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QShortcut>

#include <optional>

namespace {

constexpr QRgb controlColour = 0xFF84BA8A;
constexpr int gap = 16;

QStringList gradeLabels(int buttons)
{
    switch (buttons) {
    case 4:
        return {QStringLiteral("Missed"), QStringLiteral("Hard"), QStringLiteral("Ok"), QStringLiteral("Easy")};
    case 3:
        return {QStringLiteral("Missed"), QStringLiteral("Hard"), QStringLiteral("Got it")};
    default:
        return {QStringLiteral("Missed"), QStringLiteral("Got it")};
    }
}

}  // namespace

// The inside of the study panel. It lives as long as the main screen: its viewers keep
// their pages loaded from one face to the next and from one study to the next, and only
// their faces change.
class StudyColumn : public QWidget {
public:
    StudyColumn(SessionData &sesD, const GlobalSettings &globals, ContentServices &content, std::function<void()> flip,
                std::function<void(int)> grade)
        : sesD_(sesD), globals_(globals), content_(content), grade_(std::move(grade)), faces_(new QWidget),
          frontOnBack_(newViewer(QStringLiteral("frontOnBackViewer"))), face_(newViewer(QStringLiteral("faceViewer"))),
          controls_(new QVBoxLayout(this))
    {
        // The faces share the room between the frame and the controls; what does not fit
        // scrolls within its face, so nothing pushes the controls away.
        faces_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        auto *faces = new QVBoxLayout(faces_);
        faces->setContentsMargins(0, 0, 0, 0);
        faces->addWidget(frontOnBack_);
        faces->addWidget(face_);
        faces->addStretch(1);
        frontOnBack_->hide();
        faces_->installEventFilter(this);
        frontOnBack_->installEventFilter(this);

        auto *flipIcon = new QLabel(QStringLiteral("↶"));
        QFont font = flipIcon->font();
        font.setPixelSize(30);
        flipIcon->setFont(font);
        flipButton_ = new CardButton(flipIcon, std::move(flip), QStringLiteral("Flip the card to the other side"),
                                     QColor::fromRgba(controlColour), 120, 90);
        flipButton_->setObjectName(QStringLiteral("flipButton"));
        guard_->watch(flipButton_);

        // Only a face with a sound has it, so the others look as they would without it.
        replayButton_ = new QPushButton(QStringLiteral("Replay sound"));
        replayButton_->setObjectName(QStringLiteral("replaySoundButton"));
        replayButton_->setToolTip(QStringLiteral("Play the sound of the card again (R)"));
        const QString edge = QColor::fromRgba(controlColour).darker(130).name();
        replayButton_->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: black; border: 1px solid %1; border-radius: 8px;"
                           " padding: 4px 12px; margin-bottom: %2px; } QPushButton:pressed { background: %1; }")
                .arg(edge)
                .arg(gap / 2));
        replayButton_->setCursor(Qt::PointingHandCursor);
        replayButton_->setFocusPolicy(Qt::NoFocus);  // the R key stands in for it
        replayButton_->hide();
        connect(replayButton_, &QPushButton::clicked, face_, &TexViewer::replaySound);
        connect(face_, &TexViewer::soundChanged, replayButton_, [this] { replayButton_->setVisible(face_->hasSound()); });
        // It moves with the controls under it when they change.
        guard_->watch(replayButton_);

        position_ = new QLabel;
        position_->setObjectName(QStringLiteral("studyPosition"));
        controls_->setContentsMargins(0, 0, 0, 0);
        controls_->setSpacing(0);
        controls_->addWidget(position_, 0, Qt::AlignHCenter);
        controls_->addWidget(faces_, 1);
        controls_->addWidget(replayButton_, 0, Qt::AlignHCenter);
        controls_->addWidget(flipButton_, 0, Qt::AlignHCenter);
        controls_->addSpacing(gap);
    }

    // A new study: its viewers play a sound by themselves again, as new viewers would.
    void startSession()
    {
        face_->forgetPlayback();
        faceText_.reset();
        frontText_.reset();
        shownFront_.reset();
    }

    QAbstractButton *flipButton() const { return flipButton_; }
    QAbstractButton *replayButton() const { return replayButton_; }
    const QList<QPushButton *> &gradeButtons() const { return gradeButtons_; }

    void refresh()
    {
        // Rebuilds for other reasons (settings) must not reload a face.
        if (faceText_ != sesD_.shownText) {
            face_->setContent(sesD_.shownText);
            faceText_ = sesD_.shownText;
        }
        if (sesD_.front)
            showFrontAbove(false);
        else if (!sesD_.frontOnBackText.isEmpty())
            showFrontAbove(true);
        else
            frontOnBack_->hide();
        if (gradeButtons_.size() != globals_.difficultyButtons)
            buildGradeRow();
        position_->setText(QStringLiteral("%1 of %2").arg(sesD_.cardIndex + 1).arg(sesD_.studyCards.size()));
        if (!sesD_.front)
            showWaits();
        if (shownFront_ != sesD_.front)
            guard_->controlsChanged();
        shownFront_ = sesD_.front;
        flipButton_->setVisible(sesD_.front);
        gradeRow_->setVisible(!sesD_.front);
        prepareNextFaces();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide)
            shareRoom();
        return QWidget::eventFilter(watched, event);
    }

private:
    TexViewer *newViewer(const QString &name)
    {
        auto *viewer = new TexViewer(sesD_, content_);
        viewer->setObjectName(name);
        return viewer;
    }

    // While a front is on show, the viewer above the back gets that front ready, hidden:
    // shown with the back, it is on screen at once, and its sound plays then, as that of a
    // viewer of its own.
    void showFrontAbove(bool withBack)
    {
        const QString front = withBack ? sesD_.frontOnBackText : sesD_.shownText;
        if (frontText_ != front) {
            frontOnBack_->forgetPlayback();
            frontOnBack_->setContent(front);
            frontText_ = front;
        }
        frontOnBack_->setVisible(withBack);
    }

    // Under spaced scheduling each grade button tells when the card would come again.
    void showWaits()
    {
        const bool spaced = sesD_.spacedSession && sesD_.cardIndex < sesD_.sourceCards.size();
        const QList<qint64> waits = spaced ? AnswerPreview::intervals(*sesD_.sourceCards[sesD_.cardIndex],
                                                                      int(gradeWaits_.size()),
                                                                      sesD_.treeManager.clock().nowMilliseconds(),
                                                                      sesD_.treeManager.fsrsParameters())
                                           : QList<qint64>();
        for (qsizetype k = 0; k < gradeWaits_.size(); ++k) {
            gradeWaits_[k]->setVisible(spaced);
            if (spaced)
                gradeWaits_[k]->setText(AnswerPreview::waitText(waits[k]));
        }
    }

    // The faces a press can bring next are typeset meanwhile.
    void prepareNextFaces()
    {
        const qsizetype next = sesD_.front ? sesD_.cardIndex : sesD_.cardIndex + 1;
        if (next < 0 || next >= sesD_.studyCards.size())
            return;
        const QNCard &card = sesD_.studyCards[next];
        face_->prepare(QString::fromUtf8(sesD_.front ? card.back : card.front));
    }

    // The front above its back takes at most two fifths of the room, so the back shows under it.
    void shareRoom()
    {
        const int room = faces_->height();
        const int spacing = faces_->layout()->spacing();
        frontOnBack_->setHeightLimit(qMax(1, room * 2 / 5));
        const int above = frontOnBack_->isVisible() ? frontOnBack_->height() + spacing : 0;
        face_->setHeightLimit(qMax(1, room - above));
    }

    void buildGradeRow()
    {
        if (gradeRow_) {
            controls_->removeWidget(gradeRow_);
            discardWidget(gradeRow_);
        }
        gradeRow_ = new QWidget;
        gradeRow_->setObjectName(QStringLiteral("gradeRow"));
        auto *row = new QHBoxLayout(gradeRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(gap);
        row->addStretch(1);
        gradeButtons_.clear();
        gradeWaits_.clear();
        const QString style = filledButtonStyle(QColor::fromRgba(controlColour).name())
            + QStringLiteral("QPushButton { color: black; } QPushButton:pressed { background: %1; }")
                  .arg(QColor::fromRgba(controlColour).darker(115).name());
        const QStringList labels = gradeLabels(globals_.difficultyButtons);
        for (int k = 0; k < labels.size(); ++k) {
            auto *button = new QPushButton(labels[k]);
            button->setObjectName(QStringLiteral("gradeButton%1").arg(k));
            button->setStyleSheet(style);
            button->setCursor(Qt::PointingHandCursor);
            button->setFocusPolicy(Qt::NoFocus);  // the number keys stand in for them
            connect(button, &QPushButton::clicked, this, [this, k] { grade_(k); });
            guard_->watch(button);
            auto *wait = new QLabel;
            wait->setObjectName(QStringLiteral("gradeWait%1").arg(k));
            auto *cell = new QVBoxLayout;
            cell->setSpacing(2);
            cell->addWidget(button);
            cell->addWidget(wait, 0, Qt::AlignHCenter);
            row->addLayout(cell);
            gradeButtons_.append(button);
            gradeWaits_.append(wait);
        }
        row->addStretch(1);
        controls_->insertWidget(controls_->indexOf(flipButton_) + 1, gradeRow_);
    }

    SessionData &sesD_;
    const GlobalSettings &globals_;
    ContentServices &content_;
    std::function<void(int)> grade_;
    QWidget *faces_;
    TexViewer *frontOnBack_;
    TexViewer *face_;
    std::optional<QString> faceText_;
    std::optional<QString> frontText_;  // in the viewer above the back
    std::optional<bool> shownFront_;   // whose controls are on show
    FreshControlGuard *guard_ = new FreshControlGuard(this);
    QVBoxLayout *controls_;
    CardButton *flipButton_;
    QPushButton *replayButton_;
    QWidget *gradeRow_ = nullptr;
    QList<QPushButton *> gradeButtons_;
    QList<QLabel *> gradeWaits_;  // under each grade button
    QLabel *position_;            // "3 of 20"
};

CardsDisplay::CardsDisplay(SessionData &sesD, const GlobalSettings &globals, ContentServices &content,
                           std::function<void()> refreshParent, QWidget *parent)
    : CardPanel(
          [this, &sesD, &globals, &content] {
              return new StudyColumn(sesD, globals, content, [this] { flip(); }, [this](int k) { grade(k); });
          },
          Child::Kept, parent),
      sesD_(sesD), globals_(globals), refreshParent_(std::move(refreshParent))
{
    setObjectName(QStringLiteral("studyPanel"));
    // Keys press the controls on show: Space the flip, 1 to 4 the grades from the left, R the
    // replay of the sound.
    // They belong to the study as long as it runs, so a Space on a back never reaches
    // whatever button last had the focus.
    connect(new QShortcut(Qt::Key_Space, this), &QShortcut::activated, this, [this] {
        if (StudyColumn *shown = keyTarget(); shown && sesD_.front)
            shown->flipButton()->click();
    });
    for (int k = 0; k < 4; ++k) {
        connect(new QShortcut(Qt::Key_1 + k, this), &QShortcut::activated, this, [this, k] {
            if (StudyColumn *shown = keyTarget(); shown && !sesD_.front && k < shown->gradeButtons().size())
                shown->gradeButtons()[k]->click();
        });
    }
    // R plays the sound of the face on show again.
    connect(new QShortcut(Qt::Key_R, this), &QShortcut::activated, this, [this] {
        if (StudyColumn *shown = keyTarget(); shown && shown->replayButton()->isVisibleTo(shown))
            shown->replayButton()->click();
    });
    // Escape leaves the study early, as "Go back" would after the cards graded so far.
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, this, [this] {
        if (passToOpenPanel(sesD_, Qt::Key_Escape))
            return;
        endStudySession(sesD_);
        refreshParent_();
    });
}

bool passToOpenPanel(SessionData &sesD, Qt::Key key)
{
    QObject *panel = sesD.openPanel.data();
    if (!panel)
        return false;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &press);
    return true;
}

StudyColumn *CardsDisplay::column() const { return static_cast<StudyColumn *>(child()); }

StudyColumn *CardsDisplay::keyTarget() const
{
    // An open panel lies over the study and takes the keyboard.
    return sesD_.openPanel ? nullptr : column();
}

void CardsDisplay::refresh()
{
    setVisible(sesD_.studying);
    if (!sesD_.studying) {
        studying_ = false;
        return;
    }
    StudyColumn *shown = column();
    if (!studying_)
        shown->startSession();
    studying_ = true;
    shown->refresh();
}

void CardsDisplay::prepare() { buildChildAhead(); }

void CardsDisplay::flip()
{
    sesD_.front = !sesD_.front;
    updateCard(sesD_, globals_, false);
    refreshParent_();
}

void CardsDisplay::grade(int position)
{
    gradeCard(sesD_, globals_, position);
    refreshParent_();
}
