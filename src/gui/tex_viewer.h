#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>

class AssetIndex;
class ContentPage;
class ContentServices;
class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QStackedLayout;
class QTimer;
class QWebEngineView;
struct FacePage;
struct FaceRequest;
struct SessionData;

template <typename T>
class QFutureWatcher;

// Shows one card face. The face is made into a page off the UI thread (placeholders
// resolved against the top-level deck of the item last tapped or studied, formulas
// typeset) and only the latest content reaches the screen. The page stays loaded and
// only its body changes. The viewer is as tall as its face, up to the room it is seen
// in; beyond that the face scrolls. It plays at most one sound by itself in its lifetime,
// once that sound's face is on screen. Torn down at any moment, nothing it started calls
// back into it.
class TexViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxHeight = 4096;

    TexViewer(SessionData &sesD, ContentServices &content, QWidget *parent = nullptr);
    ~TexViewer() override;

    // Starts processing the content anew; a busy indicator shows if that takes a while.
    void setContent(const QString &content);
    // Gets a face likely to be shown next ready ahead of time.
    void prepare(const QString &content);
    bool hasPlayed() const { return hasPlayed_; }
    // The latest content's outcome is on screen.
    bool isCurrent() const { return shownGeneration_ == generation_; }
    // From now on the viewer plays a sound by itself again, as a new viewer would.
    void forgetPlayback();
    // The face on show has the sound it would play by itself; replaySound() plays that sound
    // again from its start, also while it plays. Nothing is played for a face without one.
    bool hasSound() const { return !sound_.isEmpty(); }
    void replaySound();
    // The most the viewer grows to, instead of the room of the scroll area it is in; 0: that room.
    void setHeightLimit(int pixels);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

Q_SIGNALS:
    // The latest processing's outcome is on screen: the page, or the failure as text.
    void shown();
    // The face on show now has a sound to replay, or no longer has one.
    void soundChanged();

private:
    void dropRunningJob();
    std::optional<FaceRequest> requestFor(const QString &content);
    void faceReady(quint64 generation, const FacePage &page);
    void showFailure(const QString &message);
    void loadTemplate();
    void pageLoaded(bool ok);
    void replaceBody();
    void bodyReplaced(quint64 generation, const QVariant &height);
    void measureHeight();
    void fitHeight(qreal contentHeight);
    void applyHeight();
    void tellRoom(int bound);
    int heightBound();
    void showPage();
    void setSound(const QString &source);
    void playOnce();

    SessionData &sesD_;
    ContentServices &content_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // answers from the page check it
    QStackedLayout *stack_;
    QWidget *progress_;
    QLabel *failure_;
    QWebEngineView *view_;
    ContentPage *page_;
    QMediaPlayer *player_;
    QAudioOutput *audio_;
    QTimer *busy_;
    quint64 generation_ = 0;
    quint64 shownGeneration_ = 0;
    quint64 job_ = 0;
    QFutureWatcher<FacePage> *watcher_ = nullptr;
    QString assetsFolder_;  // of the content being processed
    QString documentFolder_;  // of the faces the loaded document has shown; "" for a fresh one
    std::shared_ptr<const AssetIndex> assetIndex_;  // kept while the deck's assets folder is unchanged
    QString bodyScript_;  // the face waiting for the page, or on it
    quint64 bodyGeneration_ = 0;
    bool pageReady_ = false;  // the template is loaded and its body can be replaced
    bool loading_ = false;
    bool reloaded_ = false;  // the page was lost once for this face already
    qreal contentHeight_ = 1;
    bool measuring_ = false;  // the page is being asked for the face's height
    bool measureAgain_ = false;
    QSize fitLayout_;  // the view's width and height bound the face was last fitted in
    bool shrunk_ = false;  // since the face came or the layout changed
    bool settled_ = false;  // shrunk, then grown again: it grows from now on only
    QPointer<QWidget> room_;  // the viewport of the scroll area the viewer is seen in
    bool scrollsItself_ = false;
    int heightLimit_ = 0;
    int roomOnPage_ = 0;  // the room the page's pictures are fitted to
    QStringList autoplay_;
    bool hasPlayed_ = false;
    bool replaying_ = false;  // the player plays a replay, which is no playing by itself
    QString comingSound_;     // of the face waiting to be shown
    QString sound_;           // of the face on show
};
