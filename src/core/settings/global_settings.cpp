/*
 * Carries the settings between the values in use and the record that settings.json holds. At
 * start-up initGlobalVariables takes the loaded record, puts the defaults in place of one whose
 * theme it does not know, and copies it field by field; saveGlobalSettings goes the other way
 * through toSettingsData. A new setting must be copied in both directions, or it is lost on
 * loading or on saving.
 */
#include "core/settings/global_settings.h"

#include <cstdio>

int GlobalSettings::difficultyButtonsFor(double sliderPos)
{
    static constexpr double buttons[] = {2.0, 3.0, 4.0};
    // The cast drops the fraction, so 1.9 gives index 1 and three buttons; the bound keeps
    // positions such as -1.0 or 5.0 inside the array.
    return int(buttons[qBound(0, int(sliderPos), 2)]);
}

void GlobalSettings::setSliderPos(double position)
{
    // The two change together: the button count follows from the position and is not saved itself.
    sliderPos = position;
    difficultyButtons = difficultyButtonsFor(position);
}

Fsrs::Parameters GlobalSettings::scheduling(Fsrs::Parameters parameters) const
{
    parameters.desiredRetention = desiredRetention;
    parameters.maximumInterval = maximumInterval;
    return parameters;
}

SettingsData GlobalSettings::toSettingsData() const
{
    SettingsData data;
    data.theme = themeMap().value(theme);
    data.sliderPos = sliderPos;
    data.forwardButton = forwardButton;
    data.frontOnBack = frontOnBack;
    data.cardsDown = cardsDown;
    data.totalCards = totalCards;
    data.rememberProgress = rememberProgress;
    data.rememberProgressOffered = rememberProgressOffered;
    data.spacedScheduling = spacedScheduling;
    data.newCardsPerDay = newCardsPerDay;
    data.desiredRetention = desiredRetention;
    data.maximumInterval = maximumInterval;
    data.otherKeys = otherSettings;
    data.fsrsWeights = fsrsWeights;
    return data;
}

GlobalSettings initGlobalVariables(const SaveNLoad &store, QList<LoadProblem> &problems)
{
    LoadedSettings loaded = store.loadQNSettings();
    problems.append(loaded.problems);
    // Checked before the look-up below, since value() on an unknown name would give a theme with
    // every colour zero.
    if (!stringMap().contains(loaded.settings.theme)) {
        problems.append({QString(), QStringLiteral("settings.json: the theme \"%1\" is unknown; using the default settings")
                                        .arg(loaded.settings.theme)});
        std::fprintf(stderr, "%s\n", qUtf8Printable(problems.last().describe()));
        // The whole record is replaced, so the other loaded values go back to their defaults too.
        loaded.settings = SettingsData();
    }
    const SettingsData &data = loaded.settings;
    GlobalSettings settings;
    settings.theme = stringMap().value(data.theme);
    settings.setSliderPos(data.sliderPos);
    settings.forwardButton = data.forwardButton;
    settings.frontOnBack = data.frontOnBack;
    settings.cardsDown = data.cardsDown;
    settings.totalCards = data.totalCards;
    settings.rememberProgress = data.rememberProgress;
    settings.rememberProgressOffered = data.rememberProgressOffered;
    settings.spacedScheduling = data.spacedScheduling;
    settings.newCardsPerDay = data.newCardsPerDay;
    settings.desiredRetention = data.desiredRetention;
    settings.maximumInterval = data.maximumInterval;
    settings.otherSettings = data.otherKeys;
    settings.fsrsWeights = data.fsrsWeights;
    return settings;
}

void saveGlobalSettings(const GlobalSettings &settings, SaveNLoad &store)
{
    store.saveQNSettings(settings.toSettingsData());
}
