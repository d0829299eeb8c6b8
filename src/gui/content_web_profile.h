#pragma once

#include <QWebEngineProfile>

class QObject;

// The private, off-the-record profile the card viewers share. Shared decks are untrusted,
// so it fetches nothing from the network, and of the local files only KaTeX's and those
// of the assets folders of the decks whose faces are on its pages.
class ContentWebProfile : public QWebEngineProfile {
    Q_OBJECT
public:
    explicit ContentWebProfile(QObject *parent = nullptr);
    ~ContentWebProfile() override;

    // The assets folder whose files the page may load from now on; "" for none.
    void setAssetsFolder(const QObject *page, const QString &folder);

private:
    class FileGate;
    FileGate *gate_;
};
