/*
 * Drives the card editor with mouse clicks, key presses and dialog picks, and checks what arrives
 * in the field, the session, the preview page and the deck on disk. Some tests open the editor
 * alone through openEditor(); others open a whole MyApp window and reach the editing panel through
 * its commands. Both kinds share one AppState on a temporary folder, built anew for each test row,
 * whose session carries the edited text and the picked files with their keys. Store writes have to
 * finish before a test looks at files, and widgets have to go before the state they were built on.
 */
#include "gui/card_editor.h"
#include "gui/content_services.h"
#include "gui/editing_panel.h"
#include "gui/face_field.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/session/app_state.h"
#include "gui/tex_viewer.h"
#include "support/quennel_gui_test.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBlock>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <limits>
#include <optional>

// Qt Test runs the private slots as tests, feeds each the rows of the slot of the same name plus
// _data, and calls init() and cleanup() around every row. The methods above the slots section are
// helpers and are not run by themselves. One object serves the whole run, so a member that init()
// does not set again keeps its value from row to row.
class TestCardEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // The same clock is handed to every AppState built here, also to the one that stands for the
    // program after a restart.
    ManualClock clock_;
    // Members are destroyed in reverse order, so the editor goes first, then the content services,
    // then the state, and last the folder the state stores into. Keep this order when adding
    // members.
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ContentServices> content_;
    std::unique_ptr<TextFieldWithMathJaxPreview> editor_;
    // Neither init() nor cleanup() touches this, so the value from the first huge-face row serves
    // the later rows too.
    std::optional<double> oneLetterOpeningMs_;  // measured once, for every long face to be held against

    // Looks through state_ at each call, so it gives the new session once a test has replaced
    // state_. A reference kept from before such a replacement would dangle.
    SessionData &sesD() { return state_->sesD; }

    // Finds a face field by its object name, frontField or backField. An editor must be open; a
    // name that matches no plain text edit gives null.
    QPlainTextEdit *field(const char *name) { return editor_->findChild<QPlainTextEdit *>(QLatin1String(name)); }

    // Clicks a button found by object name anywhere below the given widget, so the same helper
    // serves the editor, a panel and a message box.
    void press(QWidget *within, const QString &button)
    {
        auto *found = within->findChild<QAbstractButton *>(button);
        // Reports the missing button by name and leaves before the click could use a null pointer.
        QVERIFY2(found, qPrintable(button));
        QTest::mouseClick(found, Qt::LeftButton);
    }

    // Opens the editor alone, without a window around it, on the given card or on an empty one.
    // The new editor is built before the assignment destroys the old one, so a test that needs the
    // old one gone first has to reset editor_ itself.
    void openEditor(const QNCard &card = QNCard())
    {
        editor_ = std::make_unique<TextFieldWithMathJaxPreview>(sesD(), card, *content_);
        editor_->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor_.get()));
        // A widget only has the keyboard focus while its window is the active one, so the focus
        // checks in the tests depend on this.
        QApplication::setActiveWindow(editor_.get());
    }

    // Picks the files in the editor's open file dialog, as the user would.
    static void pickInDialog(QWidget *within, const QStringList &files)
    {
        // Set inside the retried condition below: the lookup is repeated until the dialog exists,
        // and the last result stays here for the steps after it.
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = within->findChild<QFileDialog *>(QStringLiteral("mediaDialog"))));
        QVERIFY(dialog->isVisible());
        // Sending the signal directly skips the dialog's own checks, so the files need not exist;
        // the sound test passes a path that it never writes. Closing the dialog does not send the
        // signal itself.
        Q_EMIT dialog->filesSelected(files);
        dialog->close();
    }

    // Writes a small blue picture into the test's folder and returns its path. The file format
    // follows from the ending of the name, so the name needs one that Qt can write, such as png.
    QString picture(const QString &name)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir_->filePath(name);
        image.save(path);
        return path;
    }

    // The page the viewer shows once its latest content is on screen.
    static QString shownHtml(TexViewer *viewer)
    {
        // The viewer itself may be there long before its web view is shown, so the wait below is
        // on the view and not on the viewer.
        auto *view = viewer->findChild<QWebEngineView *>(QStringLiteral("viewerPage"));
        if (!QTest::qWaitFor([view] { return view->isVisible(); }, 20000))
            return QStringLiteral("(not shown)");
        // Shared, so an answer that comes after the wait has nothing dangling to write to.
        auto html = std::make_shared<std::optional<QString>>();
        // The page answers through a callback later on, so the event loop has to run until the
        // text is there. On a timeout a readable placeholder is returned, which then fails the
        // caller's search and shows up in its message.
        view->page()->toHtml([html](const QString &text) { *html = text; });
        return QTest::qWaitFor([html] { return html->has_value(); }, 5000) ? **html : QStringLiteral("(no page)");
    }

    // The Add Card panel, or the Edit Card panel of a card "old front" / "old back".
    EditingPanel *openCardPanel(MyApp &window, bool adding)
    {
        if (adding) {
            // With the viewed deck itself selected, the new card joins that deck.
            sesD().selectedId = sesD().viewedId;
            window.home()->commands().addCard();
        } else {
            sesD().treeManager.tryAddCard(QNCard("old front", "old back"), sesD().viewedId, {}, {});
            // The card was just added at the end of the deck's list, so back() is the one to edit.
            sesD().selectedId = sesD().treeManager.tree->list->at(0).deckPtr()->list->back().uniqueId();
            window.home()->commands().edit();
        }
        // Gives null when no panel is open or when the open one is of another kind, so callers
        // check the result before using it.
        return qobject_cast<EditingPanel *>(sesD().openPanel.data());
    }

