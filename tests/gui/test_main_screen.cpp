/*
 * Drives the main window as a user would, with clicks, keys and triggered actions, then checks the
 * rows, the selection and the files on disk. init() builds a state and a window over an empty
 * temporary folder, and cleanup() takes them down again. Helpers find widgets by object name and
 * rows by their shown label, asking afresh at each call, so they still work after restart(). Tests
 * that change the tree directly must call rebuild() on the home page before they look at its rows.
 * Anything read from disk must wait for the writer first.
 */
#include "gui/deck_list_model.h"
#include "gui/deck_list_view.h"
#include "gui/deck_row_delegate.h"
#include "gui/editing_panel.h"
#include "gui/keep_open_menu.h"
#include "gui/my_app.h"
#include "gui/my_home_page.h"
#include "gui/session/app_state.h"
#include "gui/status_line.h"
#include "support/quennel_gui_test.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>

class TestMainScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // Time moves only when a test sets it. start() does not put it back, so countsFollowTheClock()
    // works with times relative to nowSeconds().
    ManualClock clock_;
    std::unique_ptr<AppState> state_;
    ContentServices content_;
    std::unique_ptr<SharingServices> sharing_;
    std::unique_ptr<MyApp> window_;

    SessionData &sesD() { return state_->sesD; }
    QString saves() const { return dir_->path() + QStringLiteral("/saves"); }
    // Blocks until the store's writer has nothing left to do. Saving happens on another thread, so
    // a check on a file or folder made without this could run before the change reaches the disk.
    void drain() { state_->store.writer().waitForIdle(); }

    // Searches all descendants of the window for an object of this type and name. A missing one
    // ends the whole run, so callers may use the result without a null check.
    template<class T>
    T *child(const char *name)
    {
        T *found = window_->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    DeckListView *list() { return child<DeckListView>("deckList"); }
    // The cast is unchecked: it holds only while the list's model is a DeckListModel itself and
    // not, say, a proxy around one.
    const DeckListModel &rows() { return *static_cast<const DeckListModel *>(list()->model()); }
    // Null when no panel is open, which is how the tests tell that a panel has closed.
    EditingPanel *panel() { return qobject_cast<EditingPanel *>(sesD().openPanel.data()); }

    // Builds everything over the present dir_, so whatever is saved there is what the new state
    // finds. Both init() and restart() come through here.
    void start()
    {
        state_ = std::make_unique<AppState>(dir_->path(), clock_);
        sharing_ = localSharing(state_->store);
        window_ = std::make_unique<MyApp>(*state_, content_, sharing_->client());
        // Other checks lean on this size: the status line test compares against the height of 900,
        // and tapsSelectAndDeselect() clicks at (600, 500) expecting empty space.
        window_->resize(1300, 900);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // Without an active window QApplication::focusWidget() has nothing to return, and the
        // tests that send Escape or Tab to it depend on it.
        QApplication::setActiveWindow(window_.get());  // no window manager runs under the test display
    }

    // Stands for closing and reopening the application with the same folder and clock. The writer
    // is drained first so that the new state reads finished files, and the window goes before the
    // state it was built on.
    void restart()
    {
        drain();
        window_.reset();
        state_.reset();
        start();
    }

    // Runs the action without opening its menu. Qt ignores trigger() on a disabled action, so a
    // test sees no effect in that case.
    void trigger(const char *action) { child<QAction>(action)->trigger(); }

    // Lists the visible rows from top to bottom, with one leading space for each 20 of indent: an
    // indent of 40 gives "  A2". Rows inside a collapsed deck are absent, and card rows are
    // included.
    QStringList labels()
    {
        QStringList result;
        for (int i = 0; i < rows().rowCount(); ++i)
            result.append(QString(int(rows().row(i).indent / 20), QLatin1Char(' ')) + rowLabel(rows().row(i).label));
        return result;
    }

    // Matches the label as shown, not the stored name, so an empty string finds the "Don't render"
    // deck. The first match from the top wins, and a label that is not there ends the run.
    int rowOf(const QString &label)
    {
        for (int i = 0; i < rows().rowCount(); ++i) {
            if (rowLabel(rows().row(i).label) == label)
                return i;
        }
        qFatal("no row %s", qPrintable(label));
    }

    // A point on the given part of a row, found through the delegate's own layout.
    QPoint pointOn(int row, DeckRowDelegate::Part part)
    {
        const QRect rect = list()->visualRect(rows().index(row));
        auto *delegate = static_cast<DeckRowDelegate *>(list()->itemDelegate());
        // Walks along the middle of the row from left to right and returns the first point that
        // falls on the part. Each probe is x + 3, so in a row starting at 0 the first point tried
        // is 3.
        for (int x = rect.left(); x < rect.right(); ++x) {
            const QPoint point(x + 3, rect.center().y());
            if (delegate->partAt(rect, row, list()->font(), point) == part)
                return point;
        }
        qFatal("row %d has no such part", row);
    }

    // The click goes to the viewport, since that is the widget of an item view that receives mouse
    // events. A left tap on a label may take effect a little later, so callers wait for the
    // selection with QTRY_COMPARE.
    void tapLabel(const QString &label)
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, pointOn(rowOf(label), DeckRowDelegate::Part::Label));
    }

    // Makes sure the row is selected, whatever was selected before. The early return matters
    // because tapping the selected row again would deselect it.
    void selectRow(const QString &label)
    {
        if (sesD().selectedId == rows().row(rowOf(label)).itemId)
            return;  // a deck just added is selected already
        tapLabel(label);
        QTRY_COMPARE(sesD().selectedId, rows().row(rowOf(label)).itemId);
    }

    // Samples the painted row four pixels in from its right end, away from the picture and a short
    // label, so the result is the background colour.
    QColor rowColour(const QString &label)
    {
        const QRect rect = list()->visualRect(rows().index(rowOf(label)));
        return list()->viewport()->grab().toImage().pixelColor(rect.right() - 4, rect.center().y());
    }

    // Fills the open panel's name field and presses its confirming button.
    void confirmPanelWithName(const QString &name)
    {
        QVERIFY(panel());
        auto *field = panel()->findChild<QLineEdit *>(QStringLiteral("nameField"));
        QVERIFY(field);
        // Typing then replaces whatever the field holds, such as the old name when a deck is
        // edited; otherwise the new name would be added to it.
        field->selectAll();
        QTest::keyClicks(field, name);
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        // A failed check here leaves only this helper: the calling test carries on with its next
        // line, though it is still marked as failed.
        QVERIFY(!panel());
    }

    void addDeck(const QString &name)
    {
        trigger("addDeckAction");
        confirmPanelWithName(name);
    }

    // The action works on the selection, so the parent is selected first. It stays selected
    // afterwards, which iconCollapsesAndExpands() relies on.
    void addSubdeck(const QString &parent, const QString &name)
    {
        selectRow(parent);
        trigger("addSubdeckAction");
        confirmPanelWithName(name);
    }

    // Returns the saved text of one top-level deck, subdecks included, because those are stored in
    // the file of the deck that holds them. The folder is named after the deck, with spaces turned
    // to underscores: "Spanish verbs" is in deck_Spanish_verbs_data.
    QByteArray content(const QString &folder)
    {
        drain();
        return readFile(saves() + QLatin1Char('/') + folder + QStringLiteral("/content.json"));
    }

