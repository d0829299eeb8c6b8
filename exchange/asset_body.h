#pragma once

#include <QByteArray>
#include <QFile>

#include <memory>

// The bytes of one asset download: in memory, or an open file read as the socket drains.
struct AssetBody {
    QByteArray bytes;
    std::unique_ptr<QFile> file;  // when set, the bytes come from here
    qint64 size = 0;
};
