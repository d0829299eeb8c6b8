/*
 * Carries out the commands that act on the selected deck or card. A command that needs a panel
 * fills it and hands it a closure; the change is made in that closure once the user confirms, then
 * the panel closes and the main screen is rebuilt. Moves need no panel and act at once. Card texts
 * and picked files come back through the session, deck names and flags through state, which
 * outlives a single panel.
 */
#include "gui/deck_commands.h"

#include "core/rows/display_info.h"
#include "gui/card_editor.h"
#include "gui/discard_question.h"
#include "gui/editing_panel.h"
#include "gui/panel_controls.h"
#include "gui/session/session_data.h"
#include "gui/statistics_panel.h"
#include "gui/tool_text.h"

namespace {

constexpr double deckPanelWidth = 360;
constexpr double confirmPanelWidth = 320;
constexpr double cardPanelWidth = 850;

}  // namespace

DeckCommands::DeckCommands(SessionData &sesD, GlobalSettings &settings, ContentServices &content, QWidget *panelHost,
                           std::function<void()> rebuild, std::function<void(const QString &)> tell)
    : sesD_(sesD), settings_(settings), content_(content), panelHost_(panelHost), rebuild_(std::move(rebuild)), tell_(std::move(tell))
{
}

void DeckCommands::statistics()
{
    // Asks the tree directly instead of using selectedItem, because a card is refused as well and
    // one message covers both cases.
    const auto item = sesD_.treeManager.getItemFromId(sesD_.selectedId);
    if (!item || !item->isDeck())
        return tell_(QStringLiteral("Select a deck to see its statistics"));
    showPanel(sesD_, statisticsPanel(sesD_, *item->deck(), settings_), panelHost_);
}

bool DeckCommands::panelOpen() const { return !sesD_.openPanel.isNull(); }

// An id that leads to no item counts as no selection: either way the user is told and the result
// is empty, so callers just return.
std::optional<Item> DeckCommands::selectedItem() const
{
    std::optional<Item> item;
    if (sesD_.selectedId != ItemId::none())
        item = sesD_.treeManager.getItemFromId(sesD_.selectedId);
    if (!item)
        tell_(QStringLiteral("Select a deck or a card first"));
    return item;
}

// The name is held by reference for as long as the panel can use it, so nameController must
// outlive the panel; the callers pass members of state. The deck is held by shared pointer and
// stays alive with the closures.
void DeckCommands::showDeckPanel(const QString &title, QString &nameController, const DeckPtr &deck,
                                 const QString &confirmText, std::function<void()> confirm)
{
    auto *panel = buildSizePanelSettings(
        [this, title, &nameController, deck, confirmText, confirm](const SetPanelState &setPanelState) {
            return QList<QWidget *>{
                new ToolText(title),
                nameField(nameController, deckPanelWidth),
                deckFlagsRow(state, *deck, setPanelState),
                buttonsRow(deckPanelWidth, QStringLiteral("Cancel"), [this] { removeOverlay(sesD_); }, confirmText, confirm),
            };
        },
        deckPanelWidth);
    showPanel(sesD_, panel, panelHost_);
}

void DeckCommands::addDeck()
{
    auto deck = std::make_shared<Deck>();
    // Edit Deck puts its deck's flags into state and cancelling leaves them there, so both are
    // cleared before a new deck.
    state.shuffle = false;
    state.hiddenByDefault = false;
    showDeckPanel(QStringLiteral("Add Deck"), state.topDeckNameController, deck, QStringLiteral("Confirm"), [this, deck] {
        deck->name = state.topDeckNameController;
        sesD_.treeManager.addDeck(*deck);
        // Read after addDeck, from the end of the top list, so that the new deck is the selected
        // one when the screen is rebuilt.
        sesD_.selectedId = sesD_.treeManager.tree->list->back().uniqueId();
        state.topDeckNameController.clear();
        removeOverlay(sesD_);
        rebuild_();
    });
}

