#include "gui/tex_viewer.h"

#include "content/face_renderer.h"
#include "gui/content_page.h"
#include "gui/content_services.h"
#include "gui/content_web_profile.h"
#include "gui/session/session_data.h"

#include <QAbstractScrollArea>
#include <QAudioOutput>
#include <QChildEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <utility>

namespace {

// A face that comes within a blink shows without the busy indicator flashing up.
constexpr int busyDelayMs = 150;
// However small its room, a face shows a few lines before it scrolls.
constexpr int minimumBound = 60;

}  // namespace

TexViewer::TexViewer(SessionData &sesD, ContentServices &content, QWidget *parent)
    : QWidget(parent), sesD_(sesD), content_(content), stack_(new QStackedLayout(this)), progress_(new QProgressBar),
      failure_(new QLabel), view_(new QWebEngineView), page_(new ContentPage(content.profile(), view_)),
      player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)), busy_(new QTimer(this))
{
    setObjectName(QStringLiteral("texViewer"));
    auto *bar = static_cast<QProgressBar *>(progress_);
    bar->setObjectName(QStringLiteral("viewerProgress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    failure_->setObjectName(QStringLiteral("viewerFailure"));
    failure_->setWordWrap(true);

    // The page draws into a child widget of the view, made with the page; its wheel events are caught there.
    view_->installEventFilter(this);
    view_->setPage(page_);
    view_->setObjectName(QStringLiteral("viewerPage"));
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setAcceptDrops(false);
    view_->setFixedHeight(1);  // grows to the content's height once it is laid out
    // The page's contents size never drops below the view's and comes late, telling the view's
    // former height back: fitted to it, the view chases its own echo for ever. It only says the
    // face may have changed (a picture or a font came, the width changed); the face is measured.
    connect(page_, &QWebEnginePage::contentsSizeChanged, this, &TexViewer::measureHeight);
    connect(page_, &QWebEnginePage::loadFinished, this, &TexViewer::pageLoaded);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
        pageReady_ = false;  // the next face loads the page anew
    });

    player_->setAudioOutput(audio_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState && !replaying_)
            hasPlayed_ = true;
    });

    busy_->setSingleShot(true);
    busy_->setInterval(busyDelayMs);
    auto *progressHolder = new QWidget;
    connect(busy_, &QTimer::timeout, this, [this, progressHolder] {
        stack_->setCurrentWidget(progressHolder);
        setSound(QString());  // no face is on show
    });
    auto *centre = new QVBoxLayout(progressHolder);
    centre->addWidget(progress_, 0, Qt::AlignCenter);
    stack_->addWidget(new QWidget);  // nothing until the first face or the busy indicator
    stack_->addWidget(progressHolder);
    stack_->addWidget(failure_);
    stack_->addWidget(view_);
    loadTemplate();  // ready by the time the first face is
}

TexViewer::~TexViewer()
{
    // Work still under way must find nothing to call back: answers from the page check the
    // token, the face being made is dropped, and nothing may reach this viewer while its
    // children go. The page goes before its view, while the view is still whole.
    alive_.reset();
    dropRunningJob();
    busy_->stop();
    player_->disconnect(this);
    player_->stop();
    page_->disconnect(this);
    view_->removeEventFilter(this);
    if (room_)
        room_->removeEventFilter(this);
    delete page_;
    delete view_;
}

// The page is as tall as its content and never scrolls: a vertical wheel over it moves
// the scroll area the viewer sits in, as it does over the rest of that area. A face past
// the height bound scrolls by itself.
bool TexViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == room_) {
        if (event->type() == QEvent::Resize)
            applyHeight();
        return false;
    }
    if (watched == view_ && event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::Wheel || watched == view_ || scrollsItself_)
        return false;
    const QPoint delta = static_cast<QWheelEvent *>(event)->angleDelta();
    if (std::abs(delta.y()) <= std::abs(delta.x()))
        return false;  // sideways: a wide formula scrolls within the page
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(ancestor))
            return QCoreApplication::sendEvent(area->verticalScrollBar(), event);
    }
    return false;
}

void TexViewer::dropRunningJob()
{
    if (watcher_) {
        watcher_->disconnect(this);
        watcher_->deleteLater();
        watcher_ = nullptr;
    }
    if (job_) {
        content_.faces().cancel(job_);
        job_ = 0;
    }
}

std::optional<FaceRequest> TexViewer::requestFor(const QString &content)
{
    const std::optional<Item> top = sesD_.treeManager.getTopDeckFromId(sesD_.viewedId);
    if (!top)
        return std::nullopt;
    return FaceRequest{content, sesD_.treeManager.store().assetsFolderOf(*top), assetIndex_};
}

