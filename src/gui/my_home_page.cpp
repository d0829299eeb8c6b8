/*
 * Builds the main screen and keeps it in step with the session state it shares with its panels and
 * commands. Taps on the deck list and the Go back button change that state and then call
 * rebuild(), which picks the deck list, the study panel or the finished panel from showTree and
 * studying. While the list is on show, a timer calls rebuild() again when the counts are due to
 * change. The constructor makes the widgets first and calls rebuild() last, because rebuild()
 * dereferences them.
 */
#include "gui/my_home_page.h"

#include "gui/card_panel.h"
#include "gui/cards_display.h"
#include "gui/deck_list_model.h"
#include "gui/deck_list_view.h"
#include "gui/deck_row_delegate.h"
#include "gui/keep_open_menu.h"
#include "gui/panel_controls.h"
#include "gui/session/app_state.h"
#include "gui/session/review.h"
#include "gui/settings_block.h"
#include "gui/status_line.h"
#include "gui/tools_menu.h"
#include "sharing/exchange_client.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr int areaWidth = 2000;
constexpr int areaHeight = 1000;
// The upper limit of the margin that resizeEvent() works out, not a fixed width.
constexpr int areaMargin = 100;
constexpr int minimumAreaWidth = 300;
constexpr int minimumAreaHeight = 160;