void DeckCommands::addSubdeck()
{
    if (!selectedItem())
        return;
    auto deck = std::make_shared<Deck>();
    state.shuffle = false;
    state.hiddenByDefault = false;
    showDeckPanel(QStringLiteral("Add Subdeck"), state.deckNameController, deck, QStringLiteral("Confirm"), [this, deck] {
        deck->name = state.deckNameController;
        sesD_.treeManager.tryAddSubdeck(*deck, sesD_.selectedId);
        state.deckNameController.clear();
        removeOverlay(sesD_);
        rebuild_();
    });
}

// confirm takes no arguments: it finds the typed texts and the pending files in the session. That
// is why store lets the editor finish and keep its picks before calling it.
void DeckCommands::showCardPanel(const QString &title, const QNCard &card, const QString &confirmText,
                                 std::function<void()> confirm)
{
    // The editor is made once: a rebuild of the panel's controls would empty the pending picks.
    auto *editor = new TextFieldWithMathJaxPreview(sesD_, card, content_);
    // Typed text is not thrown away without asking.
    const auto cancel = [this, editor] {
        if (editor->hasChanges())
            askBeforeDiscarding(editor, [this] { removeOverlay(sesD_); });
        else
            removeOverlay(sesD_);
    };
    const auto store = [editor, confirm] {
        editor->finishOpening();  // a long face may still be going into its field
        editor->keepPicks();
        confirm();
    };
    auto *panel = buildSizePanelSettings(
        [title, editor, confirmText, cancel, store](const SetPanelState &) {
            return QList<QWidget *>{
                new ToolText(title),
                editor,
                buttonsRow(cardPanelWidth, QStringLiteral("Cancel"), cancel, confirmText, store),
            };
        },
        cardPanelWidth);
    showPanel(sesD_, panel, panelHost_);
    editor->setFocus();
}

void DeckCommands::addCard()
{
    // Said before anything is typed: nothing typed is ever dropped for want of a deck.
    const ItemId target = sesD_.selectedId;
    if (!sesD_.treeManager.getItemFromId(target)) {
        tell_(QStringLiteral("Select a deck, or a card to add beside, before adding a card"));
        return;
    }
    // The preview and the picks belong to the deck the card joins, whatever was shown last.
    sesD_.viewedId = target;
    // The closure shares ownership of the card, which must live on after this method returns. The
    // target id is copied, so the card joins the place chosen at opening even if the selection
    // changes meanwhile.
    auto card = std::make_shared<QNCard>();
    showCardPanel(QStringLiteral("Add Card"), *card, QStringLiteral("Confirm"), [this, card, target] {
        card->front = sesD_.editFront.toUtf8();
        card->back = sesD_.editBack.toUtf8();
        sesD_.treeManager.tryAddCard(*card, target, sesD_.pendingFiles, sesD_.pendingKeys);
        removeOverlay(sesD_);
        rebuild_();
    });
}

void DeckCommands::editCard(const CardPtr &card)
{
    showCardPanel(QStringLiteral("Edit Card"), *card, QStringLiteral("Save"), [this, card] {
        // A second record is built with the same id and study time; the old one is passed beside
        // it as the one to replace.
        QNCard edited(sesD_.editFront.toUtf8(), sesD_.editBack.toUtf8(), card->nextStudyTime, card->uniqueId);
        edited.progress = card->progress;  // new words, same card: what was learned of it stays
        if (const auto top = sesD_.treeManager.tryReplaceCard(*card, edited)) {
            SaveNLoad &store = sesD_.treeManager.store();
            // Files and keys are paired by index and the loop stops at the shorter list: three
            // files with two keys store two assets. The content is rewritten only after them.
            for (qsizetype i = 0; i < sesD_.pendingFiles.size() && i < sesD_.pendingKeys.size(); ++i)
                store.saveAsset(sesD_.pendingFiles[i], sesD_.pendingKeys[i], *top);
            store.rewriteContent(*top);
        }
        removeOverlay(sesD_);
        rebuild_();
    });
}

void DeckCommands::moveUp()
{
    if (!selectedItem())
        return;
    sesD_.treeManager.tryMoveUp(sesD_.selectedId);
    rebuild_();
}

void DeckCommands::moveDown()
{
    if (!selectedItem())
        return;
    sesD_.treeManager.tryMoveDown(sesD_.selectedId);
    rebuild_();
}