void TexViewer::prepare(const QString &content)
{
    if (std::optional<FaceRequest> request = requestFor(content))
        content_.faces().prepare(std::move(*request));
}

void TexViewer::forgetPlayback()
{
    player_->stop();
    hasPlayed_ = false;
    autoplay_.clear();  // the face on show has had its turn
}

void TexViewer::setHeightLimit(int pixels)
{
    if (heightLimit_ == pixels)
        return;
    heightLimit_ = pixels;
    applyHeight();
}

void TexViewer::setContent(const QString &content)
{
    const quint64 generation = ++generation_;
    dropRunningJob();
    if (!busy_->isActive() && stack_->currentWidget() != progress_->parentWidget())
        busy_->start();
    std::optional<FaceRequest> request = requestFor(content);
    if (!request)
        return showFailure(QStringLiteral("Nothing to show: the deck of this card is not in the tree."));
    assetsFolder_ = request->assetsFolder;
    const FaceRenderer::Job job = content_.faces().render(std::move(*request));
    job_ = job.id;
    watcher_ = new QFutureWatcher<FacePage>(this);
    QFutureWatcher<FacePage> *watcher = watcher_;
    connect(watcher, &QFutureWatcher<FacePage>::finished, this, [this, watcher, generation] {
        watcher_ = nullptr;
        job_ = 0;
        watcher->deleteLater();
        if (generation == generation_ && !watcher->isCanceled() && watcher->future().resultCount() > 0)
            faceReady(generation, watcher->result());
    });
    watcher->setFuture(job.page);
}

void TexViewer::faceReady(quint64 generation, const FacePage &page)
{
    assetIndex_ = page.assets;
    autoplay_ = page.autoplaySources;
    comingSound_ = page.autoplaySources.isEmpty() ? QString() : page.autoplaySources.last();
    bodyScript_ = page.bodyScript;
    bodyGeneration_ = generation;
    reloaded_ = false;
    page_->setAssetsFolder(assetsFolder_);
    // A document hands out the pictures it has loaded again without asking the gate, so
    // another deck's faces start on a fresh one.
    const bool otherDeck = !documentFolder_.isEmpty() && documentFolder_ != assetsFolder_;
    if (pageReady_ && !otherDeck)
        replaceBody();
    else if (!loading_)
        loadTemplate();
}

void TexViewer::showFailure(const QString &message)
{
    busy_->stop();
    shownGeneration_ = generation_;
    failure_->setText(message);
    stack_->setCurrentWidget(failure_);
    setSound(QString());
    Q_EMIT shown();
}

void TexViewer::loadTemplate()
{
    loading_ = true;
    pageReady_ = false;
    roomOnPage_ = 0;
    scrollsItself_ = false;
    documentFolder_.clear();
    page_->loadTemplate();
}

void TexViewer::pageLoaded(bool ok)
{
    if (!loading_)
        return;
    loading_ = false;
    const bool faceWaits = bodyGeneration_ == generation_ && !bodyScript_.isEmpty();
    if (!ok) {
        if (faceWaits)
            showFailure(QStringLiteral("The card could not be shown."));
        return;  // else the next face loads the page again
    }
    pageReady_ = true;
    tellRoom(heightBound());
    if (faceWaits)
        replaceBody();
}

void TexViewer::replaceBody()
{
    documentFolder_ = assetsFolder_;
    page_->runJavaScript(bodyScript_, QWebEngineScript::ApplicationWorld,
                         [alive = std::weak_ptr<bool>(alive_), this, generation = bodyGeneration_](const QVariant &height) {
                             if (alive.lock())
                                 bodyReplaced(generation, height);
                         });
}

void TexViewer::bodyReplaced(quint64 generation, const QVariant &height)
{
    if (generation != generation_)
        return;
    if (!height.isValid()) {  // the page is gone: load it once more for this face, then give up
        if (reloaded_)
            return showFailure(QStringLiteral("The card could not be shown."));
        reloaded_ = true;
        return loadTemplate();
    }
    // Measured by the root element, which is as tall as the content whatever the view's height.
    fitHeight(height.toDouble());
    shrunk_ = settled_ = false;  // going from the last face's height to this one's is no swing
    showPage();
}

void TexViewer::measureHeight()
{
    if (!pageReady_)
        return;
    if (measuring_) {
        measureAgain_ = true;
        return;
    }
    measuring_ = true;
    page_->runJavaScript(QStringLiteral("document.documentElement.getBoundingClientRect().height"),
                         QWebEngineScript::ApplicationWorld,
                         [alive = std::weak_ptr<bool>(alive_), this, generation = bodyGeneration_](const QVariant &height) {
                             if (!alive.lock())
                                 return;
                             measuring_ = false;
                             // A face replaced meanwhile is measured by its own answer.
                             if (height.isValid() && generation == bodyGeneration_ && pageReady_)
                                 fitHeight(height.toDouble());
                             if (std::exchange(measureAgain_, false))
                                 measureHeight();
                         });
}

