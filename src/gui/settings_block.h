#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>

struct GlobalSettings;
class QLabel;
class QDoubleSpinBox;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class TreeManager;
class ToggleSwitch;

// The controls of the settings menu. Every change is stored in the settings,
// written to disk and announced at once.
class SettingsBlock : public QWidget {
    Q_OBJECT
public:
    SettingsBlock(GlobalSettings &settings, TreeManager &trees, QWidget *parent = nullptr);

    // Sets the controls from the settings without writing or announcing anything.
    void showValues();

Q_SIGNALS:
    void changed();

private:
    struct Flag {
        ToggleSwitch *toggle;
        bool GlobalSettings::*field;
    };

    // then(on) runs after the setting changed and before it is written.
    void addFlag(QVBoxLayout *column, const QString &label, const QString &objectName, bool GlobalSettings::*field,
                 std::function<void(bool)> then = {});
    void showDifficulty();
    void saveAndAnnounce();
    // The scheduler takes the retention and longest interval of the settings at once.
    void applyScheduling();
    void enableSpacedControls(bool on);

    GlobalSettings &settings_;
    TreeManager &trees_;
    QColor accent_;
    QSlider *slider_;
    QLabel *difficultyValue_;
    QSpinBox *newCards_;
    QDoubleSpinBox *retention_;
    QSpinBox *maximumInterval_;
    QList<Flag> flags_;
};
