#pragma once

#include <QWebEnginePage>

class ContentWebProfile;

// The page a card face is shown on. Cards come from other people: it runs no script,
// never navigates (links and forms are inert, nothing a card holds opens another program),
// and loads only KaTeX's files and the files of one deck's assets folder.
class ContentPage : public QWebEnginePage {
    Q_OBJECT
public:
    ContentPage(ContentWebProfile &profile, QObject *parent = nullptr);
    ~ContentPage() override;

    // The empty page whose body each face replaces.
    void loadTemplate();
    // The folder whose files the page may load: that of the deck of the face on it.
    void setAssetsFolder(const QString &folder);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    ContentWebProfile &profile_;
    bool loadingTemplate_ = false;
};
