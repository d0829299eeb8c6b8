#pragma once

#include "core/scheduling/fsrs.h"
#include "core/settings/themes.h"
#include "core/storage/save_n_load.h"

// The settings values every screen reads, set at start-up and changed only by the settings menu.
struct GlobalSettings {
    ColorTheme theme = originalTheme();
    double sliderPos = 2.0;
    int difficultyButtons = 4;  // grade buttons on the study screen: 2, 3 or 4
    bool forwardButton = false;
    bool frontOnBack = false;
    bool cardsDown = false;
    bool totalCards = false;
    bool rememberProgress = false;
    bool rememberProgressOffered = false;
    bool spacedScheduling = false;
    int newCardsPerDay = 20;
    double desiredRetention = 0.9;
    int maximumInterval = 36500;
    QByteArray otherSettings;  // keys of a newer version, kept as they were
    std::optional<std::array<double, 21>> fsrsWeights;  // none: the defaults

    // Slider position 0.0, 1.0, 2.0 gives 2, 3, 4 buttons.
    static int difficultyButtonsFor(double sliderPos);

    void setSliderPos(double position);
    // The scheduler's parameters with the retention and longest interval set here; the
    // weights stay those given.
    Fsrs::Parameters scheduling(Fsrs::Parameters parameters) const;
    SettingsData toSettingsData() const;
};

// Loads settings.json into the values; an unusable file (or an unknown theme name)
// gives the defaults and a problem for the window to show.
GlobalSettings initGlobalVariables(const SaveNLoad &store, QList<LoadProblem> &problems);

// Called after every change of a value: writes all of them without waiting.
void saveGlobalSettings(const GlobalSettings &settings, SaveNLoad &store);
