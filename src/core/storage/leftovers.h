#pragma once

#include <QString>

// What an interrupted run can leave in the application folder: hidden ".part-<uuid>"
// temporaries of writes and copies, ".removed-<uuid>" deck folders renamed away
// before their removal, and the "content.json.XXXXXX" / "settings.json.XXXXXX"
// temporaries of earlier versions. Only names of exactly these forms are removed;
// links are removed as links, never followed.
namespace Leftovers {

// Runs on the writer thread before this run's first write. Returns an empty text,
// else which leftovers could not be removed.
QString remove(const QString &appDirectory, const QString &savesDirectory);

}  // namespace Leftovers
