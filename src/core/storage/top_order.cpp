/*
 * Turns the order of the deck folders into JSON and back, and applies it to a listing. readFile
 * looks at what kind of file order.json is before it reads it, then leaves the parsing to
 * fromJson; arrange sorts the entries by the names that come out.
 */
#include "core/storage/top_order.h"

#include "core/records/item_json.h"
#include "core/storage/file_kind.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace TopOrder {

QByteArray toJson(const QStringList &folders)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("folders"), QJsonArray::fromStringList(folders)}})
        .toJson(QJsonDocument::Compact);
}

Result<QStringList> fromJson(const QByteArray &json)
{
    using R = Result<QStringList>;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return R::failure(QStringLiteral("not valid JSON (%1)").arg(error.errorString()));
    // A document that holds an array at its top gives an empty object here, so it fails the array
    // check below like a missing "folders" does.
    const QJsonValue folders = document.object().value(QStringLiteral("folders"));
    if (!folders.isArray())
        return R::failure(QStringLiteral("\"folders\" must be an array"));
    QStringList names;
    for (const QJsonValue &name : folders.toArray()) {
        // One entry that is not a string fails the whole order; no partial list is returned.
        if (!name.isString())
            return R::failure(QStringLiteral("each of \"folders\" must be a folder name"));
        names.append(name.toString());
    }
    return names;
}

Result<QStringList> readFile(const QString &savesDirectory)
{
    using R = Result<QStringList>;
    const QString path = savesDirectory + QLatin1Char('/') + QLatin1String(fileName);
    // Like the deck folders, it is read only where it is, never through a link.
    const FileCheck check = checkFile(QFile::encodeName(path), false);
    if (check.kind == FileKind::Missing)
        return QStringList();
    if (check.kind != FileKind::File)
        return R::failure(check.kind == FileKind::Unreadable ? check.error
                                                               : QStringLiteral("it is %1, not a file").arg(kindName(check.kind)));
    const Result<QByteArray> bytes = readFileForJson(path);
    return bytes.ok() ? fromJson(bytes.value()) : R::failure(bytes.error());
}

void arrange(QList<SavesEntry> &entries, const QStringList &order)
{
    // Each name maps to its first position, so a repeated name keeps its earliest place.
    QHash<QString, qsizetype> place;
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (!place.contains(order[i]))
            place.insert(order[i], i);
    }
    // Unlisted and nameless entries share the rank just past the last position, and the stable
    // sort keeps them as they were. With the order B, A the entries A, C, B get the ranks 1, 2, 0
    // and end up as B, A, C.
    const auto rank = [&place, &order](const SavesEntry &entry) {
        return entry.name.isEmpty() ? order.size() : place.value(entry.name, order.size());
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&rank](const SavesEntry &a, const SavesEntry &b) { return rank(a) < rank(b); });
}

}  // namespace TopOrder