QPushButton *filledButton(const QString &text, const char *objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(objectName));
    // A push button that has a menu draws an arrow; the added rule hides it on Tools and Settings.
    button->setStyleSheet(filledButtonStyle(QStringLiteral("#3F6836"))
                          + QStringLiteral("QPushButton::menu-indicator { image: none; width: 0; }"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Members are initialised in the order of their declaration, so statusLine_ must be declared
// before sharing_ and packageImport_, which take a reference to what it points to. The rebuild
// callbacks are handed out here while deckListArea_ and emptyStrip_ are still null, so none may
// run before the body has built both.
MyHomePage::MyHomePage(AppState &state, ContentServices &content, ExchangeClient &exchange, QWidget *parent)
    : QWidget(parent), state_(state), content_(content), statusLine_(new StatusLine),
      commands_(state.sesD, state.globals, content_, this, [this] { rebuild(); },
                [this](const QString &why) { statusLine_->addMessage(why); }),
      sharing_(state.sesD, commands_.state, state.globals.theme, exchange, *statusLine_, this, [this] { rebuild(); }),
      packageImport_(state.sesD, *statusLine_, this, [this] { rebuild(); }),
      rows_(new DeckListModel(state.sesD.treeManager.rows(), this)), list_(new DeckListView(state.sesD)), emptyStrip_(nullptr),
      deckListArea_(nullptr),
      studyPanel_(new CardsDisplay(state.sesD, state.globals, content_, [this] { rebuild(); })),
      finishedPanel_(new CardPanel([this] { return buildFinishedColumn(); }))
{
    setObjectName(QStringLiteral("homePage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildAppBar());
    // One row of the deck list, the study panel and the finished panel; at most one shows.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("body"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    deckListArea_ = buildDeckListArea();
    row->addWidget(deckListArea_, 1);
    row->addWidget(studyPanel_, 1);
    finishedPanel_->setObjectName(QStringLiteral("finishedPanel"));
    row->addWidget(finishedPanel_, 1);
    column->addWidget(body, 1);
    column->addWidget(statusLine_);

    // Single shot, because followCountChanges() works out a new wait at each rebuild that shows
    // the list.
    countsTimer_.setSingleShot(true);
    connect(&countsTimer_, &QTimer::timeout, this, &MyHomePage::rebuild);
    for (const LoadProblem &problem : std::as_const(state.problems))
        statusLine_->addMessage(problem.describe());
    connect(&state.store, &SaveNLoad::failed, statusLine_, &StatusLine::addMessage);
    connect(&exchange, &ExchangeClient::progress, statusLine_, &StatusLine::setProgress);
    connect(&exchange, &ExchangeClient::failed, statusLine_, [this](const QString &message) {
        qWarning().noquote() << message;
        statusLine_->setProgress({});
        statusLine_->addMessage(message);
    });
    rebuild();
}

QWidget *MyHomePage::buildAppBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("appBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);

    QPushButton *tools = filledButton(QStringLiteral("Tools"), "toolsButton");
    toolsMenu_ = buildToolsMenu(
        this, commands_, [this] { sharing_.importDecks(); }, [this] { sharing_.exportDeck(); },
        [this] { packageImport_.chooseAndImport(); });
    tools->setMenu(toolsMenu_);

    QPushButton *settings = filledButton(QStringLiteral("Settings"), "settingsButton");
    settingsMenu_ = new QMenu(this);
    settingsMenu_->setObjectName(QStringLiteral("settingsMenu"));
    settingsBlock_ = new SettingsBlock(state_.globals, state_.sesD.treeManager);
    auto *block = new QWidgetAction(settingsMenu_);
    // The action takes ownership of the block and the menu owns the action, so settingsBlock_ is
    // valid as long as the menu lives.
    block->setDefaultWidget(settingsBlock_);
    settingsMenu_->addAction(block);
    connect(settingsBlock_, &SettingsBlock::changed, this, &MyHomePage::rebuild);
    settings->setMenu(settingsMenu_);

    row->addWidget(tools);
    row->addWidget(settings);
    row->addStretch(1);
    return bar;
}

QWidget *MyHomePage::buildDeckListArea()
{
    auto *region = new QWidget;
    region->setObjectName(QStringLiteral("deckListRegion"));
    // As large as the window allows, up to the full area: no scrolling sideways at the
    // usual sizes, and a focus change never has to scroll to bring the list in.
    region->setMaximumSize(areaWidth, areaHeight);
    region->setMinimumSize(minimumAreaWidth, minimumAreaHeight);
    region->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A plain child widget does not paint its Window colour by itself; without this the palette
    // set below would not show on the region.
    region->setAutoFillBackground(true);
    QPalette palette = region->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(state_.globals.theme.base1));
    palette.setColor(QPalette::Base, QColor::fromRgba(state_.globals.theme.base1));
    region->setPalette(palette);
    list_->setPalette(palette);

    auto *delegate = new DeckRowDelegate(*rows_, state_.globals, state_.sesD, list_);
    list_->setModel(rows_);
    list_->setRowDelegate(delegate);
    SessionData &sesD = state_.sesD;
    connect(list_, &DeckListView::iconTapped, this, [this, &sesD](const ItemId &id) {
        sesD.treeManager.trySwitchHiddenBoolean(id);
        rebuild();
    });
    connect(list_, &DeckListView::labelTapped, this, &MyHomePage::tapLabel);
    connect(list_, &DeckListView::labelDoubleTapped, this, &MyHomePage::studyDeck);
    // Only the selection is dropped; viewedId keeps the item viewed last.
    connect(list_, &DeckListView::selectionCleared, this, [this, &sesD] {
        sesD.selectedId = ItemId::none();
        rebuild();
    });

    emptyStrip_ = buildEmptyStrip();
    auto *halves = new QHBoxLayout(region);
    halves->setContentsMargins(0, 0, 0, 0);
    halves->setSpacing(0);
    // With equal stretch the strip takes one half while there are no rows. Once rebuild() hides
    // it, the list gets the whole width.
    halves->addWidget(emptyStrip_, 1);
    halves->addWidget(list_, 1);

    auto *margin = new QWidget;
    margin->setObjectName(QStringLiteral("deckListMargin"));
    deckListMargins_ = new QVBoxLayout(margin);
    deckListMargins_->addWidget(region);

    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("deckListArea"));
    area->setAlignment(Qt::AlignCenter);
    area->setFrameShape(QFrame::NoFrame);
    // The content grows with the area, so scroll bars are needed only when the window leaves less
    // room than the region's minimum size and its margins.
    area->setWidgetResizable(true);
    area->setWidget(margin);
    return area;
}

QWidget *MyHomePage::buildEmptyStrip()
{
    auto *half = new QWidget;
    half->setObjectName(QStringLiteral("emptyTreeStrip"));
    auto *strip = new QWidget;
    strip->setFixedSize(280, 50);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    QPushButton *add = filledButton(QStringLiteral("Add Deck"), "emptyAddDeckButton");
    QPushButton *import = filledButton(QStringLiteral("Import Deck"), "emptyImportDeckButton");
    connect(add, &QPushButton::clicked, this, [this] { commands_.addDeck(); });
    connect(import, &QPushButton::clicked, this, [this] { sharing_.importDecks(); });
    row->addWidget(add);
    row->addWidget(new QLabel(QStringLiteral(" or ")));
    row->addWidget(import);
    auto *centre = new QVBoxLayout(half);
    centre->addWidget(strip, 0, Qt::AlignCenter);
    return half;
}

// A tap on the selected item deselects it but still makes it the viewed one: two taps on the same
// item leave selectedId at none and viewedId at that item.
void MyHomePage::tapLabel(const ItemId &id)
{
    SessionData &sesD = state_.sesD;
    sesD.selectedId = sesD.selectedId == id ? ItemId::none() : id;
    sesD.viewedId = id;
    rebuild();
}

// An id that names no item, or an item that is no deck, changes neither the session nor the
// screen. The viewedId set here is also how summarizeStudy() finds the studied deck again.
void MyHomePage::studyDeck(const ItemId &id)
{
    SessionData &sesD = state_.sesD;
    const std::optional<Item> item = sesD.treeManager.getItemFromId(id);
    if (!item || !item->isDeck())
        return;
    startStudySession(sesD, *item->deck());
    // Set even when the deck has no card, so its assets are the ones shown next.
    sesD.viewedId = id;
    rebuild();
}

// Makes the content of finishedPanel_ when that panel asks for it. The summary label starts
// without text, and summarizeStudy() finds it by its object name, so the name must be the same in
// both places.
QWidget *MyHomePage::buildFinishedColumn()
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->addStretch(1);
    auto *text = new QLabel(QStringLiteral("Finished deck"));
    text->setObjectName(QStringLiteral("finishedText"));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    auto *summary = new QLabel;
    summary->setObjectName(QStringLiteral("finishedSummary"));
    summary->setAlignment(Qt::AlignHCenter);
    layout->addWidget(summary, 0, Qt::AlignHCenter);
    auto *goBack = new QPushButton(QStringLiteral("Go back"));
    goBack->setObjectName(QStringLiteral("goBackButton"));
    goBack->setStyleSheet(filledButtonStyle(QColor::fromRgba(state_.globals.theme.accent1).name()));
    goBack->setCursor(Qt::PointingHandCursor);
    connect(goBack, &QPushButton::clicked, this, [this] {
        endStudySession(state_.sesD);
        rebuild();
    });
    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut. Both
    // belong to the column and go when it is deleted.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(key, column), &QShortcut::activated, goBack, [this, goBack, key] {
            // An open panel is offered the key first; the study ends only if passToOpenPanel()
            // returns false.
            if (!passToOpenPanel(state_.sesD, key))
                goBack->click();
        });
    }
    layout->addWidget(goBack, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return column;
}