private Q_SLOTS:
    // Runs before every row, so each starts with a fresh folder and a single empty deck, Maths, at
    // index 0. That deck is also the viewed one, and many tests rely on both facts.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        sesD().treeManager.addDeck(Deck(QStringLiteral("Maths")));
        sesD().viewedId = sesD().treeManager.tree->list->at(0).uniqueId();
        content_ = std::make_unique<ContentServices>();
    }

    // Takes things down from the user inwards: the editor was built on the session and the content
    // services, so it has to go before them. The folder stays until the next init() replaces it,
    // when the state that stored into it is already gone.
    void cleanup()
    {
        editor_.reset();
        content_.reset();
        state_.reset();
    }

    // Base is the selection's anchor and extent its moving end, so base 2 with extent 1 is a
    // selection made from right to left. Without a selection the caret must end between the new
    // tags; with one, the new selection must cover the text and both tags, from left to right.
    void toolbarEditsTheSelection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("extent");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedBase");
        QTest::addColumn<int>("expectedExtent");

        const QString box = "<div style=\"display:flex;justify-content:center;align-items:center;height:600px;\">";
        // The opening tag is three characters long, so the caret belongs at 3, between the tags.
        QTest::newRow("bold at an empty caret") << "" << 0 << 0 << QStringList{"boldButton"} << "<b></b>" << 3 << 3;
        // One letter in tags of three and four characters makes eight, so the selection that began
        // at 1 ends at 9.
        QTest::newRow("italic around a selection") << "axb" << 1 << 2 << QStringList{"italicButton"} << "a<i>x</i>b" << 1 << 9;
        QTest::newRow("selected right to left") << "axb" << 2 << 1 << QStringList{"italicButton"} << "a<i>x</i>b" << 1 << 9;
        // The first click leaves all eight characters selected, tags included, so the second wraps
        // them again: 8 + 3 + 4 = 15. The button adds tags and does not toggle them.
        QTest::newRow("bold twice wraps again")
            << "x" << 0 << 1 << QStringList{"boldButton", "boldButton"} << "<b><b>x</b></b>" << 0 << 15;
        // A fraction is inserted as it is instead of wrapping anything: nine characters after
        // position 4 put the caret at 13, behind both pairs of braces and not inside the first.
        QTest::newRow("fraction at the caret") << "abcd" << 4 << 4 << QStringList{"fractionButton"} << "abcd\\frac{}{}" << 13 << 13;
        QTest::newRow("fraction over a selection does nothing")
            << "abcd" << 1 << 3 << QStringList{"fractionButton"} << "abcd" << 1 << 3;
        QTest::newRow("line break at the caret") << "abcd" << 2 << 2 << QStringList{"lineBreakButton"} << "ab<br>cd" << 6 << 6;
        QTest::newRow("line break over a selection does nothing")
            << "abcd" << 0 << 4 << QStringList{"lineBreakButton"} << "abcd" << 0 << 4;
        QTest::newRow("TeX") << "1/2" << 0 << 3 << QStringList{"texButton"} << "<tex>1/2</tex>" << 0 << 14;
        QTest::newRow("superscript") << "x2" << 1 << 2 << QStringList{"superscriptButton"} << "x<sup>2</sup>" << 1 << 13;
        QTest::newRow("subscript") << "" << 0 << 0 << QStringList{"subscriptButton"} << "<sub></sub>" << 5 << 5;
        QTest::newRow("underline") << "u" << 0 << 1 << QStringList{"underlineButton"} << "<u>u</u>" << 0 << 8;
        // The opening tag is long, so its size is computed; the cast is needed because the column
        // is an int and size() is a wider type.
        QTest::newRow("centred box") << "" << 0 << 0 << QStringList{"centredBoxButton"} << box + "</div>" << int(box.size())
                                     << int(box.size());
        QTest::newRow("align left") << "t" << 0 << 1 << QStringList{"alignLeftButton"}
                                    << "<p style=\"text-align: left;\">t</p>" << 0 << 34;
        QTest::newRow("align centre") << "" << 0 << 0 << QStringList{"alignCentreButton"}
                                      << "<p style=\"text-align: center;\"></p>" << 31 << 31;
        QTest::newRow("align right") << "" << 0 << 0 << QStringList{"alignRightButton"}
                                     << "<p style=\"text-align: right;\"></p>" << 30 << 30;
        // A line end inside the selection counts as one character: three selected characters and
        // seven of tags make ten.
        QTest::newRow("across lines") << "a\nb" << 0 << 3 << QStringList{"boldButton"} << "<b>a\nb</b>" << 0 << 10;
    }

    // Puts the row's text on the front, sets the selection, presses the buttons one after another
    // without touching the selection in between, and then compares text, selection and session.
    void toolbarEditsTheSelection()
    {
        QFETCH(QString, text);
        QFETCH(int, base);
        QFETCH(int, extent);
        QFETCH(QStringList, buttons);
        QFETCH(QString, expected);
        QFETCH(int, expectedBase);
        QFETCH(int, expectedExtent);

        openEditor(QNCard(text.toUtf8()));
        QPlainTextEdit *front = field("frontField");
        QTextCursor cursor = front->textCursor();
        cursor.setPosition(base);
        // The first call places both ends of the selection, and KeepAnchor then moves only the
        // position. With extent equal to base this leaves a bare caret.
        cursor.setPosition(extent, QTextCursor::KeepAnchor);
        front->setTextCursor(cursor);
        for (const QString &button : buttons)
            press(editor_.get(), button);

        QCOMPARE(front->toPlainText(), expected);
        // Anchor and position are compared one by one, because selectionStart() and selectionEnd()
        // would hide the direction of the selection.
        QCOMPARE(front->textCursor().anchor(), expectedBase);
        QCOMPARE(front->textCursor().position(), expectedExtent);
        // Toolbar edits must reach the session as typed ones do, not only the visible field.
        QCOMPARE(sesD().editFront, expected);
    }

    // Each face needs a visible label with its own name, and the label's buddy must be the
    // matching field, which ties the two together for keyboard and accessibility use.
    void facesAreLabelled()
    {
        openEditor(QNCard("front", "back"));
        for (const char *face : {"front", "back"}) {
            auto *label = editor_->findChild<QLabel *>(QStringLiteral("%1Label").arg(QLatin1String(face)));
            QVERIFY2(label && label->isVisible(), face);
            QCOMPARE(label->buddy(), field(qPrintable(QStringLiteral("%1Field").arg(QLatin1String(face)))));
            QCOMPARE(label->text().toLower(), QLatin1String(face));
        }
    }

    void toolbarActsOnTheFieldFocusedLast()
    {
        openEditor(QNCard("front", "back"));
        // Opening the editor must already copy both faces into the session, before any key is
        // pressed.
        QCOMPARE(sesD().editFront, QStringLiteral("front"));
        QCOMPARE(sesD().editBack, QStringLiteral("back"));
        QPlainTextEdit *back = field("backField");
        back->setFocus();
        QTRY_VERIFY(back->hasFocus());
        back->moveCursor(QTextCursor::End);
        field("frontField")->clearFocus();  // losing the focus keeps the back field active
        press(editor_.get(), "underlineButton");
        QCOMPARE(sesD().editBack, QStringLiteral("back<u></u>"));
        QCOMPARE(sesD().editFront, QStringLiteral("front"));

        // The caret stands between the new tags, at position 7 of the text, so the typed sign
        // lands inside them.
        QTest::keyClicks(back, "!");
        QCOMPARE(sesD().editBack, QStringLiteral("back<u>!</u>"));
    }

    // After every toolbar button and every file dialog the keys go where the user left
    // them: a step is a button's name, or "pick" / "cancel" for the open file dialog.
    void keyboardStaysInTheField_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("extent");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");  // KEY stands for the first picked file's key

        QTest::newRow("bold") << "frontField" << 1 << 1 << QStringList{"boldButton"} << "a<b>YY</b>b";
        // The italic tags and the letter stay selected after the click, so the two typed letters
        // replace them all and only the b is left.
        QTest::newRow("italic keeps the selection") << "frontField" << 0 << 1 << QStringList{"italicButton"} << "YYb";
        QTest::newRow("fraction") << "backField" << 2 << 2 << QStringList{"fractionButton"} << "ab\\frac{}{}YY";
        QTest::newRow("line break") << "backField" << 1 << 1 << QStringList{"lineBreakButton"} << "a<br>YYb";
        QTest::newRow("align right") << "frontField" << 2 << 2 << QStringList{"alignRightButton"}
                                     << "ab<p style=\"text-align: right;\">YY</p>";
        QTest::newRow("bold after a click on the preview")
            << "backField" << 0 << 0 << QStringList{"backPreview", "boldButton"} << "<b>YY</b>ab";
        QTest::newRow("picture picked") << "frontField" << 1 << 1 << QStringList{"pictureButton", "pick"}
                                        << "a<img src=\"!!!!!KEY!!!!!\"></img>YYb";
        QTest::newRow("picture cancelled") << "backField" << 1 << 1 << QStringList{"pictureButton", "cancel"} << "aYYb";
        // After a pick the selection is wrapped but no longer selected: the caret stands behind
        // the closing tag and the typed letters follow it. The toolbar's own tags differ here, as
        // they stay selected.
        QTest::newRow("sound picked around a selection")
            << "backField" << 0 << 2 << QStringList{"soundButton", "pick"} << "<audio src=\"!!!!!KEY!!!!!\" autoplay muted>ab</audio>YY";
        // Selected from 2 back to 1, the b is still selected after the cancelled dialog, so the
        // typed letters replace it.
        QTest::newRow("sound cancelled keeps the selection")
            << "frontField" << 2 << 1 << QStringList{"soundButton", "cancel"} << "aYY";
        QTest::newRow("bold after a picture") << "backField" << 2 << 2
                                              << QStringList{"pictureButton", "pick", "boldButton"}
                                              << "ab<img src=\"!!!!!KEY!!!!!\"></img><b>YY</b>";
        QTest::newRow("bold after a sound") << "frontField" << 2 << 2 << QStringList{"soundButton", "pick", "boldButton"}
                                            << "ab<audio src=\"!!!!!KEY!!!!!\" autoplay muted></audio><b>YY</b>";
        QTest::newRow("bold after a cancelled sound")
            << "frontField" << 0 << 0 << QStringList{"soundButton", "cancel", "boldButton"} << "<b>YY</b>ab";
    }

    // Plays the row's steps on a card with ab on both faces, then types YY into whatever has the
    // focus. Where the letters land shows both which field has the keyboard and where its caret or
    // selection is.
    void keyboardStaysInTheField()
    {
        QFETCH(QString, face);
        QFETCH(int, base);
        QFETCH(int, extent);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);

        openEditor(QNCard("ab", "ab"));
        QPlainTextEdit *target = field(qPrintable(face));
        // A text edit gets its mouse events through its viewport, so the click has to go there to
        // give the field the focus as a user's click would.
        QTest::mouseClick(target->viewport(), Qt::LeftButton);
        QTRY_VERIFY(target->hasFocus());
        QTextCursor cursor = target->textCursor();
        cursor.setPosition(base);
        cursor.setPosition(extent, QTextCursor::KeepAnchor);
        target->setTextCursor(cursor);
        // The local name hides the helper of the same name, hence the this->.
        const QString picture = this->picture(QStringLiteral("p.png"));
        const QString sound = dir_->filePath(QStringLiteral("s.wav"));
        writeFile(sound, toneWav());

        for (const QString &step : std::as_const(steps)) {
            if (step.endsWith(QLatin1String("Button"))) {
                press(editor_.get(), step);
                continue;
            }
            if (step.endsWith(QLatin1String("Preview"))) {
                // A step ending in Preview names the viewer; the click has to go to the web view
                // inside it. Waiting until the field has lost the focus proves that the button
                // after it really brings the keyboard back.
                auto *view = editor_->findChild<TexViewer *>(step)->findChild<QWebEngineView *>();
                QTRY_VERIFY(view->isVisible());
                QTest::mouseClick(view, Qt::LeftButton);
                QTRY_VERIFY(!target->hasFocus());
                continue;
            }
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = editor_->findChild<QFileDialog *>(QStringLiteral("mediaDialog"))));
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            const bool pick = step == QLatin1String("pick");
            if (pick) {
                // This is the name box of Qt's own widget dialog, so the lookup works only as long
                // as the editor does not use the platform's native dialog.
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                // The window title tells which button opened the dialog, so the single step name
                // pick serves pictures and sounds alike.
                name->setText(dialog->windowTitle().contains(QLatin1String("sound")) ? sound : picture);
            }
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            QVERIFY(buttons);
            const auto which = pick ? QDialogButtonBox::Open : QDialogButtonBox::Cancel;
            QTest::mouseClick(buttons->button(which), Qt::LeftButton);
            // The old dialog must be gone before the next step, or a later lookup by the same name
            // would find it again.
            QTRY_VERIFY(!editor_->findChild<QFileDialog *>(QStringLiteral("mediaDialog")));
        }

        QTRY_COMPARE(QApplication::focusWidget(), target);
        // The keys go to the widget that has the focus, not straight to the target, so they take
        // the way a user's keys would.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("YY"));
        // value(0) gives an empty string when nothing was picked, which does no harm: the rows
        // without a pick have no KEY to replace.
        QCOMPARE(target->toPlainText(), QString(expected).replace(QLatin1String("KEY"), sesD().pendingKeys.value(0)));
    }

    void picksPicturesAtTheCaret()
    {
        // Leftovers of an earlier editing are planted here, so that the checks after opening can
        // tell whether they were cleared.
        sesD().pendingFiles = {QStringLiteral("/old/pick.png")};
        sesD().pendingKeys = {QString(32, QLatin1Char('1'))};
        openEditor();
        QVERIFY(sesD().pendingFiles.isEmpty());  // opening starts a new editing
        QVERIFY(sesD().pendingKeys.isEmpty());

        const QStringList files{picture(QStringLiteral("one.png")), picture(QStringLiteral("two.png"))};
        press(editor_.get(), "pictureButton");
        auto *dialog = editor_->findChild<QFileDialog *>(QStringLiteral("mediaDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(dialog->nameFilters().join(u' ').contains(QStringLiteral("*.jpg *.jpeg *.png *.gif *.webp *.svg")));
        pickInDialog(editor_.get(), files);

        // Files and keys are parallel lists: the key at an index belongs to the file at the same
        // index. Two files picked at once must give two different tags in the order of the pick.
        QCOMPARE(sesD().pendingFiles, files);
        QCOMPARE(sesD().pendingKeys.size(), 2);
        for (const QString &key : std::as_const(sesD().pendingKeys))
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{32}$")).match(key).hasMatch(), qPrintable(key));
        const QString &k1 = sesD().pendingKeys[0];
        const QString &k2 = sesD().pendingKeys[1];
        QCOMPARE(sesD().editFront, "<img src=\"!!!!!" + k1 + "!!!!!\"></img><img src=\"!!!!!" + k2 + "!!!!!\"></img>");
    }

    // The dialog starts where the user keeps such files, or at home when there is no such folder.
    void mediaDialogStartsInTheUsersFolder_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("folder");  // under home; empty: none is made
        QTest::addColumn<QString>("extensions");
        QTest::newRow("pictures") << "pictureButton" << "Pictures" << "*.gif *.webp *.svg";
        QTest::newRow("sounds without a music folder") << "soundButton" << "" << "*.mp3 *.wav *.ogg";
    }

    void mediaDialogStartsInTheUsersFolder()
    {
        QFETCH(QString, button);
        QFETCH(QString, folder);
        QFETCH(QString, extensions);
        // The row without a music folder counts on its absence, so the test stops at once in a
        // home that has one, instead of failing later with a misleading folder.
        QVERIFY(!QDir::home().exists(QStringLiteral("Music")));
        // mkpath() also succeeds when the folder is already there, so the row can be run again in
        // the same home.
        if (!folder.isEmpty())
            QVERIFY(QDir::home().mkpath(folder));
        openEditor();
        press(editor_.get(), button);
        auto *dialog = editor_->findChild<QFileDialog *>(QStringLiteral("mediaDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), folder.isEmpty() ? QDir::homePath() : QDir::home().absoluteFilePath(folder));
        QVERIFY2(dialog->nameFilters().join(u' ').contains(extensions), qPrintable(dialog->nameFilters().join(u' ')));
        // Closes the dialog without a pick, so no file is taken over before cleanup() destroys the
        // editor.
        dialog->reject();
    }

    // A picked picture shows in the preview before the card is stored; closed without
    // storing, the editor leaves nothing of it in the deck.
    void pickedPictureShowsAtOnce()
    {
        openEditor(QNCard("x"));
        field("frontField")->moveCursor(QTextCursor::End);
        press(editor_.get(), "pictureButton");
        pickInDialog(editor_.get(), {picture(QStringLiteral("seen.png"))});
        const QString key = sesD().pendingKeys.value(0);
        const Item deck = sesD().treeManager.tree->list->at(0);
        // Taken while the deck is at hand, so the same folder can be searched again after the
        // editor is gone.
        const QString assets = state_->store.assetsFolderOf(deck);
        auto *preview = editor_->findChild<TexViewer *>(QStringLiteral("frontPreview"));
        // A stored picture is named by its key, a hyphen and the file's own name, and the page
        // refers to it by file URL.
        const QString stored = QUrl::fromLocalFile(assets).toString() + "/" + key + "-seen.png";
        // The page is read again and again, because the picture and the typeset text may reach it
        // later than the first time the page is shown.
        QTRY_VERIFY_WITH_TIMEOUT(shownHtml(preview).contains(stored), 20000);

        editor_.reset();
        // The removal has to be finished before the folder is searched, or the file could still be
        // found.
        state_->store.writer().waitForIdle();
        QVERIFY(SaveNLoad::findAsset(assets, key).isEmpty());
    }

    void picksSoundsForAutoplay()
    {
        openEditor(QNCard("x"));
        QPlainTextEdit *front = field("frontField");
        // With text selected, the audio tags must enclose it instead of being put at the caret.
        front->selectAll();
        press(editor_.get(), "soundButton");
        QVERIFY(editor_->findChild<QFileDialog *>(QStringLiteral("mediaDialog"))->nameFilters().join(u' ').contains(
            QStringLiteral("*.mp3 *.wav *.ogg *.aac *.webm")));
        pickInDialog(editor_.get(), {dir_->filePath(QStringLiteral("a.wav"))});
        QCOMPARE(sesD().editFront, "<audio src=\"!!!!!" + sesD().pendingKeys.value(0) + "!!!!!\" autoplay muted>x</audio>");
    }

    void cancelledDialogChangesNothing()
    {
        openEditor(QNCard("x"));
        press(editor_.get(), "pictureButton");
        QFileDialog *dialog = nullptr;
        // The dialog is turned down without a signal about files, so neither the face nor the list
        // of pending files may change.
        QTRY_VERIFY((dialog = editor_->findChild<QFileDialog *>(QStringLiteral("mediaDialog"))));
        dialog->reject();
        QCOMPARE(sesD().editFront, QStringLiteral("x"));
        QVERIFY(sesD().pendingFiles.isEmpty());
    }

    // The whole path through the window: a card with a picture is added, stored,
    // survives a restart and shows its picture once the picture is stored.
    void addedCardKeepsItsPicture()
    {
        editor_.reset();
        // Declared before the window, so it is destroyed after it; the window uses its client.
        const auto sharing = localSharing(state_->store);
        auto window = std::make_unique<MyApp>(*state_, *content_, sharing->client());
        window->resize(1300, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QApplication::setActiveWindow(window.get());

        sesD().selectedId = sesD().viewedId;
        window->home()->commands().addCard();
        auto *panel = qobject_cast<EditingPanel *>(sesD().openPanel.data());
        QVERIFY(panel);
        auto *front = panel->findChild<QPlainTextEdit *>(QStringLiteral("frontField"));
        // The panel must put the focus into the front field by itself; no click is made before
        // typing.
        QTRY_VERIFY(front->hasFocus());
        QTest::keyClicks(front, "A square ");
        press(panel, "pictureButton");
        const QString file = picture(QStringLiteral("square.png"));
        pickInDialog(panel, {file});
        auto *back = panel->findChild<QPlainTextEdit *>(QStringLiteral("backField"));
        // These keys are sent straight to the back field, so the front field's focus does not
        // matter here.
        QTest::keyClicks(back, "blue");
        const QString key = sesD().pendingKeys.value(0);
        const QString expectedFront = "A square <img src=\"!!!!!" + key + "!!!!!\"></img>";
        press(panel, "confirmButton");
        QVERIFY(!sesD().openPanel);

        // The next AppState reads the same folder, so all writes have to be on disk before it is
        // built.
        state_->store.writer().waitForIdle();
        // The window was built on the old state and has to go before that state is replaced on the
        // next line.
        window.reset();
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        const DeckPtr deck = sesD().treeManager.tree->list->at(0).deckPtr();
        QCOMPARE(deck->list->size(), size_t(1));
        const CardPtr card = deck->list->at(0).cardPtr();
        QCOMPARE(QString::fromUtf8(card->front), expectedFront);
        QCOMPARE(card->back, QByteArray("blue"));
        // A card that was just added has no study time set yet.
        QCOMPARE(card->nextStudyTime, 0);
        const QString assets = state_->store.assetsFolderOf(sesD().treeManager.tree->list->at(0));
        // Bytes are compared, not only the name, so an empty or shortened copy would fail.
        QCOMPARE(readFile(SaveNLoad::findAsset(assets, key)), readFile(file));

        // Editing it again shows the stored picture in the preview.
        sesD().viewedId = deck->uniqueId;
        openEditor(*card);
        const QString html = shownHtml(editor_->findChild<TexViewer *>(QStringLiteral("frontPreview")));
        QVERIFY2(html.contains(QUrl::fromLocalFile(assets).toString() + "/" + key + "-square.png"), qPrintable(html));
    }

    // Typesetting happens beside the window: typing into a long formula never waits for it,
    // and the preview ends with the latest text.
    void typingALongFormulaKeepsTheEditorAnswering()
    {
        openEditor(QNCard("<tex>" + QByteArray("x+").repeated(1500) + "</tex>"));  // half a second of KaTeX
        QPlainTextEdit *front = field("frontField");
        front->setFocus();
        front->moveCursor(QTextCursor::End);
        front->moveCursor(QTextCursor::Left);  // inside the formula, before its closing tag
        // One step left above and five here make six, the length of the closing tex tag, so the
        // typed letters become part of the formula.
        for (int i = 0; i < 5; ++i)
            front->moveCursor(QTextCursor::Left);
        auto *preview = editor_->findChild<TexViewer *>(QStringLiteral("frontPreview"));
        QVERIFY(shownHtml(preview).contains(QStringLiteral("katex")));  // the page is up
        // Started only after the page is up, so the loading of the web view does not count as a
        // block caused by typing.
        const UiBlockWatch watch;
        // Twenty keys with 30 ms between them take at least 600 ms, longer than one typesetting,
        // so keys surely arrive while it is under way.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClicks(front, QStringLiteral("y"));
            QTest::qWait(30);
        }
        QTRY_VERIFY_WITH_TIMEOUT(preview->isCurrent(), 20000);
        // Waiting on the typesetter would show as half a second or more; the margin below
        // that is for a sanitized build on a busy machine.
        QVERIFY2(watch.longestMs() < 250, qPrintable(QStringLiteral("the editor was busy for %1 ms").arg(watch.longestMs())));
        // The bracket before and the closing tag after the letters pin the run to exactly twenty,
        // so a page from an earlier keystroke does not match.
        const QString typed = QStringLiteral(">") + QString(20, QLatin1Char('y')) + QStringLiteral("</span>");  // KaTeX joins letters
        QVERIFY(shownHtml(preview).contains(typed));
        QVERIFY(sesD().editFront.contains(QStringLiteral("y").repeated(20)));
    }

    // A face may be one line of megabytes: the editor opens it and takes keys without
    // holding up the window longer than a one-letter face does, and the preview still ends
    // with the latest text.
    void hugeFaceKeepsTheEditorAnswering_data()
    {
        QTest::addColumn<QByteArray>("front");
        QByteArray windowsLines;  // line ends of two characters, wherever a piece may end
        // Line lengths run from 0 to 96 and start over, so the two-character line ends fall at
        // ever other offsets and some may straddle the border between two pieces.
        for (int i = 0; windowsLines.size() < 4000000; ++i)
            windowsLines += QByteArray(i % 97, 'w') + "\r\n";
        QTest::newRow("100 KB of one letter") << QByteArray(100000, 'x');
        QTest::newRow("500 KB formula") << "<tex>" + QByteArray("x+").repeated(250000) + "x</tex>";
        QTest::newRow("4 MB formula") << "<tex>" + QByteArray("x+").repeated(2000000) + "x</tex>";
        QTest::newRow("4 MB line") << QByteArray("ab+").repeated(1400000);
        QTest::newRow("4 MB of lines") << (QByteArray("ab+").repeated(26) + "\n").repeated(50000);
        QTest::newRow("4 MB of Windows lines") << windowsLines;
        // Each pair takes three bytes but two characters, so this face has 4.2 million bytes and
        // 2.8 million characters; a piece cut by bytes could split a letter.
        QTest::newRow("4 MB of two-byte letters") << QByteArray("é+").repeated(1400000);
    }

    // Measures the longest time the window is held up, first while the face opens and then while
    // keys are typed into its middle. Opening is judged against a one-letter face on the same
    // machine, typing against a fixed limit.
    void hugeFaceKeepsTheEditorAnswering()
    {
        QFETCH(QByteArray, front);
        // The quickest of a few openings: a busy machine only ever adds to a stretch.
        const auto open = [this](const QByteArray &face, int tries) {
            // Starts at the largest value, so the first measured opening always replaces it.
            double quickest = std::numeric_limits<double>::max();
            for (int i = 0; i < tries; ++i) {
                editor_.reset();  // the last editor's teardown is not this opening's
                QCoreApplication::processEvents();
                const UiBlockWatch watch;
                openEditor(QNCard(face, "back"));
                auto *field = qobject_cast<FaceField *>(this->field("frontField"));
                field->setFocus();
                // Opening is over only when the whole face is in the field. If that takes more
                // than a minute, the largest double is returned and the opening check at the end
                // fails.
                if (!QTest::qWaitFor([field] { return !field->filling(); }, 60000))
                    return std::numeric_limits<double>::max();
                QTest::qWait(100);  // the first frames
                quickest = std::min(quickest, watch.longestMs());
            }
            return quickest;
        };
        openEditor();  // the web engine starts once for all viewers
        // Measured in whichever row runs first, after the web engine has been started above, so
        // its start does not make the one-letter opening look slow.
        if (!oneLetterOpeningMs_)
            oneLetterOpeningMs_ = open("x", 3);
        const double small = *oneLetterOpeningMs_;
        // The editor of the last try stays open, and the typing below goes to that one.
        const double opening = open(front, 2);
        auto *field = qobject_cast<FaceField *>(this->field("frontField"));
        // The field keeps its own line ends, so the expected face has each pair of carriage return
        // and line feed turned into one line feed; offsets are counted in this text.
        const QString held = QString::fromUtf8(front).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QCOMPARE(field->face(), held);
        QTextCursor cursor = field->textCursor();
        // Offsets in the face and in the document differ once a long line is held in several
        // blocks, so the middle of the face has to be translated.
        cursor.setPosition(field->documentPosition(held.size() / 2));
        field->setTextCursor(cursor);
        std::optional<UiBlockWatch> watch(std::in_place);
        for (int i = 0; i < 5; ++i) {
            QTest::keyClicks(field, QStringLiteral("y"));
            QTest::qWait(30);
        }
        // Read before the wait for the preview, so only the five keys and the pauses after them
        // are counted.
        const double typing = watch->longestMs();
        qInfo("opening %.0f ms (one letter %.0f ms), typing %.0f ms", opening, small, typing);
        auto *preview = editor_->findChild<TexViewer *>(QStringLiteral("frontPreview"));
        QTRY_VERIFY_WITH_TIMEOUT(preview->isCurrent(), 60000);
        // The caret moves on with each key, so the five letters stand together where the first was
        // typed, and the rest of the face must be unchanged.
        QCOMPARE(sesD().editFront, QString(held).insert(held.size() / 2, QStringLiteral("yyyyy")));
        // Putting the whole face in at once holds the window for half a second or more, and
        // a layout of the whole line for seconds; the margins below that are for a sanitized
        // build sharing the machine with other tests (openings of 100 ms were seen there).
        QVERIFY2(opening < small + 150, qPrintable(QStringLiteral("opening took %1 ms").arg(opening)));
        QVERIFY2(typing < 200, qPrintable(QStringLiteral("a key took %1 ms").arg(typing)));
    }

    // A line too long for one text block is held in several; keys, clipboard and undo
    // see the one line it is.
    void longLineKeepsItsText()
    {
        QString line;
        for (int i = 0; line.size() < 3 * FaceField::longestBlock; ++i)
            line += QString::number(i) + u'+';
        // The no-break space is there because Qt's plain text export turns it into an ordinary
        // space; face() must give it back as it was.
        const QString face = QStringLiteral("top\u00a0\n") + line + QStringLiteral("\nend");
        openEditor(QNCard(face.toUtf8()));
        auto *field = qobject_cast<FaceField *>(this->field("frontField"));
        // The line fills at least three blocks, and the lines above and below it take one each, so
        // there must be five or more.
        QVERIFY(field->blockCount() > 4);
        field->setFocus();
        QString model = face;
        // The model is a plain string that gets the same edits by hand. Session and field must
        // both equal it after every step.
        const auto check = [&] {
            QCOMPARE(sesD().editFront, model);
            QCOMPARE(field->face(), model);
        };
        // The first line takes four characters and a line end, so the long line starts at 5 and
        // its first block ends longestBlock characters later.
        const qsizetype join = face.indexOf(u'\n') + 1 + FaceField::longestBlock;  // where the line's first block ends
        QTextCursor cursor = field->textCursor();
        // The end of one block and the start of the next are two document positions but one place
        // in the face. Adding 1 steps over the block border, and the check below shows that both
        // sides map to the same offset.
        cursor.setPosition(field->documentPosition(join) + 1);  // the next block's start
        QCOMPARE(field->facePosition(cursor.position()), join);
        field->setTextCursor(cursor);
        QTest::keyClick(field, Qt::Key_Backspace);
        // Backspace at a block's start would normally only merge two blocks. Here it must remove
        // the character before the join, because the face has no line end there.
        model.remove(join - 1, 1);
        check();
        cursor.setPosition(field->documentPosition(join - 1));  // before the join
        field->setTextCursor(cursor);
        QTest::keyClick(field, Qt::Key_Delete);
        // The first block is now one character shorter, so the join lies at join - 1, and Delete
        // must take the character right after it.
        model.remove(join - 1, 1);
        check();
        cursor.setPosition(field->documentPosition(join + 500));
        field->setTextCursor(cursor);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("z"));
        // Return inside the long line makes a real line end, which face() has to keep apart from
        // the borders between blocks of one line.
        model.insert(join + 500, QStringLiteral("\nz"));
        check();

        field->selectAll();
        field->copy();
        // Copying must give the text without line ends at the borders between blocks.
        QCOMPARE(QApplication::clipboard()->text(), model);
        field->moveCursor(QTextCursor::End);
        field->paste();
        // Nothing is selected after the move to the end, so the paste appends the whole copied
        // text and doubles the model.
        model += model;
        check();
        // Pasted text has to be split as well, or one huge block would be back. length() also
        // counts the block's separator, and the limit leaves room for blocks that have grown.
        for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() <= 2 * FaceField::longestBlock);

        // Undoing everything must lead back to the opened face and no further, so filling the
        // field must not itself be a step that can be undone.
        while (field->document()->isUndoAvailable())
            field->undo();
        model = face;
        check();
    }

    // Windows line ends come in as line ends of the field; the first key does not mix the two.
    void otherLineEndsBecomeTheFieldsOwn()
    {
        openEditor(QNCard("a\r\nb\r\nc"));
        QPlainTextEdit *front = field("frontField");
        front->setFocus();
        front->moveCursor(QTextCursor::End);
        // The caret is behind the last letter, so the x follows it, and the carriage returns must
        // already be gone from the session's text.
        QTest::keyClicks(front, QStringLiteral("x"));
        QCOMPARE(sesD().editFront, QStringLiteral("a\nb\ncx"));
    }

    // Escape and "Cancel" close a card panel at once when nothing changed, and ask first
    // when something did.
    void leavingAChangedCardAsks_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("typed");
        QTest::newRow("edit, Escape, typed") << false << true << true;
        QTest::newRow("edit, Cancel, typed") << false << false << true;
        QTest::newRow("edit, Escape, untouched") << false << true << false;
        QTest::newRow("edit, Cancel, untouched") << false << false << false;
        QTest::newRow("add, Escape, typed") << true << true << true;
        QTest::newRow("add, Cancel, untouched") << true << false << false;
    }

    void leavingAChangedCardAsks()
    {
        QFETCH(bool, adding);
        QFETCH(bool, escape);
        QFETCH(bool, typed);
        editor_.reset();
        const auto sharing = localSharing(state_->store);
        MyApp window(*state_, *content_, sharing->client());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        // The panel may be destroyed when it closes, so it is held by a pointer that turns null by
        // itself.
        QPointer<EditingPanel> panel = openCardPanel(window, adding);
        QVERIFY(panel);
        auto *front = panel->findChild<QPlainTextEdit *>(QStringLiteral("frontField"));
        QTRY_VERIFY(front->hasFocus());
        if (typed)
            QTest::keyClicks(front, QStringLiteral("typed"));
        // Used twice: first to see the question and keep editing, then to be asked again and
        // discard.
        const auto leave = [&] {
            if (escape)
                QTest::keyClick(front, Qt::Key_Escape);
            else
                press(panel, QStringLiteral("cancelButton"));
        };
        leave();
        if (!typed) {
            QVERIFY(!sesD().openPanel);
            return;
        }
        QMessageBox *question = panel->findChild<QMessageBox *>(QStringLiteral("discardDialog"));
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        // While the question is open, the session must still have the same panel open.
        QCOMPARE(sesD().openPanel.data(), panel.data());
        press(question, QStringLiteral("keepEditingButton"));
        // The first question has to be gone before leaving again, or the next lookup could return
        // the old dialog.
        QTRY_VERIFY(!panel->findChild<QMessageBox *>(QStringLiteral("discardDialog")));
        QVERIFY(front->toPlainText().contains(QStringLiteral("typed")));

        leave();
        QTRY_VERIFY((question = panel->findChild<QMessageBox *>(QStringLiteral("discardDialog"))));
        press(question, QStringLiteral("discardButton"));
        QVERIFY(!sesD().openPanel);
        const DeckPtr deck = sesD().treeManager.tree->list->at(0).deckPtr();
        // Adding started from an empty deck and editing from one card, so a discard leaves 0 or 1,
        // and the edited card keeps its old front.
        QCOMPARE(deck->list->size(), size_t(adding ? 0 : 1));
        if (!adding)
            QCOMPARE(deck->list->at(0).card()->front, QByteArray("old front"));
    }

    // Added beside a card of another deck than the one last shown: the picture is copied
    // into that card's deck only, with no unused copy left in the other.
    void picksGoToTheDeckTheCardJoins()
    {
        Deck other(QStringLiteral("Other"));
        other.list->push_back(std::make_shared<QNCard>("beside", "it"));
        sesD().treeManager.addDeck(other);
        const auto sharing = localSharing(state_->store);
        MyApp window(*state_, *content_, sharing->client());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);

        const Item maths = sesD().treeManager.tree->list->at(0);
        const Item otherTop = sesD().treeManager.tree->list->at(1);
        // The viewed deck and the selected card's deck differ on purpose; only then can the test
        // tell which of the two receives the picture.
        sesD().viewedId = maths.uniqueId();
        sesD().selectedId = otherTop.deck()->list->at(0).uniqueId();
        window.home()->commands().addCard();
        auto *panel = qobject_cast<EditingPanel *>(sesD().openPanel.data());
        QVERIFY(panel);
        press(panel, "pictureButton");
        pickInDialog(panel, {picture(QStringLiteral("p.png"))});
        const QString key = sesD().pendingKeys.value(0);
        // Turns null when the panel is destroyed. The files are looked at only after that, since
        // the picks are settled as the editor goes.
        const QPointer<EditingPanel> closing = panel;
        press(panel, "confirmButton");
        QTRY_VERIFY(!closing);
        state_->store.writer().waitForIdle();

        QCOMPARE(otherTop.deck()->list->size(), size_t(2));
        QVERIFY(!SaveNLoad::findAsset(state_->store.assetsFolderOf(otherTop), key).isEmpty());
        // The same key is searched in both folders, so a copy made in the viewed deck and left
        // behind would be found.
        QVERIFY(SaveNLoad::findAsset(state_->store.assetsFolderOf(maths), key).isEmpty());
    }

    // A long face is still going into its field when the panel shows: keys wait for it, "Save"
    // stores the whole face unchanged, and closing the panel ends the fill.
    void leavingWhileALongFaceGoesIn_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("cancel") << false;
    }

    void leavingWhileALongFaceGoesIn()
    {
        QFETCH(bool, save);
        // Four megabytes keep the fill running past the checks on filling() below; a short face
        // would be in before the panel could be used.
        const QByteArray front = "<tex>" + QByteArray("x+").repeated(2000000) + "x</tex>";
        sesD().treeManager.tryAddCard(QNCard(front, "old back"), sesD().viewedId, {}, {});
        const DeckPtr deck = sesD().treeManager.tree->list->at(0).deckPtr();
        const auto sharing = localSharing(state_->store);
        MyApp window(*state_, *content_, sharing->client());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        sesD().selectedId = deck->list->at(0).cardPtr()->uniqueId;
        window.home()->commands().edit();
        auto *panel = qobject_cast<EditingPanel *>(sesD().openPanel.data());
        QVERIFY(panel);
        // The field is watched by a pointer that turns null, so its destruction can be awaited
        // after the panel has closed.
        const QPointer<FaceField> field = panel->findChild<FaceField *>(QStringLiteral("frontField"));
        QVERIFY(field->filling());
        QTest::keyClicks(field, QStringLiteral("typed"));
        QTest::keyClick(field, Qt::Key_Return);  // a line end waits too; it does not confirm the panel
        QVERIFY(sesD().openPanel);
        // face() must give the whole text while the field still holds only part of it, since
        // saving at this moment depends on it. The keys sent above must not have changed it.
        QCOMPARE(field->face(), QString::fromUtf8(front));
        QVERIFY(field->filling());
        press(panel, save ? "confirmButton" : "cancelButton");
        QVERIFY(!sesD().openPanel);  // nothing was changed, so nothing is asked
        QTRY_VERIFY(!field);
        QCoreApplication::processEvents();  // a fill left running would come now
        state_->store.writer().waitForIdle();
        // Both rows expect the same card: saving must not store a partly filled face, and
        // cancelling must not touch it.
        QCOMPARE(deck->list->at(0).cardPtr()->front, front);
        QCOMPARE(deck->list->at(0).cardPtr()->back, QByteArray("old back"));
        // The front has no quote, backslash or line end, so it can be searched for in the JSON
        // text as it stands.
        if (save)
            QVERIFY(readFile(dir_->path() + "/saves/deck_Maths_data/content.json").contains(front));
    }

    void editCardSavesOrCancels_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("cancel") << false;
    }

    void editCardSavesOrCancels()
    {
        QFETCH(bool, save);
        const ItemId deckId = sesD().viewedId;
        sesD().treeManager.tryAddCard(QNCard("old front", "old back"), deckId, {}, {});
        const DeckPtr deck = sesD().treeManager.tree->list->at(0).deckPtr();
        // Kept to compare ids at the end; saving may put another object in this card's place in
        // the list.
        const CardPtr card = deck->list->at(0).cardPtr();
        const auto sharing = localSharing(state_->store);
        MyApp window(*state_, *content_, sharing->client());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);

        sesD().selectedId = card->uniqueId;
        window.home()->commands().edit();
        auto *panel = qobject_cast<EditingPanel *>(sesD().openPanel.data());
        QVERIFY(panel);
        auto *front = panel->findChild<QPlainTextEdit *>(QStringLiteral("frontField"));
        QCOMPARE(front->toPlainText(), QStringLiteral("old front"));
        // With everything selected, the first key replaces the old text.
        front->selectAll();
        QTest::keyClicks(front, "new front ");
        press(panel, "pictureButton");
        const QString file = picture(QStringLiteral("p.png"));
        pickInDialog(panel, {file});
        const QString key = sesD().pendingKeys.value(0);
        const QPointer<EditingPanel> closing = panel;
        press(panel, save ? "confirmButton" : "cancelButton");
        // The face was changed before cancelling, so the panel asks first and closes only after
        // the discard.
        if (!save) {
            auto *question = panel->findChild<QMessageBox *>(QStringLiteral("discardDialog"));
            QVERIFY(question);
            press(question, "discardButton");
        }
        QVERIFY(!sesD().openPanel);
        QTRY_VERIFY(!closing);  // the editor's picks are kept or taken away as it goes
        state_->store.writer().waitForIdle();

        const QString assets = state_->store.assetsFolderOf(sesD().treeManager.tree->list->at(0));
        const QString stored = readFile(dir_->path() + "/saves/deck_Maths_data/content.json");
        const CardPtr shown = deck->list->at(0).cardPtr();  // an edited card takes the card's place
        // The id must survive the edit, whichever object now stands in the list.
        QCOMPARE(shown->uniqueId, card->uniqueId);
        if (save) {
            QCOMPARE(QString::fromUtf8(shown->front), "new front <img src=\"!!!!!" + key + "!!!!!\"></img>");
            QVERIFY(stored.contains("new front"));
            QCOMPARE(readFile(SaveNLoad::findAsset(assets, key)), readFile(file));
        } else {
            QCOMPARE(shown->front, QByteArray("old front"));
            QVERIFY(stored.contains("old front"));
            // The picture was picked but the card was not stored, so no copy of it may stay in the
            // deck's folder.
            QVERIFY(SaveNLoad::findAsset(assets, key).isEmpty());
        }
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included below it, or its meta-object code would be missing at link time.
QUENNEL_GUI_TEST_MAIN(TestCardEditor)
#include "test_card_editor.moc"
