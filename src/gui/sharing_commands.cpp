/*
 * Runs the import and export of decks: each command opens a panel whose confirm button starts work
 * through the exchange client. An import takes the picks that the search left in the session
 * record, fetches those decks, adds them to the tree and selects the last one. The flag importing_
 * spans the time from the button press to the client's answer and lets one import run at a time.
 * The callbacks hold this object by pointer, so it must live as long as the panel host, whose
 * disappearance they check for.
 */
#include "gui/sharing_commands.h"

#include "gui/deck_commands.h"
#include "gui/editing_panel.h"
#include "gui/panel_controls.h"
#include "gui/search_and_display.h"
#include "gui/session/session_data.h"
#include "gui/status_line.h"
#include "sharing/exchange_client.h"
#include "sharing/tree_sharing.h"

#include <QAbstractButton>
#include <QLabel>

namespace {

constexpr double exportPanelWidth = 320;
// Wide enough for the 500 pixels of the search results and the panel's margins.
constexpr double importPanelWidth = 548;
// Name of a dynamic property that tells the Import panel from the others. Looking for the confirm
// button alone would not do, since the Export panel gets its buttons from the same buttonsRow.
constexpr char importPanelMark[] = "quennelImportPanel";

QLabel *panelTitle(const QString &text)
{
    auto *title = new QLabel(text);
    title->setObjectName(QStringLiteral("panelTitle"));
    return title;
}

}  // namespace

SharingCommands::SharingCommands(SessionData &sesD, DeckPanelState &panelState, const ColorTheme &theme,
                                 ExchangeClient &client, StatusLine &status, QWidget *panelHost,
                                 std::function<void()> rebuild)
    : sesD_(sesD), panelState_(panelState), theme_(theme), client_(client), status_(status), panelHost_(panelHost),
      rebuild_(std::move(rebuild))
{
}

void SharingCommands::exit()
{
    removeOverlay(sesD_);
    panelState_.topDeckNameController.clear();
}

void SharingCommands::importDecks()
{
    auto *search = new SearchAndDisplay(sesD_, theme_, [this](const QString &query, SearchAndDisplay::Answer answer) {
        client_.searchByName(query, std::move(answer));
    });
    // The status line is the context of the connection, so a search that fails after the line is
    // gone calls nothing.
    QObject::connect(search, &SearchAndDisplay::searchFailed, &status_,
                     [this](const QString &message) { status_.addMessage(QStringLiteral("Search failed: ") + message); });
    auto *panel = buildSizePanelSettings(
        [this, search](const SetPanelState &) {
            return QList<QWidget *>{
                panelTitle(QStringLiteral("Import")),
                search,
                importButtons(),
            };
        },
        importPanelWidth);
    // Set before the panel is shown, so setImporting can recognise it from the moment it is the
    // open one.
    panel->setProperty(importPanelMark, true);
    showPanel(sesD_, panel, panelHost_);
}

QWidget *SharingCommands::importButtons()
{
    QWidget *row = buttonsRow(importPanelWidth, QStringLiteral("Exit"), [this] { exit(); }, QStringLiteral("Import"),
                              [this] { runImport(); });
    // A panel opened while an earlier import still runs starts with its button disabled;
    // setImporting(false) enables it when that import answers.
    row->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->setEnabled(!importing_);
    return row;
}

void SharingCommands::runImport()
{
    // Positions a later, shorter search left behind name no deck: they are passed over.
    QList<DeckAlias> picked;
    // With picks 4 and 0 and only three results left, position 4 is skipped and the deck at 0 is
    // still imported.
    for (const int position : std::as_const(sesD_.pickedResults)) {
        if (position >= 0 && position < sesD_.searchResults.size())
            picked.append(sesD_.searchResults[position]);
    }
    if (picked.isEmpty() || importing_)
        return;
    // One import at a time: a double press would add every picked deck twice.
    setImporting(true);
    status_.setProgress(picked.size() == 1 ? QStringLiteral("Importing 1 deck")
                                           : QStringLiteral("Importing %1 decks").arg(picked.size()));
    // Decks are added only when every fetch has succeeded, in picking order.
    client_.fetchDecks(picked, [this, host = panelHost_, picked](Result<QList<DeckPtr>> fetched) {
        // The guarded pointer turns null when the host is destroyed. It is tested before any
        // member is used, because this object may have gone with the host.
        if (!host)
            return;
        // Done ahead of the error check, so the button comes back after a failure as well.
        setImporting(false);
        if (!fetched.ok()) {
            status_.setProgress({});
            status_.addMessage(fetched.error());
            return;
        }
        QList<ImportedDeck> imported;
        // Deck i is paired with pick i, which relies on the client answering in picking order. The
        // double bound keeps the index valid in both lists if their lengths differ.
        for (qsizetype i = 0; i < fetched.value().size() && i < picked.size(); ++i) {
            imported.append({picked[i], addFetchedDeck(sesD_.treeManager, *fetched.value()[i])});
            rebuild_();
        }
        panelState_.topDeckNameController.clear();
        if (!imported.isEmpty()) {
            sesD_.selectedId = imported.last().topLevel.uniqueId();
            // The selection changed after the last rebuild in the loop, so the screen is built
            // once more to show it.
            rebuild_();
        }
        // Comes last because it needs each picked alias together with the top-level item its deck
        // became in the tree. The progress text is left standing here, as the work goes on.
        client_.saveAssets(imported);
    });
}

void SharingCommands::setImporting(bool importing)
{
    // Set whether or not a panel is open, so that a panel built later reads the right state in
    // importButtons.
    importing_ = importing;
    // The Import panel, if still open, shows that its button waits.
    if (QObject *panel = sesD_.openPanel.data()) {
        if (panel->property(importPanelMark).toBool()) {
            if (auto *button = panel->findChild<QAbstractButton *>(QStringLiteral("confirmButton")))
                button->setEnabled(!importing);
        }
    }
}

void SharingCommands::exportDeck()
{
    if (sesD_.selectedId == ItemId::none())
        return;
    auto *panel = buildSizePanelSettings(
        [this](const SetPanelState &) {
            return QList<QWidget *>{
                panelTitle(QStringLiteral("Export")),
                buttonsRow(exportPanelWidth, QStringLiteral("Exit"), [this] { exit(); }, QStringLiteral("Export"), [this] {
                    // The selection is read when the button is pressed, not when the panel opens.
                    // The leading colons reach the free function; without them the name would mean
                    // this member, which takes no arguments.
                    const Result<Item> started = ::exportDeck(sesD_.treeManager, client_, sesD_.selectedId);
                    if (!started.ok())
                        status_.addMessage(QStringLiteral("Nothing was published: ") + started.error());
                }),
            };
        },
        exportPanelWidth);
    showPanel(sesD_, panel, panelHost_);
    rebuild_();
}
