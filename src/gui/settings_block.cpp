/*
 * Builds the column of settings controls and carries each change along one path: the control's
 * handler writes the new value into the shared settings, hands it to the tree manager where
 * progress or scheduling depends on it, then saves and emits changed(). The same settings also
 * flow the other way, when showValues copies them into the controls with their signals blocked.
 * The settings and the tree manager are held by reference and must outlive the block.
 */
#include "gui/settings_block.h"

#include "core/settings/global_settings.h"
#include "core/settings/settings_data.h"
#include "core/tree/tree.h"
#include "gui/toggle_switch.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A label with its control underneath.
QVBoxLayout *entry(QVBoxLayout *column, const QString &label)
{
    // Returned holding only the label, so the caller adds the control below it. The label has no
    // parent until the pair joins the column, which hands it to the column's widget.
    auto *pair = new QVBoxLayout;
    pair->setSpacing(4);
    pair->addWidget(new QLabel(label));
    column->addLayout(pair);
    return pair;
}

}  // namespace

// The accent colour is read from the theme once, here, and goes into the slider's style and each
// switch. A block that already exists keeps its colour when the theme changes.
SettingsBlock::SettingsBlock(GlobalSettings &settings, TreeManager &trees, QWidget *parent)
    : QWidget(parent),
      settings_(settings),
      trees_(trees),
      accent_(QColor::fromRgba(settings.theme.accent1)),
      slider_(new QSlider(Qt::Horizontal)),
      difficultyValue_(new QLabel),
      newCards_(new QSpinBox),
      retention_(new QDoubleSpinBox),
      maximumInterval_(new QSpinBox)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    slider_->setObjectName(QStringLiteral("difficultySlider"));
    // The slider holds a position, 0 to 2, not a number of buttons;
    // GlobalSettings::difficultyButtonsFor turns one into the other.
    slider_->setRange(0, 2);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setMinimumWidth(160);
    slider_->setCursor(Qt::PointingHandCursor);
    // The negative margins let the handle stand out of the groove: 4 px plus 6 above and 6 below
    // makes 16, equal to its width, and the radius of 8 then makes it a circle.
    slider_->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 4px; background: #D0D0D0; border-radius: 2px; }"
                                          "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                                          "QSlider::handle:horizontal { background: %1; width: 16px; margin: -6px 0;"
                                          " border-radius: 8px; }")
                               .arg(accent_.name()));
    difficultyValue_->setObjectName(QStringLiteral("difficultyValue"));
    // Room for the widest value, so the slider does not shift.
    difficultyValue_->setMinimumWidth(difficultyValue_->fontMetrics().horizontalAdvance(QStringLiteral("0.0")));
    auto *sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(10);
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(difficultyValue_);
    entry(column, QStringLiteral("Difficulty Buttons Number"))->addLayout(sliderRow);
    // The label is refreshed before the save and the signal, so a listener to changed() finds the
    // control and its number in step.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        settings_.setSliderPos(double(position));
        showDifficulty();
        saveAndAnnounce();
    });

    addFlag(column, QStringLiteral("Show Front on Back (Experimental)"), QStringLiteral("frontOnBackSwitch"),
            &GlobalSettings::frontOnBack);
    addFlag(column, QStringLiteral("Display Cards Down"), QStringLiteral("cardsDownSwitch"), &GlobalSettings::cardsDown);
    addFlag(column, QStringLiteral("Display Cards Total"), QStringLiteral("cardsTotalSwitch"), &GlobalSettings::totalCards);
    addFlag(column, QStringLiteral("Remember Progress"), QStringLiteral("rememberProgressSwitch"),
            &GlobalSettings::rememberProgress, [this](bool on) { trees_.keepProgress(on); });
    // The manager takes the switch and the daily count together, so the count is read from the
    // settings here, and the handler of the count below passes the switch the same way. Neither
    // change can reset the other.
    addFlag(column, QStringLiteral("Spaced Scheduling"), QStringLiteral("spacedSchedulingSwitch"),
            &GlobalSettings::spacedScheduling, [this](bool on) {
                trees_.setScheduling(on, settings_.newCardsPerDay);
                enableSpacedControls(on);
            });

    newCards_->setObjectName(QStringLiteral("newCardsPerDaySpin"));
    newCards_->setRange(0, maxNewCardsPerDay);
    newCards_->setToolTip(QStringLiteral("Cards never studied that a spaced study takes each day"));
    entry(column, QStringLiteral("New Cards Per Day"))->addWidget(newCards_, 0, Qt::AlignLeft);
    // Keyboard tracking stays on for this box, so a number is applied and saved while it is being
    // typed, unlike in the two boxes below.
    connect(newCards_, &QSpinBox::valueChanged, this, [this](int count) {
        settings_.newCardsPerDay = count;
        trees_.setScheduling(settings_.spacedScheduling, count);
        saveAndAnnounce();
    });

    retention_->setObjectName(QStringLiteral("desiredRetentionSpin"));
    retention_->setRange(minDesiredRetention, maxDesiredRetention);
    // The box rounds to two decimals, so a stored 0.876 is shown as 0.88. The setting itself keeps
    // 0.876 until the user changes the box.
    retention_->setDecimals(2);
    retention_->setSingleStep(0.01);
    retention_->setToolTip(QStringLiteral("The chance of recall a review is planned for: higher means more reviews"));
    // Every value moves the due time of every card in review: typing waits for Enter.
    retention_->setKeyboardTracking(false);
    entry(column, QStringLiteral("Desired retention"))->addWidget(retention_, 0, Qt::AlignLeft);
    connect(retention_, &QDoubleSpinBox::valueChanged, this, [this](double share) {
        settings_.desiredRetention = share;
        applyScheduling();
    });

    maximumInterval_->setObjectName(QStringLiteral("maximumIntervalSpin"));
    maximumInterval_->setRange(1, maxMaximumInterval);
    maximumInterval_->setSuffix(QStringLiteral(" days"));
    maximumInterval_->setToolTip(QStringLiteral("The longest wait between two reviews of a card"));
    maximumInterval_->setKeyboardTracking(false);
    entry(column, QStringLiteral("Maximum interval"))->addWidget(maximumInterval_, 0, Qt::AlignLeft);
    connect(maximumInterval_, &QSpinBox::valueChanged, this, [this](int days) {
        settings_.maximumInterval = days;
        applyScheduling();
    });

    // The controls still hold their defaults at this point. The handlers are already connected,
    // but showValues blocks the signals, so filling the controls in does not save those values
    // back.
    showValues();
}