void TexViewer::fitHeight(qreal contentHeight)
{
    // Whole pixels, rounded up: a face of 116.4 px gets 117 and no scrollbar.
    contentHeight_ = std::isfinite(contentHeight) ? std::ceil(contentHeight) : std::numeric_limits<qreal>::max();
    applyHeight();
}

// The view is as tall as its face, but never taller than the room it is seen in: the web
// engine draws every pixel of the view at each frame, however few are on screen. A taller
// face scrolls within the page.
void TexViewer::applyHeight()
{
    const int bound = heightBound();
    const bool tooTall = contentHeight_ > bound;
    const int height = tooTall ? bound : qMax(1, int(contentHeight_));
    // A face whose height follows the view's (a picture narrowed by the scrollbar, a box as
    // tall as the view) could swing between two heights for ever. Once it has shrunk and
    // grown again in the same width and room, it keeps the taller height.
    const QSize layout(view_->width(), bound);
    if (layout != fitLayout_) {
        fitLayout_ = layout;
        shrunk_ = settled_ = false;
    }
    const int fixed = view_->maximumHeight();
    if (height < fixed) {
        if (settled_)
            return;
        shrunk_ = true;
    } else if (height > fixed && shrunk_) {
        settled_ = true;
    }
    view_->setFixedHeight(height);
    if (!pageReady_)
        return;
    tellRoom(bound);
    if (tooTall == scrollsItself_)
        return;
    scrollsItself_ = tooTall;
    page_->runJavaScript(tooTall ? QStringLiteral("document.documentElement.style.overflowY = 'auto'")
                                 : QStringLiteral("document.documentElement.style.overflowY = ''"),
                         QWebEngineScript::ApplicationWorld);
}

// Pictures are made to fit the room, the height the view may grow to, with a few lines
// under them; the view's own height follows the face, so it cannot be their measure.
void TexViewer::tellRoom(int bound)
{
    if (bound == roomOnPage_)
        return;
    roomOnPage_ = bound;
    page_->runJavaScript(QStringLiteral("document.documentElement.style.setProperty('--room', '%1px')").arg(bound),
                         QWebEngineScript::ApplicationWorld);
}

int TexViewer::heightBound()
{
    QWidget *room = nullptr;
    for (QWidget *ancestor = parentWidget(); ancestor && !room; ancestor = ancestor->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(ancestor))
            room = area->viewport();
    }
    if (room != room_) {  // the face is fitted again when its room changes size
        if (room_)
            room_->removeEventFilter(this);
        room_ = room;
        if (room_)
            room_->installEventFilter(this);
    }
    int height = maxHeight;
    if (heightLimit_ > 0)
        height = heightLimit_;
    else if (room_)
        height = room_->height();
    else if (const QScreen *shown = screen())
        height = shown->availableGeometry().height();
    return qBound(minimumBound, height, int(maxHeight));
}

void TexViewer::showPage()
{
    busy_->stop();
    stack_->setCurrentWidget(view_);
    shownGeneration_ = generation_;
    setSound(comingSound_);
    Q_EMIT shown();
    playOnce();
}

void TexViewer::setSound(const QString &source)
{
    if (source == sound_)
        return;
    sound_ = source;
    Q_EMIT soundChanged();
}

// A viewer that is not on screen keeps its sound until it is.
void TexViewer::playOnce()
{
    if (hasPlayed_ || autoplay_.isEmpty() || shownGeneration_ != generation_ || !isVisible())
        return;
    // Each sound asks for the one player; the last one asking is heard.
    replaying_ = false;
    player_->setSource(QUrl::fromLocalFile(autoplay_.last()));
    player_->play();
}

// The sound the face would play by itself, the last one asking, as that one is heard.
void TexViewer::replaySound()
{
    if (sound_.isEmpty() || !isVisible())
        return;
    // The file passed the checks when the face was made; it may have been replaced since.
    const QFileInfo file(sound_);
    if (file.isSymLink() || !file.isFile()
        || QFileInfo(file.canonicalFilePath()).path() != QFileInfo(file.path()).canonicalFilePath())
        return;
    replaying_ = true;
    const QUrl source = QUrl::fromLocalFile(sound_);
    if (player_->source() != source)
        player_->setSource(source);
    player_->stop();  // from its start, also while it plays
    player_->play();
}

void TexViewer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    playOnce();
}
