#pragma once

#include <QWidget>

#include <memory>

class AssetIndex;
class ContentWebProfile;
class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QStackedLayout;
class QWebEngineView;
class TexRenderer;
struct SessionData;

// Shows one card face. Placeholders are resolved off the UI thread against the
// top-level deck of the item last tapped or studied, and only the latest
// processing reaches the screen. The page runs no script and loads only local
// files; the viewer is as tall as its content. It plays at most one sound by
// itself in its lifetime.
class TexViewer : public QWidget {
    Q_OBJECT
public:
    TexViewer(SessionData &sesD, TexRenderer &tex, ContentWebProfile &profile, QWidget *parent = nullptr);

    // Starts processing the content anew; the progress indicator shows meanwhile.
    void setContent(const QString &content);
    bool hasPlayed() const { return hasPlayed_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // The latest processing's outcome is on screen: the page, or the failure as text.
    void shown();

private:
    void showFailure(quint64 generation, const QString &message);
    void showResolved(quint64 generation, const QString &resolved);
    void pageLoaded(bool ok);
    void bodyReplaced(quint64 generation, const QVariant &height);
    void showPage();

    SessionData &sesD_;
    TexRenderer &tex_;
    QStackedLayout *stack_;
    QWidget *progress_;
    QLabel *failure_;
    QWebEngineView *view_;
    QMediaPlayer *player_;
    QAudioOutput *audio_;
    quint64 generation_ = 0;
    quint64 loadingGeneration_ = 0;
    std::shared_ptr<const AssetIndex> assetIndex_;  // kept while the deck's assets folder is unchanged
    QString lastResolved_;
    bool pageReady_ = false;  // a document is loaded whose body can be replaced
    QStringList autoplay_;
    bool hasPlayed_ = false;
};
