#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

// The user's settings as settings.json holds them.
struct SettingsData {
    QString theme = QStringLiteral("original");
    double sliderPos = 2.0;  // 0.0, 1.0 or 2.0
    bool forwardButton = false;
    bool frontOnBack = false;
    bool cardsDown = false;
    bool totalCards = false;

    bool operator==(const SettingsData &) const = default;

    // Every key is required; "sliderPos" must be written with a fraction part and lie in 0.0 to 2.0.
    static Result<SettingsData> fromJson(const QByteArray &json);
    QByteArray toJson() const;
};
