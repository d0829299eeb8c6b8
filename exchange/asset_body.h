#pragma once

#include "exchange/lookup.h"

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>

// The bytes of one download: in memory, or a file (or the database's chunks of it)
// read as the socket drains. The file is opened only when its answer starts, so
// answers waiting their turn hold no descriptor.
struct AssetBody {
    QByteArray bytes;
    std::unique_ptr<QIODevice> file;  // when set, the bytes come from here
    qint64 size = 0;
    QByteArray contentType = "application/octet-stream";
    // The file as it is when the answer starts: one replaced while the answer waited
    // is gone, and its successor is sent.
    std::function<Lookup<std::unique_ptr<QIODevice>>()> current;
    // When set, nginx sends the bytes from this internal place instead.
    QByteArray nginxPlace = {};
};
