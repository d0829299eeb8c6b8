#include "tex_viewer.h"

#include "asset_index.h"
#include "content_html.h"
#include "content_web_profile.h"
#include "placeholders.h"
#include "session_data.h"

#include <QAbstractScrollArea>
#include <QAudioOutput>
#include <QChildEvent>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QtConcurrent>

#include <cmath>

TexViewer::TexViewer(SessionData &sesD, TexRenderer &tex, ContentWebProfile &profile, QWidget *parent)
    : QWidget(parent), sesD_(sesD), tex_(tex), stack_(new QStackedLayout(this)), progress_(new QProgressBar),
      failure_(new QLabel), view_(new QWebEngineView), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this))
{
    setObjectName(QStringLiteral("texViewer"));
    auto *busy = static_cast<QProgressBar *>(progress_);
    busy->setObjectName(QStringLiteral("viewerProgress"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    failure_->setObjectName(QStringLiteral("viewerFailure"));
    failure_->setWordWrap(true);

    // The page draws into a child widget of the view, made with the page; its wheel events are caught there.
    view_->installEventFilter(this);
    auto *page = new QWebEnginePage(&profile, view_);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    page->setBackgroundColor(Qt::transparent);
    view_->setPage(page);
    view_->setObjectName(QStringLiteral("viewerPage"));
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setFixedHeight(1);  // grows to the content's height once it is laid out
    connect(page, &QWebEnginePage::contentsSizeChanged, view_,
            [this](const QSizeF &size) { view_->setFixedHeight(qMax(1, int(std::ceil(size.height())))); });
    connect(page, &QWebEnginePage::loadFinished, this, &TexViewer::pageLoaded);

    player_->setAudioOutput(audio_);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState)
            hasPlayed_ = true;
    });

    auto *progressHolder = new QWidget;
    auto *centre = new QVBoxLayout(progressHolder);
    centre->addWidget(progress_, 0, Qt::AlignCenter);
    stack_->addWidget(progressHolder);
    stack_->addWidget(failure_);
    stack_->addWidget(view_);
}

// The page is as tall as its content and never scrolls: a vertical wheel over it moves
// the scroll area the viewer sits in, as it does over the rest of that area.
bool TexViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view_ && event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::Wheel || watched == view_)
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

void TexViewer::setContent(const QString &content)
{
    const quint64 generation = ++generation_;
    stack_->setCurrentIndex(0);
    const std::optional<Item> top = sesD_.treeManager.getTopDeckFromId(sesD_.viewedId);
    if (!top)
        return showFailure(generation, QStringLiteral("Nothing to show: the deck of this card is not in the tree."));
    const QString assets = sesD_.treeManager.store().assetsFolderOf(*top);
    struct Resolution {
        QString text;
        std::shared_ptr<const AssetIndex> index;
    };
    auto *watcher = new QFutureWatcher<Resolution>(this);
    connect(watcher, &QFutureWatcher<Resolution>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const Resolution resolution = watcher->result();
        assetIndex_ = resolution.index;
        showResolved(generation, resolution.text);
    });
    watcher->setFuture(QtConcurrent::run([content, assets, known = assetIndex_] {
        Resolution resolution{{}, known};
        bool checked = false;  // the folder is looked at on the first placeholder only
        resolution.text = resolvePlaceholders(content, [&](const QString &key) {
            if (assets.isEmpty())
                return QString();
            if (!checked && !(resolution.index && resolution.index->isCurrentFor(assets)))
                resolution.index = std::make_shared<const AssetIndex>(AssetIndex::read(assets));
            checked = true;
            return resolution.index->find(key);
        });
        return resolution;
    }));
}

void TexViewer::showFailure(quint64 generation, const QString &message)
{
    if (generation != generation_)
        return;
    failure_->setText(message);
    stack_->setCurrentWidget(failure_);
    Q_EMIT shown();
}

void TexViewer::showResolved(quint64 generation, const QString &resolved)
{
    if (generation != generation_)  // a later processing has started
        return;
    lastResolved_ = resolved;
    const ContentHtml html = renderContentHtml(resolved, tex_);
    autoplay_ = html.autoplaySources;
    loadingGeneration_ = generation;
    if (!pageReady_)
        return view_->setHtml(contentDocument(html.body), QUrl(QStringLiteral("file:///")));
    // The page is loaded with its style sheet and fonts: only the body changes. The script runs in
    // the application's own world; the page's world stays without script.
    const QString body = QString::fromUtf8(QJsonDocument(QJsonArray{html.body}).toJson(QJsonDocument::Compact));
    const QString replace = QStringLiteral("document.body.innerHTML = %1[0];"
                                           " document.documentElement.getBoundingClientRect().height");
    view_->page()->runJavaScript(replace.arg(body),
                                 QWebEngineScript::ApplicationWorld,
                                 [viewer = QPointer<TexViewer>(this), generation](const QVariant &height) {
                                     if (viewer)
                                         viewer->bodyReplaced(generation, height);
                                 });
}

void TexViewer::bodyReplaced(quint64 generation, const QVariant &height)
{
    if (generation != generation_)
        return;
    if (!height.isValid()) {  // the page is gone: load it whole next time
        pageReady_ = false;
        return showResolved(generation, lastResolved_);
    }
    // The page's own size never drops below the view's, so a shorter face is measured here,
    // by the root element, which is as tall as the content whatever the view's height.
    view_->setFixedHeight(qMax(1, int(std::ceil(height.toDouble()))));
    showPage();
}

void TexViewer::pageLoaded(bool ok)
{
    if (loadingGeneration_ != generation_)
        return;
    if (!ok)
        return showFailure(generation_, QStringLiteral("The card could not be shown."));
    pageReady_ = true;
    showPage();
}

void TexViewer::showPage()
{
    stack_->setCurrentWidget(view_);
    Q_EMIT shown();
    // Each sound asks for the one player; the last one asking is heard.
    if (!hasPlayed_ && !autoplay_.isEmpty()) {
        player_->setSource(QUrl::fromLocalFile(autoplay_.last()));
        player_->play();
    }
}
