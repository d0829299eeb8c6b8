#include "cards_display.h"

#include "card_button.h"
#include "content_services.h"
#include "global_settings.h"
#include "panel_controls.h"
#include "review.h"
#include "session_data.h"
#include "tex_viewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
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

// The inside of the study panel while a study runs.
class StudyColumn : public QWidget {
public:
    StudyColumn(SessionData &sesD, const GlobalSettings &globals, ContentServices &content, std::function<void()> flip,
                std::function<void(int)> grade)
        : sesD_(sesD), globals_(globals), content_(content), grade_(std::move(grade)), scroller_(new QScrollArea),
          faces_(new QVBoxLayout), face_(newViewer(QStringLiteral("faceViewer"))), controls_(new QVBoxLayout(this))
    {
        // Faces scroll when a card is taller than the frame, instead of stretching the window.
        scroller_->setFrameShape(QFrame::NoFrame);
        scroller_->setWidgetResizable(true);
        scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        auto *faces = new QWidget;
        faces->setLayout(faces_);
        faces_->setContentsMargins(0, 0, 0, 0);
        faces_->addWidget(face_);
        faces_->addStretch(1);
        scroller_->setWidget(faces);

        auto *flipIcon = new QLabel(QStringLiteral("↶"));
        QFont font = flipIcon->font();
        font.setPixelSize(30);
        flipIcon->setFont(font);
        flipButton_ = new CardButton(flipIcon, std::move(flip), QStringLiteral("Flip the card to the other side"),
                                     QColor::fromRgba(controlColour), 120, 90);
        flipButton_->setObjectName(QStringLiteral("flipButton"));

        controls_->setContentsMargins(0, 0, 0, 0);
        controls_->setSpacing(0);
        controls_->addWidget(scroller_, 1);
        controls_->addWidget(flipButton_, 0, Qt::AlignHCenter);
        controls_->addSpacing(gap);
    }

    QAbstractButton *flipButton() const { return flipButton_; }
    const QList<QPushButton *> &gradeButtons() const { return gradeButtons_; }

    void refresh()
    {
        // A back shown with its front gets a viewer of its own, so the front's sound plays again.
        if (frontOnBack_ && (sesD_.frontOnBackText.isEmpty() || frontOnBackCard_ != sesD_.cardIndex)) {
            delete frontOnBack_;
            frontOnBack_ = nullptr;
        }
        if (!frontOnBack_ && !sesD_.frontOnBackText.isEmpty()) {
            frontOnBack_ = newViewer(QStringLiteral("frontOnBackViewer"));
            faces_->insertWidget(0, frontOnBack_);
            frontOnBack_->setContent(sesD_.frontOnBackText);
            frontOnBackCard_ = sesD_.cardIndex;
        }
        // Rebuilds for other reasons (settings) must not reload the face.
        if (faceText_ != sesD_.shownText) {
            face_->setContent(sesD_.shownText);
            faceText_ = sesD_.shownText;
            scroller_->verticalScrollBar()->setValue(0);  // a new face is read from its top
        }
        if (gradeButtons_.size() != globals_.difficultyButtons)
            buildGradeRow();
        flipButton_->setVisible(sesD_.front);
        gradeRow_->setVisible(!sesD_.front);
    }

private:
    TexViewer *newViewer(const QString &name)
    {
        auto *viewer = new TexViewer(sesD_, content_);
        viewer->setObjectName(name);
        return viewer;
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
            row->addWidget(button);
            gradeButtons_.append(button);
        }
        row->addStretch(1);
        controls_->insertWidget(controls_->indexOf(flipButton_) + 1, gradeRow_);
    }

    SessionData &sesD_;
    const GlobalSettings &globals_;
    ContentServices &content_;
    std::function<void(int)> grade_;
    QScrollArea *scroller_;
    QVBoxLayout *faces_;
    TexViewer *face_;
    TexViewer *frontOnBack_ = nullptr;
    qsizetype frontOnBackCard_ = -1;
    std::optional<QString> faceText_;
    QVBoxLayout *controls_;
    CardButton *flipButton_;
    QWidget *gradeRow_ = nullptr;
    QList<QPushButton *> gradeButtons_;
};

CardsDisplay::CardsDisplay(SessionData &sesD, const GlobalSettings &globals, ContentServices &content,
                           std::function<void()> refreshParent, QWidget *parent)
    : CardPanel(
          [this, &sesD, &globals, &content] {
              return new StudyColumn(sesD, globals, content, [this] { flip(); }, [this](int k) { grade(k); });
          },
          parent),
      sesD_(sesD), globals_(globals), refreshParent_(std::move(refreshParent))
{
    setObjectName(QStringLiteral("studyPanel"));
    // Keys press the controls on show: Space the flip, 1 to 4 the grades from the left.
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
    if (StudyColumn *shown = column())
        shown->refresh();
}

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
