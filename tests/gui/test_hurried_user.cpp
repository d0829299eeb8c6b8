#include "gui/editing_panel.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/session/app_state.h"
#include "gui/tex_viewer.h"
#include "support/quennel_gui_test.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>

// What a hurried user does, as fast as events allow: panels closed and faces changed while
// their previews are still being made. Run under the sanitizers, any touch of a viewer after
// it went is a failure.
class TestHurriedUser : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    ContentServices content_;
    std::unique_ptr<SharingServices> sharing_;
    std::unique_ptr<MyApp> window_;
    QString picture_;

    SessionData &sesD() { return state_->sesD; }
    DeckPtr deck() { return sesD().treeManager.tree->list->at(0).deckPtr(); }

    void press(QWidget *within, const char *name)
    {
        auto *button = within->findChild<QAbstractButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Types a formula into the front and the back, picks a picture and presses the button
    // at once, while both previews are still being made.
    void writeAndLeave(const char *button, int round)
    {
        auto *panel = qobject_cast<EditingPanel *>(sesD().openPanel.data());
        QVERIFY(panel);
        auto *front = panel->findChild<QPlainTextEdit *>(QStringLiteral("frontField"));
        auto *back = panel->findChild<QPlainTextEdit *>(QStringLiteral("backField"));
        QTest::keyClicks(front, QStringLiteral("<tex>\\frac{%1}{2}</tex>").arg(round));
        press(panel, "pictureButton");
        QFileDialog *dialog = panel->findChild<QFileDialog *>(QStringLiteral("mediaDialog"));
        QVERIFY(dialog);
        Q_EMIT dialog->filesSelected({picture_});
        dialog->close();
        QTest::keyClicks(back, QStringLiteral("<b>%1</b>").arg(round));
        if (round % 3 == 2)
            QTest::qWait(round % 40);  // now and then the pages are half-way
        if (qstrcmp(button, "escape") == 0)
            QTest::keyClick(panel, Qt::Key_Escape);
        else
            press(panel, button);
        if (qstrcmp(button, "confirmButton") != 0) {  // what was typed goes only when the user says so
            auto *question = panel->findChild<QMessageBox *>(QStringLiteral("discardDialog"));
            QVERIFY(question);
            press(question, "discardButton");
        }
        QVERIFY(!sesD().openPanel);
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        sesD().treeManager.addDeck(Deck(QStringLiteral("Hurry")));
        sesD().selectedId = sesD().viewedId = deck()->uniqueId;
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        picture_ = dir_->filePath(QStringLiteral("p.png"));
        QVERIFY(image.save(picture_));
        sharing_ = localSharing(state_->store);
        window_ = std::make_unique<MyApp>(*state_, content_, sharing_->client());
        window_->resize(1300, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup()
    {
        state_->store.writer().waitForIdle();
        window_.reset();
        state_.reset();
    }

    void addCardConfirmedAtOnce()
    {
        for (int round = 0; round < 200; ++round) {
            sesD().selectedId = deck()->uniqueId;
            window_->home()->commands().addCard();
            writeAndLeave("confirmButton", round);
        }
        QCOMPARE(deck()->list->size(), size_t(200));
    }

    void editCardLeftAtOnce()
    {
        sesD().treeManager.tryAddCard(QNCard("front", "back"), deck()->uniqueId, {}, {});
        const CardPtr card = deck()->list->at(0).cardPtr();
        const char *leave[] = {"confirmButton", "cancelButton", "escape"};
        for (int round = 0; round < 200; ++round) {
            sesD().selectedId = card->uniqueId;
            window_->home()->commands().edit();
            writeAndLeave(leave[round % 3], round);
        }
        QCOMPARE(deck()->list->size(), size_t(1));
        const QString back = QString::fromUtf8(deck()->list->at(0).card()->back);  // an edited card takes its place
        QVERIFY2(back.contains(QStringLiteral("<b>198</b>")) && !back.contains(QStringLiteral("<b>197</b>")), qPrintable(back));
    }

    void studyFlippedAndGradedAtOnce()
    {
        for (int i = 0; i < 150; ++i) {
            sesD().treeManager.tryAddCard(
                QNCard(QStringLiteral("<tex>x^{%1}</tex> front").arg(i).toUtf8(), QStringLiteral("<i>back %1</i>").arg(i).toUtf8()),
                deck()->uniqueId, {}, {});
        }
        window_->home()->studyDeck(deck()->uniqueId);
        QVERIFY(sesD().studying);
        // The study's own buttons, pressed as fast as events allow: keys would need the window
        // to hold the focus, which other windows on the shared test display may take.
        const auto shownButton = [this](const QString &name) -> QAbstractButton * {
            for (QAbstractButton *button : window_->findChildren<QAbstractButton *>(name)) {
                if (button->isVisible())
                    return button;
            }
            return nullptr;
        };
        for (int face = 0; face < 300; ++face) {
            QAbstractButton *next = shownButton(sesD().front ? QStringLiteral("flipButton") : QStringLiteral("gradeButton0"));
            QVERIFY2(next, qPrintable(QStringLiteral("no button at face %1").arg(face)));
            QTest::mouseClick(next, Qt::LeftButton);
            if (face % 50 == 49)
                QTest::qWait(5);
        }
        QVERIFY(!sesD().studying);
        press(window_.get(), "goBackButton");  // while the last faces are still being made
        QVERIFY(sesD().showTree);
        QVERIFY(deck()->list->at(0).cardPtr()->nextStudyTime > 0);
    }
};

QUENNEL_GUI_TEST_MAIN(TestHurriedUser)
#include "test_hurried_user.moc"