// Brings the whole screen in line with the session state, so a handler changes the state first and
// calls this afterwards. With showTree set the list shows, whatever studying says; with both false
// the finished panel shows.
void MyHomePage::rebuild()
{
    const SessionData &sesD = state_.sesD;
    // The list is made anew only when it is on show: a study's presses never wait for it.
    if (sesD.showTree) {
        // The result is not used; the call is made for its effect in the tree manager, ahead of
        // the model's reload.
        state_.sesD.treeManager.rows();
        rows_->reload();
        emptyStrip_->setVisible(rows_->rowCount() == 0);
        followCountChanges();
        // Must follow the reload, since it scrolls to an index of the model and needs the new rows
        // there.
        revealNewSelection();
    } else {
        // With the list hidden there are no counts to keep current; the next rebuild that shows it
        // sets the timer again.
        countsTimer_.stop();
    }
    // Hiding the area with the list focused would make it pass the focus on and scroll
    // the list to its middle; the list must come back as it was left.
    QWidget *focused = QApplication::focusWidget();
    if (!sesD.showTree && focused && deckListArea_->isAncestorOf(focused))
        focused->clearFocus();
    deckListArea_->setVisible(sesD.showTree);
    studyPanel_->refresh();
    finishedPanel_->setVisible(!sesD.showTree && !sesD.studying);
    // isVisible() also depends on the parents, so the rebuild in the constructor, before the
    // window is shown, writes no summary.
    if (finishedPanel_->isVisible())
        summarizeStudy();
    settingsBlock_->showValues();
    if (sesD.showTree)
        list_->viewport()->update();
}

