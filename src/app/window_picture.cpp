#include "app/window_picture.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>

void saveWindowPictureAndQuit(QWidget &window, const QString &path)
{
    // The deck list fills in after the first turns of the event loop; a moment later the
    // window is as a user first sees it.
    QTimer::singleShot(1500, &window, [&window, path] {
        const QPixmap picture = window.grab();
        QSaveFile file(path);
        const bool saved = !picture.isNull() && file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
        if (!saved)
            std::fprintf(stderr, "quennel: cannot save the window picture to %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
}
