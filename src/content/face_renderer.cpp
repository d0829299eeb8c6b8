#include "content/face_renderer.h"

#include "content/content_html.h"
#include "content/placeholders.h"
#include "core/storage/asset_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct Task {
    quint64 id;
    FaceRequest request;
    QPromise<FacePage> promise;
    bool ahead = false;  // made only to have its formulas typeset when it is asked for
};

FacePage buildFace(const FaceRequest &request, TexRenderer &tex)
{
    FacePage page{{}, {}, request.knownAssets};
    bool checked = false;  // the folder is looked at on the first placeholder only
    const QString resolved = resolvePlaceholders(request.content, [&](const QString &key) {
        if (request.assetsFolder.isEmpty())
            return QString();
        if (!checked && !(page.assets && page.assets->isCurrentFor(request.assetsFolder)))
            page.assets = std::make_shared<const AssetIndex>(AssetIndex::read(request.assetsFolder));
        checked = true;
        return page.assets->find(key);
    });
    const ContentHtml html = renderContentHtml(resolved, tex, request.assetsFolder);
    // The body travels as a JSON string, which is also a script string literal. The script runs in
    // the application's own world; the page's world stays without script.
    const QByteArray literal = QJsonDocument(QJsonArray{html.body}).toJson(QJsonDocument::Compact);
    page.bodyScript = QStringLiteral("document.body.innerHTML = ") + QString::fromUtf8(literal)
        + QStringLiteral("[0]; window.scrollTo(0, 0); document.documentElement.getBoundingClientRect().height");
    page.autoplaySources = html.autoplaySources;
    return page;
}

}  // namespace

struct FaceRenderer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    quint64 lastId = 0;
    quint64 running = 0;
    bool runningCancelled = false;
    bool runningAhead = false;
    QString runningContent;
    TexRenderer *tex = nullptr;  // the worker's, while it lives
    bool stop = false;
};

FaceRenderer::FaceRenderer(QString katexScript, TexLimits limits)
    : shared_(std::make_shared<Shared>()), worker_([this, katexScript, limits] { work(katexScript, limits); })
{
}

FaceRenderer::~FaceRenderer()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->queue.clear();  // their futures end cancelled
        shared_->runningCancelled = true;
        if (shared_->running && shared_->tex)
            shared_->tex->interrupt();
    }
    shared_->wake.notify_all();
    worker_.join();
}

FaceRenderer::Job FaceRenderer::render(FaceRequest request)
{
    std::lock_guard lock(shared_->mutex);
    // A face asked for goes before faces made ahead; one that is being made ahead for other
    // content is stopped, the one for this content goes on and leaves its formulas typeset.
    std::erase_if(shared_->queue, [&](const Task &task) { return task.ahead && task.request.content != request.content; });
    if (shared_->running && shared_->runningAhead && shared_->runningContent != request.content) {
        shared_->runningCancelled = true;
        if (shared_->tex)
            shared_->tex->interrupt();
    }
    Task task{++shared_->lastId, std::move(request), QPromise<FacePage>()};
    Job job{task.id, task.promise.future()};
    shared_->queue.push_back(std::move(task));
    shared_->wake.notify_all();
    return job;
}

void FaceRenderer::prepare(FaceRequest request)
{
    std::lock_guard lock(shared_->mutex);
    const auto same = [&](const Task &task) { return task.request.content == request.content; };
    if ((shared_->running && shared_->runningContent == request.content)
        || std::any_of(shared_->queue.begin(), shared_->queue.end(), same))
        return;
    shared_->queue.push_back(Task{++shared_->lastId, std::move(request), QPromise<FacePage>(), true});
    shared_->wake.notify_all();
}

void FaceRenderer::cancel(quint64 id)
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->running == id) {
        shared_->runningCancelled = true;
        if (shared_->tex)
            shared_->tex->interrupt();
        return;
    }
    std::erase_if(shared_->queue, [id](const Task &task) { return task.id == id; });
}

void FaceRenderer::work(QString katexScript, TexLimits limits)
{
    // Typesetting gives way to the window's own thread whenever both want the processor.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    TexRenderer tex(katexScript, limits);  // its engine lives and dies on this thread
    tex.warmUp();  // the first face would otherwise wait for it
    Shared &shared = *shared_;
    {
        std::lock_guard lock(shared.mutex);
        shared.tex = &tex;
    }
    for (;;) {
        std::unique_lock lock(shared.mutex);
        shared.wake.wait(lock, [&] { return shared.stop || !shared.queue.empty(); });
        if (shared.stop)
            break;
        Task task = std::move(shared.queue.front());
        shared.queue.pop_front();
        shared.running = task.id;
        shared.runningCancelled = false;
        shared.runningAhead = task.ahead;
        shared.runningContent = task.request.content;
        tex.resume();
        lock.unlock();

        task.promise.start();
        tex.startBudget(faceBudgetMs);
        FacePage page = buildFace(task.request, tex);

        lock.lock();
        if (!shared.runningCancelled)
            task.promise.addResult(std::move(page));
        else
            task.promise.future().cancel();
        shared.running = 0;
        shared.runningContent.clear();
        lock.unlock();
        task.promise.finish();
    }
    std::lock_guard lock(shared.mutex);
    shared.tex = nullptr;
}
