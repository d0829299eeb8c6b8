#pragma once

#include "core/records/result.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

constexpr int maxNewCardsPerDay = 9999;
// What the scheduler may be asked for: a chance of recall and a longest interval in days.
constexpr double minDesiredRetention = 0.70;
constexpr double maxDesiredRetention = 0.97;
constexpr int maxMaximumInterval = 36500;

// The user's settings as settings.json holds them.
struct SettingsData {
    QString theme = QStringLiteral("original");
    double sliderPos = 2.0;  // 0.0, 1.0 or 2.0
    bool forwardButton = false;
    bool frontOnBack = false;
    bool cardsDown = false;
    bool totalCards = false;
    // Kept between runs only where the user asks for it; missing keys read as off.
    bool rememberProgress = false;
    bool rememberProgressOffered = false;  // the one offer to turn it on was made
    bool spacedScheduling = false;
    int newCardsPerDay = 20;  // under spaced scheduling
    double desiredRetention = 0.9;
    int maximumInterval = maxMaximumInterval;
    // The scheduler's weights as last fitted or reset; none: the defaults, and no key written.
    std::optional<std::array<double, 21>> fsrsWeights;
    // Keys this version does not know, as ,"key":value text, written back unchanged.
    QByteArray otherKeys;

    bool operator==(const SettingsData &) const = default;

    // The keys of the first version are required; "sliderPos" must be written with a
    // fraction part and lie in 0.0 to 2.0.
    static Result<SettingsData> fromJson(const QByteArray &json);
    QByteArray toJson() const;
};