void DeckCommands::moveUnder()
{
    if (!selectedItem())
        return;
    // Asked beforehand so that the user hears why nothing moves.
    if (!sesD_.treeManager.canMoveUnder(sesD_.selectedId))
        return tell_(QStringLiteral("Move Under needs a deck just below the selected item"));
    sesD_.treeManager.tryMoveUnder(sesD_.selectedId);
    rebuild_();
}

void DeckCommands::edit()
{
    const std::optional<Item> item = selectedItem();
    if (!item)
        return;
    if (!item->isDeck()) {
        sesD_.viewedId = item->uniqueId();  // the card's own deck's pictures in the preview
        return editCard(item->cardPtr());
    }
    // The panel starts from copies in state; Save writes them back through this shared pointer and
    // then has the content rewritten.
    const DeckPtr deck = item->deckPtr();
    state.deckNameController = deck->name;
    state.shuffle = deck->shuffle;
    state.hiddenByDefault = deck->hiddenByDefault;
    showDeckPanel(QStringLiteral("Edit Deck"), state.deckNameController, deck, QStringLiteral("Save"), [this, deck] {
        deck->name = state.deckNameController;
        deck->shuffle = state.shuffle;
        deck->hiddenByDefault = state.hiddenByDefault;
        // The store rewrites content by top deck, so a change to a subdeck rewrites the top deck
        // it belongs to.
        if (const auto top = sesD_.treeManager.getTopDeckFromId(sesD_.selectedId))
            sesD_.treeManager.store().rewriteContent(*top);
        removeOverlay(sesD_);
        // Add Subdeck uses the same name field and would otherwise open with the name just saved.
        state.deckNameController.clear();
        state.shuffle = false;
        state.hiddenByDefault = false;
        rebuild_();
    });
}

// For a card contentsOnly has no effect. A deck named Verbs holding one card gives: Everything in
// “Verbs”: 1 card, when only its contents go, and otherwise: The deck “Verbs” with 1 card.
QString DeckCommands::describe(const Item &item, bool contentsOnly)
{
    const auto cards = [](qint64 n) { return n == 1 ? QStringLiteral("1 card") : QStringLiteral("%1 cards").arg(n); };
    if (const QNCard *card = item.card())
        return QStringLiteral("The card “%1”").arg(getDisplay(card->front, card->back));
    const Deck &deck = *item.deck();
    const QString name = deck.name.isEmpty() ? QStringLiteral("Blank Name") : deck.name;
    const qint64 total = sesD_.treeManager.totalToview(deck).second;
    // Both values go into a single arg call, which does not scan inserted text again, so a deck
    // named “%2” keeps its name.
    return contentsOnly ? QStringLiteral("Everything in “%1”: %2").arg(name, cards(total))
                        : QStringLiteral("The deck “%1” with %2").arg(name, cards(total));
}

void DeckCommands::deleteContents()
{
    const std::optional<Item> item = selectedItem();
    if (!item)
        return;
    if (!item->isDeck())
        return tell_(QStringLiteral("Delete Contents empties a deck: select a deck"));
    showPanel(sesD_, confirmDeletionPanel(QStringLiteral("Delete Contents"), describe(*item, true), confirmPanelWidth, sesD_, [this] {
                  // The tree is asked again on confirming: if the item is gone by then nothing is
                  // deleted, but the panel still closes and the screen is rebuilt.
                  if (selectedItem())
                      sesD_.treeManager.tryDeleteContents(sesD_.selectedId);
                  removeOverlay(sesD_);
                  rebuild_();
              }),
              panelHost_);
}

void DeckCommands::deleteWhole()
{
    const std::optional<Item> item = selectedItem();
    if (!item)
        return;
    showPanel(sesD_, confirmDeletionPanel(QStringLiteral("Delete Whole"), describe(*item, false), confirmPanelWidth, sesD_, [this] {
                  if (selectedItem())
                      sesD_.treeManager.tryDeleteWhole(sesD_.selectedId);
                  removeOverlay(sesD_);
                  rebuild_();
              }),
              panelHost_);
}