// The pointer to member lets one function serve all the switches: the handler writes through it,
// and showValues later reads through the copy kept in flags_. A switch made without this function
// would not follow the settings when they are shown again.
void SettingsBlock::addFlag(QVBoxLayout *column, const QString &label, const QString &objectName,
                            bool GlobalSettings::*field, std::function<void(bool)> then)
{
    auto *toggle = new ToggleSwitch(accent_);
    toggle->setObjectName(objectName);
    toggle->setAccessibleName(label);
    entry(column, label)->addWidget(toggle, 0, Qt::AlignLeft);
    connect(toggle, &ToggleSwitch::toggled, this, [this, field, then](bool on) {
        settings_.*field = on;
        // Most switches pass no function, and calling an empty std::function throws.
        if (then)
            then(on);
        saveAndAnnounce();
    });
    flags_.append({toggle, field});
}

void SettingsBlock::showValues()
{
    {
        const QSignalBlocker blocker(slider_);
        // The position is stored as a double and cut to a whole step here, so 1.0 selects step 1.
        slider_->setValue(int(settings_.sliderPos));
    }
    // With its signals blocked the slider did not run its handler, so the number beside it has to
    // be refreshed by hand.
    showDifficulty();
    for (const Flag &flag : flags_) {
        const QSignalBlocker blocker(flag.toggle);
        flag.toggle->setChecked(settings_.*flag.field);
    }
    const QSignalBlocker blocker(newCards_);
    newCards_->setValue(settings_.newCardsPerDay);
    const QSignalBlocker retentionBlocker(retention_);
    retention_->setValue(settings_.desiredRetention);
    const QSignalBlocker intervalBlocker(maximumInterval_);
    maximumInterval_->setValue(settings_.maximumInterval);
    // Turning the switch normally does this from its handler, which the blocker above kept from
    // running.
    enableSpacedControls(settings_.spacedScheduling);
}

// Disabled boxes keep their values, so turning spaced scheduling off and on again brings back the
// same numbers.
void SettingsBlock::enableSpacedControls(bool on)
{
    newCards_->setEnabled(on);
    retention_->setEnabled(on);
    maximumInterval_->setEnabled(on);
}

// The parameters in force go in and the adjusted ones come back. The manager has them before
// changed() is emitted, so a listener that asks it for due times gets the new ones.
void SettingsBlock::applyScheduling()
{
    trees_.setFsrsParameters(settings_.scheduling(trees_.fsrsParameters()));
    saveAndAnnounce();
}

// Reads the slider and not the settings, so the slider must be set first. The count is written
// with one decimal: 4 buttons show as 4.0, which fits the width reserved in the constructor.
void SettingsBlock::showDifficulty()
{
    difficultyValue_->setText(
        QString::number(double(GlobalSettings::difficultyButtonsFor(slider_->value())), 'f', 1));
}

// Each change handler ends here. Saving comes before the signal, so whatever a listener does in
// response happens after the write.
void SettingsBlock::saveAndAnnounce()
{
    saveGlobalSettings(settings_, trees_.store());
    Q_EMIT changed();
}