private Q_SLOTS:
    void init()
    {
        // A new folder for each test keeps the decks saved by one from turning up in the next.
        dir_ = std::make_unique<QTemporaryDir>();
        start();
    }

    void cleanup()
    {
        // Pending saves are finished while the store that queued them still exists.
        drain();
        window_.reset();
        state_.reset();
    }

    void emptyTreeOffersAddDeck()
    {
        QVERIFY(child<QWidget>("emptyTreeStrip")->isVisible());
        QTest::mouseClick(child<QAbstractButton>("emptyAddDeckButton"), Qt::LeftButton);
        QVERIFY(panel());
        QTest::keyClicks(panel()->findChild<QLineEdit *>(QStringLiteral("nameField")), QStringLiteral("Spanish verbs"));
        // Return in the name field has to confirm the panel just as its button does.
        QTest::keyClick(panel()->findChild<QLineEdit *>(QStringLiteral("nameField")), Qt::Key_Return);
        QVERIFY(!panel());
        QCOMPARE(labels(), QStringList{"Spanish verbs"});
        QVERIFY(!child<QWidget>("emptyTreeStrip")->isVisible());
        QVERIFY(content(QStringLiteral("deck_Spanish_verbs_data")).contains("\"name\":\"Spanish verbs\""));
    }

    void tapsSelectAndDeselect()
    {
        addDeck(QStringLiteral("A"));
        addDeck(QStringLiteral("B"));
        const QColor base(0xA4, 0xD3, 0x96);
        const QColor highlight(0xB8, 0xDF, 0xAC);
        // B was added last and is therefore the selected one, so A still has its plain colour.
        QCOMPARE(rowColour(QStringLiteral("A")), base);

        selectRow(QStringLiteral("A"));
        QCOMPARE(sesD().viewedId, rows().row(0).itemId);
        QCOMPARE(rowColour(QStringLiteral("A")), highlight);
        tapLabel(QStringLiteral("A"));  // the selected row again
        QTRY_COMPARE(sesD().selectedId, ItemId::none());
        QCOMPARE(rowColour(QStringLiteral("A")), base);

        selectRow(QStringLiteral("A"));
        selectRow(QStringLiteral("B"));
        // A right click clears the selection at once, so this is compared without waiting, unlike
        // a left tap on a label.
        QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, pointOn(rowOf(QStringLiteral("B")), DeckRowDelegate::Part::Label));
        QCOMPARE(sesD().selectedId, ItemId::none());

        selectRow(QStringLiteral("B"));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(600, 500));  // below the rows
        QCOMPARE(sesD().selectedId, ItemId::none());
    }

    void doubleTapIsNotTwoTaps()
    {
        addDeck(QStringLiteral("A"));
        sesD().selectedId = ItemId::none();  // a deck just added is selected
        const QPoint label = pointOn(0, DeckRowDelegate::Part::Label);
        QSignalSpy doubleTaps(list(), &DeckListView::labelDoubleTapped);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, label);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, label);
        QCOMPARE(doubleTaps.count(), 1);
        // Waits 100 ms beyond the double-click interval. If the first click were still pending as
        // a single tap, it would have acted by then and selected A.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QCOMPARE(sesD().selectedId, ItemId::none());
    }

    void iconCollapsesAndExpands()
    {
        addDeck(QStringLiteral("A"));
        addSubdeck(QStringLiteral("A"), QStringLiteral("A1"));
        addSubdeck(QStringLiteral("A1"), QStringLiteral("A2"));
        QCOMPARE(labels(), (QStringList{"A", " A1", "  A2"}));
        const QPoint icon = pointOn(0, DeckRowDelegate::Part::Icon);
        // Goes back the three pixels that pointOn() adds, to reach the left edge of the picture,
        // and up by half its height from the middle of the row.
        const QRect iconRect(icon.x() - 3, icon.y() - DeckRowDelegate::iconSize / 2, DeckRowDelegate::iconSize,
                             DeckRowDelegate::iconSize);
        const QImage open = list()->viewport()->grab(iconRect).toImage();
        QVERIFY(open.pixelColor(12, 12) != QColor(0xA4, 0xD3, 0x96));  // a picture, not the bare row
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, icon);
        QCOMPARE(labels(), QStringList{"A"});
        QVERIFY(list()->viewport()->grab(iconRect).toImage() != open);  // the closed picture
        // The flag on a row says that its contents are collapsed; the row itself is still listed.
        QVERIFY(rows().row(0).hidden);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, pointOn(0, DeckRowDelegate::Part::Icon));
        QCOMPARE(labels(), (QStringList{"A", " A1", "  A2"}));
        // A1 has been selected since A2 was added to it. Its row was gone while A was closed, yet
        // the selection was kept.
        QCOMPARE(sesD().selectedId, rows().row(1).itemId);  // the selection stays
    }

    void labelsOfSpecialNames()
    {
        addDeck(QStringLiteral("Don't render"));
        addDeck(QString());
        // The name "Don't render" gives an empty label, while an empty name is shown as "Blank
        // Name".
        QCOMPARE(labels(), (QStringList{"", "Blank Name"}));
    }

    // "Don't render" shows no label, yet the room beside its picture takes taps as a label does.
    void unlabelledDeckTakesTaps()
    {
        addDeck(QStringLiteral("Don't render"));
        const ItemId deck = rows().row(rowOf(QString())).itemId;
        sesD().treeManager.tryAddCard(QNCard("question", "answer"), deck, {}, {});
        // The card was put straight into the tree, so the rows have to be made again before they
        // are used.
        window_->home()->rebuild();
        const int row = rowOf(QString());
        // Skips the width of the picture and 12 more, to land where a label would otherwise be.
        const QPoint beside(pointOn(row, DeckRowDelegate::Part::Icon).x() + DeckRowDelegate::iconSize + 12,
                            list()->visualRect(rows().index(row)).center().y());

        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, beside);
        QTRY_COMPARE(sesD().selectedId, deck);
        QCOMPARE(rowColour(QString()), QColor(0xB8, 0xDF, 0xAC));

        // A plain click comes before the double click, as with a real mouse. Together they must
        // open the study rather than toggle the selection.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, beside);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, beside);
        QVERIFY(sesD().studying);
        QVERIFY(child<QWidget>("studyPanel")->isVisible());
        QCOMPARE(sesD().studyCards.size(), 1);
    }

    void movesThroughTheMenu()
    {
        addDeck(QStringLiteral("A"));
        addDeck(QStringLiteral("B"));
        addSubdeck(QStringLiteral("B"), QStringLiteral("B1"));
        selectRow(QStringLiteral("B"));
        trigger("moveUpAction");
        QCOMPARE(labels(), (QStringList{"B", " B1", "A"}));
        // Move Under puts the selected deck into the one that follows it, here A. B stays selected
        // through all the moves, so it is never selected again.
        trigger("moveUnderAction");  // B into A
        QCOMPARE(labels(), (QStringList{"A", " B", "  B1"}));
        drain();
        // Once inside A, the deck is saved in A's file and its own folder has to go. Moving it out
        // again brings the folder back.
        QVERIFY(!QFileInfo::exists(saves() + QStringLiteral("/deck_B_data")));
        QVERIFY(content(QStringLiteral("deck_A_data")).contains("\"name\":\"B1\""));
        trigger("moveUpAction");  // out again
        QCOMPARE(labels(), (QStringList{"B", " B1", "A"}));
        trigger("moveDownAction");
        QCOMPARE(labels(), (QStringList{"A", "B", " B1"}));
        QVERIFY(content(QStringLiteral("deck_B_data")).contains("\"name\":\"B1\""));
    }

    void moveEntriesKeepTheMenuOpen()
    {
        addDeck(QStringLiteral("A"));
        addDeck(QStringLiteral("B"));
        selectRow(QStringLiteral("B"));
        auto *move = child<KeepOpenMenu>("moveMenu");
        move->popup(window_->mapToGlobal(QPoint(100, 100)));
        QVERIFY(QTest::qWaitForWindowExposed(move));
        // Clicks the entry inside the open menu instead of using trigger(), because it is the
        // menu's handling of the mouse that decides whether it stays open.
        QTest::mouseClick(move, Qt::LeftButton, {}, move->actionGeometry(child<QAction>("moveUpAction")).center());
        QCOMPARE(labels(), (QStringList{"B", "A"}));
        QVERIFY(move->isVisible());
        move->close();

        // The same menu class must close for an entry that opens a panel.
        auto *add = child<KeepOpenMenu>("addMenu");
        add->popup(window_->mapToGlobal(QPoint(100, 100)));
        QVERIFY(QTest::qWaitForWindowExposed(add));
        QTest::mouseClick(add, Qt::LeftButton, {}, add->actionGeometry(child<QAction>("addDeckAction")).center());
        QTRY_VERIFY(!add->isVisible());
        QVERIFY(panel());
    }

    void editDeckRenamesAndMovesItsFolder()
    {
        addDeck(QStringLiteral("Old"));
        selectRow(QStringLiteral("Old"));
        trigger("editAction");
        QVERIFY(panel());
        QCOMPARE(panel()->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), QStringLiteral("Old"));
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("shuffleSwitch")), Qt::LeftButton);
        confirmPanelWithName(QStringLiteral("New"));
        QCOMPARE(labels(), QStringList{"New"});
        drain();  // the folder moves on the writer thread
        QVERIFY(!QFileInfo::exists(saves() + QStringLiteral("/deck_Old_data")));
        // Compares raw text, so it also depends on shuffle directly following name with no spaces
        // between.
        QVERIFY(content(QStringLiteral("deck_New_data")).contains("\"name\":\"New\",\"shuffle\":true"));
        restart();
        QCOMPARE(labels(), QStringList{"New"});
    }

    // A name typed into a cancelled panel is offered again next time, while the switches go back
    // to their defaults.
    void cancelKeepsTheNameButNotTheSwitches()
    {
        trigger("addDeckAction");
        QTest::keyClicks(panel()->findChild<QLineEdit *>(QStringLiteral("nameField")), QStringLiteral("Draft"));
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("shuffleSwitch")), Qt::LeftButton);
        QVERIFY(panel()->findChild<QAbstractButton *>(QStringLiteral("shuffleSwitch"))->isChecked());
        panel()->findChild<QLineEdit *>(QStringLiteral("nameField"))->setFocus();
        // Sent to the widget with the focus, to show that the text field does not keep Escape from
        // the panel.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // from the name field
        QVERIFY(!panel());
        QCOMPARE(labels(), QStringList());

        trigger("addDeckAction");
        QCOMPARE(panel()->findChild<QLineEdit *>(QStringLiteral("nameField"))->text(), QStringLiteral("Draft"));
        QVERIFY(!panel()->findChild<QAbstractButton *>(QStringLiteral("shuffleSwitch"))->isChecked());
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QVERIFY(content(QStringLiteral("deck_Draft_data")).contains("\"shuffle\":false"));
    }

    void dimLayerSwallowsClicks()
    {
        addDeck(QStringLiteral("A"));
        sesD().selectedId = ItemId::none();  // a deck just added is selected
        trigger("addDeckAction");
        EditingPanel *open = panel();
        QTest::mouseClick(open, Qt::LeftButton, {}, QPoint(5, 5));
        // Clicks the panel at the place where the tools button lies beneath it, so the button's
        // position is converted to the panel's coordinates.
        QTest::mouseClick(open, Qt::LeftButton, {}, open->mapFrom(window_.get(), child<QWidget>("toolsButton")->geometry().center()));
        QCOMPARE(panel(), open);
        QVERIFY(!child<QWidget>("toolsMenu")->isVisible());
        QCOMPARE(sesD().selectedId, ItemId::none());
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QVERIFY(!panel());
        selectRow(QStringLiteral("A"));  // the list takes input again
    }

    void deletesAfterConfirmation()
    {
        addDeck(QStringLiteral("A"));
        addSubdeck(QStringLiteral("A"), QStringLiteral("A1"));
        addDeck(QStringLiteral("B"));
        selectRow(QStringLiteral("A"));
        trigger("deleteContentsAction");
        QCOMPARE(panel()->findChildren<QLabel *>().size() >= 3, true);
        // Escape must leave the tree as it was, and Return confirms. A stays selected throughout,
        // so the later deletions act on it too.
        QTest::keyClick(panel(), Qt::Key_Escape);
        QCOMPARE(labels(), (QStringList{"A", " A1", "B"}));
        trigger("deleteContentsAction");
        QTest::keyClick(panel(), Qt::Key_Return);
        QCOMPARE(labels(), (QStringList{"A", "B"}));
        QVERIFY(!content(QStringLiteral("deck_A_data")).contains("A1"));

        trigger("deleteWholeAction");
        QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QCOMPARE(labels(), QStringList{"B"});
        drain();
        QVERIFY(!QFileInfo::exists(saves() + QStringLiteral("/deck_A_data")));
        trigger("moveUpAction");  // the removed item stays selected and nothing moves
        QCOMPARE(labels(), QStringList{"B"});
    }

    // Add Card adds to a selected deck, or just after a selected card in its deck; with
    // nothing to add to it says why before anything is typed.
    void addCardWhereTheSelectionIs()
    {
        addDeck(QStringLiteral("A"));
        const DeckPtr deck = sesD().treeManager.tree->list->at(0).deckPtr();
        sesD().treeManager.tryAddCard(QNCard("one", "1"), deck->uniqueId, {}, {});
        sesD().treeManager.tryAddCard(QNCard("three", "3"), deck->uniqueId, {}, {});
        const auto addCard = [this](const ItemId &selected, const QString &front) {
            sesD().selectedId = selected;
            window_->home()->rebuild();
            trigger("addCardAction");
            QVERIFY(panel());
            QTest::keyClicks(panel()->findChild<QPlainTextEdit *>(QStringLiteral("frontField")), front);
            QTest::keyClicks(panel()->findChild<QPlainTextEdit *>(QStringLiteral("backField")), QStringLiteral("b"));
            QTest::mouseClick(panel()->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
            QVERIFY(!panel());
        };
        // Starting from one and three, selecting the card "one" puts "two" right after it.
        // Selecting the deck then puts "four" at the end.
        addCard(deck->list->at(0).uniqueId(), QStringLiteral("two"));
        addCard(deck->uniqueId, QStringLiteral("four"));
        QStringList fronts;
        for (const Item &item : *deck->list)
            fronts.append(QString::fromUtf8(item.card()->front));
        QCOMPARE(fronts, (QStringList{"one", "two", "three", "four"}));
        QVERIFY(content(QStringLiteral("deck_A_data")).contains("\"two\""));

        for (const ItemId &selected : {ItemId::none(), ItemId::generate()}) {  // nothing, or an item since deleted
            sesD().selectedId = selected;
            trigger("addCardAction");
            QVERIFY(!panel());
            QVERIFY(child<QLabel>("statusText")->text().contains(QStringLiteral("Select a deck")));
            // Clears the message, so that the second pass cannot succeed on text left over from
            // the first.
            QTest::mouseClick(child<QAbstractButton>("dismissStatus"), Qt::LeftButton);
        }
    }

    // Commands that cannot act say why; a deletion names what it takes.
    void commandsSayWhyAndWhat()
    {
        addDeck(QStringLiteral("A"));
        addSubdeck(QStringLiteral("A"), QStringLiteral("A1"));
        const DeckPtr a = sesD().treeManager.tree->list->at(0).deckPtr();
        sesD().treeManager.tryAddCard(QNCard("x", "y"), a->list->at(0).uniqueId(), {}, {});
        sesD().treeManager.tryAddCard(QNCard("z", "w"), a->uniqueId, {}, {});
        window_->home()->rebuild();
        const auto status = [this] { return child<QLabel>("statusText")->text(); };

        selectRow(QStringLiteral("A"));
        trigger("moveUnderAction");  // nothing follows the last deck
        QVERIFY2(status().contains(QStringLiteral("Move Under needs a deck")), qPrintable(status()));
        sesD().selectedId = ItemId::none();
        trigger("statisticsAction");
        QVERIFY(!panel());
        QVERIFY2(status().contains(QStringLiteral("Select a deck to see its statistics")), qPrintable(status()));

        selectRow(QStringLiteral("A"));
        trigger("deleteWholeAction");
        // The count takes in subdecks: one card is in A itself and one in A1.
        QCOMPARE(panel()->findChild<QLabel *>(QStringLiteral("deletedItem"))->text(),
                 QStringLiteral("The deck \u201cA\u201d with 2 cards"));
        QTest::keyClick(panel(), Qt::Key_Escape);
        trigger("deleteContentsAction");
        QCOMPARE(panel()->findChild<QLabel *>(QStringLiteral("deletedItem"))->text(),
                 QStringLiteral("Everything in \u201cA\u201d: 2 cards"));
        QTest::keyClick(panel(), Qt::Key_Escape);
        // The rows are A, A1 and the two cards, so neither cancelled deletion removed anything.
        QCOMPARE(labels().size(), 4);
    }

    // The list fits the window: no scrolling sideways, and Tab never scrolls it away.
    void listFitsTheWindowAndTabKeepsItInSight()
    {
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            addDeck(name);
        window_->resize(1200, 800);
        auto *area = child<QScrollArea>("deckListArea");
        // Equal widths mean that no scroll bar takes room beside the list. The layout follows the
        // resize later, hence the wait.
        QTRY_COMPARE(area->viewport()->width(), area->width());
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        QVERIFY(!area->verticalScrollBar()->isVisible());
        selectRow(QStringLiteral("B"));
        QVERIFY(list()->hasFocus());
        for (int i = 0; i < 4; ++i) {
            // A QScrollArea scrolls to a child that gains focus through Tab, which could push the
            // list out of sight. Each press goes to whichever widget has the focus by then.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(area->horizontalScrollBar()->value(), 0);
            QCOMPARE(area->verticalScrollBar()->value(), 0);
        }
        const QRect shown(list()->mapTo(area->viewport(), QPoint()), list()->size());
        QVERIFY(area->viewport()->rect().contains(shown));
    }

    // A deck just added is selected and scrolled into view.
    void newDeckIsSelectedAndShown()
    {
        // These go straight into the tree, and only the last deck goes through the panel, since
        // the selecting and scrolling after a confirmed panel is what is tested.
        for (int i = 0; i < 60; ++i)
            sesD().treeManager.addDeck(Deck(QStringLiteral("Deck %1").arg(i)));
        window_->home()->rebuild();
        addDeck(QStringLiteral("Newest"));
        const int row = rowOf(QStringLiteral("Newest"));
        QCOMPARE(sesD().selectedId, rows().row(row).itemId);
        QVERIFY(list()->viewport()->rect().contains(list()->visualRect(rows().index(row))));
    }

    // A row's counts follow the clock: a card that falls due is counted without a click.
    void countsFollowTheClock()
    {
        addDeck(QStringLiteral("A"));
        const DeckPtr a = sesD().treeManager.tree->list->at(0).deckPtr();
        sesD().treeManager.tryAddCard(QNCard("x", "y"), a->uniqueId, {}, {});
        a->list->at(0).cardPtr()->nextStudyTime = clock_.nowSeconds() + 1;
        // The due time was written directly into the card, so the tree has to be told before its
        // counts can be right.
        sesD().treeManager.dueTimesChanged({a->list});
        window_->home()->rebuild();
        QCOMPARE(rows().row(rowOf(QStringLiteral("A"))).toView, 0);
        // With a clock at 1000 the card is due at 1001, and this moves the time to 1005. Nothing
        // is clicked or rebuilt, so the window has to notice by itself.
        clock_.setSeconds(clock_.nowSeconds() + 5);
        QTRY_COMPARE(rows().row(rowOf(QStringLiteral("A"))).toView, 1);
    }

    void settingsApplyAtOnceAndAreSaved()
    {
        addDeck(QStringLiteral("A"));
        const int labelBefore = pointOn(0, DeckRowDelegate::Part::Label).x();
        auto *menu = child<QMenu>("settingsMenu");
        // The switches are inside this menu, so it has to be open before they can be clicked.
        menu->popup(window_->mapToGlobal(QPoint(100, 60)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(child<QAbstractButton>("cardsTotalSwitch"), Qt::LeftButton);
        QVERIFY(state_->globals.totalCards);
        QTest::mouseClick(child<QAbstractButton>("rememberProgressSwitch"), Qt::LeftButton);
        QVERIFY(state_->store.keepsProgress());
        QVERIFY(menu->isVisible());  // using a control leaves the menu open
        menu->close();
        QVERIFY(pointOn(0, DeckRowDelegate::Part::Label).x() > labelBefore);  // "0 total " now precedes it

        // The lowest slider position stands for a difficulty of 2.0, which gives two buttons.
        child<QSlider>("difficultySlider")->setValue(0);
        QCOMPARE(child<QLabel>("difficultyValue")->text(), QStringLiteral("2.0"));
        QCOMPARE(state_->globals.difficultyButtons, 2);
        drain();
        const auto saved = SettingsData::fromJson(readFile(dir_->path() + QStringLiteral("/settings.json")));
        QVERIFY(saved.ok());
        QVERIFY(saved.value().totalCards);
        QVERIFY(saved.value().rememberProgress);
        // Remembered progress is kept in a file of its own beside the deck's content.
        QVERIFY(QFileInfo::exists(saves() + QStringLiteral("/deck_A_data/progress.json")));
        QCOMPARE(saved.value().sliderPos, 0.0);
        QCOMPARE(saved.value().theme, QStringLiteral("original"));

        // The controls have to take their positions from the saved settings, not just the state.
        restart();
        QVERIFY(child<QAbstractButton>("cardsTotalSwitch")->isChecked());
        QVERIFY(child<QAbstractButton>("rememberProgressSwitch")->isChecked());
        QCOMPARE(child<QSlider>("difficultySlider")->value(), 0);
    }

    // One count lies below and one above the four messages that the line shows before it offers
    // the button for the rest.
    void statusLineShowsWhatCouldNotBeRead_data()
    {
        QTest::addColumn<int>("damaged");
        QTest::newRow("one deck") << 1;
        QTest::newRow("a hundred decks") << 100;
    }

    // Every problem can be read, within a bounded part of the window, until dismissed.
    void statusLineShowsWhatCouldNotBeRead()
    {
        QFETCH(int, damaged);
        QStringList folders;
        for (int i = 0; i < damaged; ++i) {
            folders.append(QStringLiteral("deck_Bad_%1_data").arg(i));
            // The damaged files must be in place before restart(), which is when the decks are
            // read.
            writeFile(saves() + QLatin1Char('/') + folders.last() + QStringLiteral("/content.json"), "{broken");
        }
        restart();
        auto *status = child<StatusLine>("statusLine");
        auto *text = child<QLabel>("statusText");
        auto *more = child<QAbstractButton>("statusMore");
        QVERIFY(status->isVisible());
        // Counts the folders named in the text at that moment. The "_data" ending keeps
        // deck_Bad_1_data from also matching inside deck_Bad_10_data.
        const auto shown = [&] {
            return std::count_if(folders.begin(), folders.end(), [&](const QString &folder) { return text->text().contains(folder); });
        };
        QCOMPARE(more->isVisible(), damaged > 4);
        if (more->isVisible()) {
            QCOMPARE(more->text(), QStringLiteral("Show all %1 messages").arg(damaged));
            QVERIFY(shown() < damaged);
            QTest::mouseClick(more, Qt::LeftButton);
            QCOMPARE(more->text(), QStringLiteral("Hide"));
        }
        QCOMPARE(shown(), damaged);

        // The text scrolls inside the line, unclipped, and the deck list keeps the window.
        auto *scroll = child<QScrollArea>("statusScroll");
        // Once the layout has followed the new text, the button sits below it.
        QTRY_VERIFY(scroll->geometry().bottom() < (more->isVisible() ? more->geometry().top() : status->height()));
        // Up to four messages fit without scrolling; a hundred must give the scroll bar a range.
        QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, damaged > 4);
        // A label lower than its wrapped text needs at this width would cut off the last lines.
        QVERIFY(text->height() >= text->heightForWidth(text->width()));
        QCOMPARE(window_->height(), 900);
        // The lower edge of the line must meet the lower edge of the window, so a long text cannot
        // push it out of view.
        QCOMPARE(status->mapTo(window_.get(), QPoint(0, status->height())).y(), 900);
        QVERIFY2(status->height() < 900 / 3, qPrintable(QString::number(status->height())));
        QVERIFY(child<QWidget>("body")->height() > 900 / 2);

        QTest::mouseClick(child<QAbstractButton>("dismissStatus"), Qt::LeftButton);
        QVERIFY(!status->isVisible());
        QVERIFY(text->text().isEmpty());
    }
};

// The class has Q_OBJECT and is defined in a source file, so its generated .moc has to be included
// after it.
QUENNEL_GUI_TEST_MAIN(TestMainScreen)
#include "test_main_screen.moc"
