#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

struct GlobalSettings;
class QLabel;
class QSlider;
class QVBoxLayout;
class SaveNLoad;
class ToggleSwitch;

// The controls of the settings menu. Every change is stored in the settings,
// written to disk and announced at once.
class SettingsBlock : public QWidget {
    Q_OBJECT
public:
    SettingsBlock(GlobalSettings &settings, SaveNLoad &store, QWidget *parent = nullptr);

    // Sets the controls from the settings without writing or announcing anything.
    void showValues();

Q_SIGNALS:
    void changed();

private:
    struct Flag {
        ToggleSwitch *toggle;
        bool GlobalSettings::*field;
    };

    void addFlag(QVBoxLayout *column, const QString &label, const QString &objectName, bool GlobalSettings::*field);
    void showDifficulty();
    void saveAndAnnounce();

    GlobalSettings &settings_;
    SaveNLoad &store_;
    QColor accent_;
    QSlider *slider_;
    QLabel *difficultyValue_;
    QList<Flag> flags_;
};
