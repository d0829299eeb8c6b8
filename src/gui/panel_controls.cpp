/*
 * Builds the controls shared by the command panels, from a name field up to a whole deletion
 * question. Edits go straight into the string, panel state and deck passed by reference, so these
 * must outlive the widgets. Button presses go to the callbacks handed in, which the buttons'
 * connections keep. confirmDeletionPanel puts its panel together from the same button row.
 */
#include "gui/panel_controls.h"

#include "core/records/deck.h"
#include "gui/deck_commands.h"
#include "gui/session/session_data.h"
#include "gui/toggle_switch.h"
#include "gui/tool_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Taken off the panel's width by the name field and the button row: a panel 400 wide gives
// controls 352 wide.
constexpr int panelMargins = 48;
const QString accent = QStringLiteral("#3F6836");

ToggleSwitch *flagSwitch(const QString &objectName, bool on, std::function<void(bool)> changed)
{
    auto *toggle = new ToggleSwitch(QColor(accent));
    toggle->setObjectName(objectName);
    toggle->setChecked(on);
    // Connected after setChecked, so giving the switch its starting state does not call changed.
    QObject::connect(toggle, &ToggleSwitch::toggled, toggle, std::move(changed));
    return toggle;
}

}  // namespace

// Just the normal background is a parameter. The pressed colour is fixed, so a red button also
// turns dark green while it is held down.
QString filledButtonStyle(const QString &background)
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                          " padding: 8px 18px; font-weight: 600; }"
                          "QPushButton:pressed { background: #2C4A26; }")
        .arg(background);
}

QWidget *nameField(QString &controller, double panelWidth)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Name"));
    auto *field = new QLineEdit(controller);
    field->setObjectName(QStringLiteral("nameField"));
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #4A5A45; border-radius: 4px; padding: 8px;"
                                        " background: transparent; } QLineEdit:focus { border: 2px solid #3F6836; }"));
    // Text flows one way, from the field to the string: a later change to controller by other code
    // does not show in the field. The string is captured by reference and has to live as long as
    // the field.
    QObject::connect(field, &QLineEdit::textChanged, field, [&controller](const QString &text) { controller = text; });
    caption->setBuddy(field);
    column->addWidget(caption);
    column->addWidget(field);
    box->setFixedWidth(int(panelWidth) - panelMargins);
    return box;
}

QWidget *deckFlagsRow(DeckPanelState &state, Deck &deck, const SetPanelState &setPanelState)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("Shuffle: ")));
    // setPanelState is copied into the handler because the switch outlives this call, while state
    // and deck are captured by reference. Both assignments sit in the one function handed to
    // setPanelState, which keeps the panel's flag and the deck's field together as a single
    // change.
    layout->addWidget(flagSwitch(QStringLiteral("shuffleSwitch"), state.shuffle, [&state, &deck, setPanelState](bool on) {
        setPanelState([&state, &deck, on] {
            state.shuffle = on;
            deck.shuffle = on;
        });
    }));
    layout->addSpacing(12);
    layout->addWidget(new QLabel(QStringLiteral("Hidden by Default: ")));
    layout->addWidget(flagSwitch(QStringLiteral("hiddenByDefaultSwitch"), state.hiddenByDefault,
                                 [&state, &deck, setPanelState](bool on) {
                                     setPanelState([&state, &deck, on] {
                                         state.hiddenByDefault = on;
                                         deck.hiddenByDefault = on;
                                     });
                                 }));
    return row;
}

QWidget *buttonsRow(double panelWidth, const QString &cancelText, std::function<void()> cancel,
                    const QString &confirmText, std::function<void()> confirm, const QString &confirmColor)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    // The stretch takes up the spare width and so pushes both buttons to the right edge.
    layout->addStretch(1);
    auto *cancelButton = new QPushButton(cancelText);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setFlat(true);
    cancelButton->setStyleSheet(QStringLiteral("QPushButton { color: #3F6836; border: none; padding: 8px 14px;"
                                               " font-weight: 600; } QPushButton:hover { background: #B8DFAC; border-radius: 8px; }"));
    EditingPanel::markCancel(cancelButton);
    QObject::connect(cancelButton, &QPushButton::clicked, cancelButton, std::move(cancel));
    auto *confirmButton = new QPushButton(confirmText);
    confirmButton->setObjectName(QStringLiteral("confirmButton"));
    // An empty confirmColor, the default, means the accent colour; the deletion panel passes its
    // own red.
    confirmButton->setStyleSheet(filledButtonStyle(confirmColor.isEmpty() ? accent : confirmColor));
    EditingPanel::markConfirm(confirmButton);
    QObject::connect(confirmButton, &QPushButton::clicked, confirmButton, std::move(confirm));
    layout->addWidget(cancelButton);
    layout->addWidget(confirmButton);
    row->setFixedWidth(int(panelWidth) - panelMargins);
    return row;
}

// The contents are made by a function given to buildSizePanelSettings, so the texts, the width and
// confirm are captured by value and remain valid after this call returns. sesD is captured by
// reference and must outlive the panel. The function ignores its SetPanelState argument because
// the question has no state to change. Cancel removes the overlay here, whereas confirm is passed
// on as it is, with no removal added.
EditingPanel *confirmDeletionPanel(const QString &title, const QString &what, double width, SessionData &sesD,
                                   std::function<void()> confirm)
{
    return buildSizePanelSettings(
        [title, what, width, &sesD, confirm](const SetPanelState &) {
            auto *named = new QLabel(what);
            named->setObjectName(QStringLiteral("deletedItem"));
            named->setWordWrap(true);
            return QList<QWidget *>{
                new ToolText(title),
                named,
                new QLabel(QStringLiteral("Are you sure?")),
                new QLabel(QStringLiteral("This can't be undone!")),
                buttonsRow(width, QStringLiteral("Cancel"), [&sesD] { removeOverlay(sesD); },
                           QStringLiteral("Confirm"), confirm, QStringLiteral("#D32F2F")),
            };
        },
        width);
}
