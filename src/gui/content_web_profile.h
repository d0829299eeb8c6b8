#pragma once

#include <QWebEngineProfile>

// The private, off-the-record profile the card viewers share. Shared decks are
// untrusted, so it lets only local files through: nothing is fetched from the network.
class ContentWebProfile : public QWebEngineProfile {
    Q_OBJECT
public:
    explicit ContentWebProfile(QObject *parent = nullptr);
};