// Scrolls to a newly selected top-level item, once per change of selection. Without revealed_,
// each rebuild, even one from the timer, would pull the list back to the selection after the user
// had scrolled away.
void MyHomePage::revealNewSelection()
{
    const SessionData &sesD = state_.sesD;
    if (sesD.selectedId == revealed_)
        return;
    // Noted before the search, so an item that is not at the top level, or has no row, is not
    // looked for again at the next rebuild.
    revealed_ = sesD.selectedId;
    // A deck just added or imported may lie below the fold; rows tapped are on screen already.
    const ItemList &topLevel = *sesD.treeManager.tree->list;
    // The test comes before the decrement: three items are visited as 2, 1, 0, and an empty list
    // not at all, though the index is unsigned. Starting at the end finds an item added last at
    // once.
    for (size_t i = topLevel.size(); i-- > 0;) {
        if (topLevel[i].uniqueId() != sesD.selectedId)
            continue;
        // The place in the top-level list is not used as the row in the view; topLevelRow()
        // translates it and may give none.
        if (const std::optional<qsizetype> row = state_.sesD.treeManager.rows().topLevelRow(i))
            list_->scrollTo(rows_->index(int(*row), 0));
        return;
    }
}

// Writes the result under "Finished deck". One grade and three cards held back give "1 card
// answered" and, on a second line, "3 new cards wait for another day: today's limit is reached".
void MyHomePage::summarizeStudy()
{
    auto *summary = finishedPanel_->findChild<QLabel *>(QStringLiteral("finishedSummary"));
    if (!summary)
        return;
    SessionData &sesD = state_.sesD;
    const qsizetype answered = sesD.grades.size();
    QString text = answered == 1 ? QStringLiteral("1 card answered") : QStringLiteral("%1 cards answered").arg(answered);
    const std::optional<Item> studied = sesD.treeManager.getItemFromId(sesD.viewedId);
    // The viewed item may be gone or be no deck; it then counts as nothing held back and the
    // second line is left out.
    const qint64 heldBack = studied && studied->isDeck() ? sesD.treeManager.newCardsHeldBack(*studied->deck()) : 0;
    if (heldBack > 0)
        text += QStringLiteral("\n%1 new %2 for another day: today's limit is reached")
                    .arg(heldBack)
                    .arg(heldBack == 1 ? QStringLiteral("card waits") : QStringLiteral("cards wait"));
    summary->setText(text);
}

// Sets the timer for the moment the counts next change. The rebuild it causes comes back here,
// which keeps the chain going while the list is shown.
void MyHomePage::followCountChanges()
{
    TreeManager &tree = state_.sesD.treeManager;
    const qint64 next = tree.nextCountChange();
    // The largest value means that no change lies ahead, so a wait still running from an earlier
    // rebuild is ended.
    if (next == std::numeric_limits<qint64>::max())
        return countsTimer_.stop();
    // Looked at again within the hour, so a clock set forward is caught up with.
    const qint64 wait = std::clamp<qint64>(next - tree.clock().nowMilliseconds(), 20, 3'600'000);
    // A change already past gives a wait of 20 ms rather than a negative one, which also keeps
    // rebuilds from following each other without pause. One two hours away gives 3,600,000 ms,
    // after which the rest is worked out anew. That limit also makes the cast to int lossless.
    countsTimer_.start(int(wait));
}

void MyHomePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The margin around the list shrinks with a small window before the list does.
    const QSize room = deckListArea_->size();
    // An eighth of the shorter side, from 4 to 100 pixels: 1200 by 720 gives 90, 1200 by 900 would
    // give 112 and is held to 100.
    const int margin = std::clamp(std::min(room.width(), room.height()) / 8, 4, areaMargin);
    deckListMargins_->setContentsMargins(margin, margin, margin, margin);
}

void MyHomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the list is up, the study panel loads its pages and the typesetter loads, so the
    // first study starts at once.
    if (!studyPrepared_) {
        // Show events come again whenever the window is hidden and shown, but the preparation is
        // needed once.
        studyPrepared_ = true;
        // A zero timer fires when control is back in the event loop, so this show event does not
        // wait for the loading. With studyPanel_ as context, the call is dropped if the panel is
        // deleted first.
        QTimer::singleShot(0, studyPanel_, [this] {
            content_.faces();  // its typesetter loads beside the window
            studyPanel_->prepare();
        });
    }
}
