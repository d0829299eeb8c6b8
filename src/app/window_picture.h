#pragma once

#include <QString>

class QWidget;

// Once the window has been laid out and drawn, saves it as a PNG at `path` and quits the
// application: exit status 0 when saved, 1 when not.
void saveWindowPictureAndQuit(QWidget &window, const QString &path);
