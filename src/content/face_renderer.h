#pragma once

#include "content/tex_renderer.h"

#include <QFuture>
#include <QStringList>

#include <memory>
#include <thread>

class AssetIndex;

struct FaceRequest {
    QString content;
    QString assetsFolder;  // of the face's top-level deck; empty: no pictures or sounds
    std::shared_ptr<const AssetIndex> knownAssets;  // reused while the folder is unchanged
};

// A card face ready for the viewer's page.
struct FacePage {
    QString bodyScript;  // replaces the page's body and gives the page's height
    QStringList autoplaySources;
    std::shared_ptr<const AssetIndex> assets;
};

// Turns card faces into pages on a thread of its own, one face after the other, so
// that neither the folder lookups nor the typesetting ever hold up the window.
// A face that is no longer wanted is dropped, or interrupted while it is typeset.
class FaceRenderer {
public:
    static constexpr int faceBudgetMs = 5000;  // all formulas of one face together

    explicit FaceRenderer(QString katexScript = TexRenderer::defaultScriptPath(), TexLimits limits = {});
    ~FaceRenderer();
    FaceRenderer(const FaceRenderer &) = delete;
    FaceRenderer &operator=(const FaceRenderer &) = delete;

    struct Job {
        quint64 id = 0;
        QFuture<FacePage> page;  // cancelled when the job is
    };
    Job render(FaceRequest request);
    void cancel(quint64 id);
    // Makes a face that is likely to be asked for next, so that its formulas are typeset
    // by then. Gives way to any face asked for meanwhile.
    void prepare(FaceRequest request);

private:
    struct Shared;
    void work(QString katexScript, TexLimits limits);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};
