#include "tex_viewer.h"

#include "content_html.h"
#include "content_web_profile.h"
#include "placeholders.h"
#include "session_data.h"

#include <QAudioOutput>
#include <QFutureWatcher>
#include <QLabel>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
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

void TexViewer::setContent(const QString &content)
{
    const quint64 generation = ++generation_;
    stack_->setCurrentIndex(0);
    const std::optional<Item> top = sesD_.treeManager.getTopDeckFromId(sesD_.viewedId);
    if (!top)
        return showFailure(generation, QStringLiteral("Nothing to show: the deck of this card is not in the tree."));
    const QString assets = sesD_.treeManager.store().assetsFolderOf(*top);
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        showResolved(generation, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([content, assets] {
        return resolvePlaceholders(content, [&assets](const QString &key) {
            return assets.isEmpty() ? QString() : SaveNLoad::findAsset(assets, key);
        });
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
    const ContentHtml html = renderContentHtml(resolved, tex_);
    autoplay_ = html.autoplaySources;
    loadingGeneration_ = generation;
    view_->setHtml(contentDocument(html.body), QUrl(QStringLiteral("file:///")));
}

void TexViewer::pageLoaded(bool ok)
{
    if (loadingGeneration_ != generation_)
        return;
    if (!ok)
        return showFailure(generation_, QStringLiteral("The card could not be shown."));
    stack_->setCurrentWidget(view_);
    Q_EMIT shown();
    // Each sound asks for the one player; the last one asking is heard.
    if (!hasPlayed_ && !autoplay_.isEmpty()) {
        player_->setSource(QUrl::fromLocalFile(autoplay_.last()));
        player_->play();
    }
}
