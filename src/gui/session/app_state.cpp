/*
 * Builds the state in the order the members are declared: problems and store come before globals
 * because reading the settings uses both, and the tree manager gets its scheduling settings before
 * init runs.
 */
#include "gui/session/app_state.h"

#include <QStandardPaths>

AppState::AppState(const QString &appDirectory, const Clock &clock)
    : store(appDirectory), globals(initGlobalVariables(store, problems)), sesD(store, clock)
{
    store.setKeepsProgress(globals.rememberProgress);
    sesD.treeManager.setScheduling(globals.spacedScheduling, globals.newCardsPerDay);
    Fsrs::Parameters parameters = globals.scheduling(sesD.treeManager.fsrsParameters());
    // The default weights stand in when the settings hold none.
    parameters.w = globals.fsrsWeights.value_or(Fsrs::defaultWeights);
    sesD.treeManager.setFsrsParameters(parameters);
    problems.append(sesD.treeManager.init());
}

QString defaultAppDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Quennel");
}
