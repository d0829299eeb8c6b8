#pragma once

#include "core/settings/global_settings.h"
#include "gui/session/session_data.h"

// Everything the program holds while it runs, built in start-up order: the
// settings first, then the session record, then the deck tree. The window is
// made from it afterwards, so nothing is drawn before the tree is loaded.
struct AppState {
    AppState(const QString &appDirectory, const Clock &clock);

    QList<LoadProblem> problems;  // what could not be read; shown by the window
    SaveNLoad store;
    GlobalSettings globals;
    SessionData sesD;
};

// The application data folder inside the user's documents folder.
QString defaultAppDirectory();
