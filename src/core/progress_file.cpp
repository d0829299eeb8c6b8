#include "progress_file.h"

#include "json_writer.h"

#include <QHash>

#include <simdjson.h>

namespace ProgressFile {

DueTimes collect(const Item &topLevel)
{
    DueTimes dues;
    forEachCard(topLevel, [&dues](const QNCard &card) {
        if (card.nextStudyTime != 0)
            dues.emplace_back(card.uniqueId, card.nextStudyTime);
    });
    return dues;
}

QByteArray toJson(const DueTimes &dues)
{
    QByteArray out("{\"cards\":{");
    out.reserve(qsizetype(dues.size()) * 64 + 16);
    for (size_t i = 0; i < dues.size(); ++i) {
        if (i > 0)
            out.append(',');
        JsonWriter::appendString(out, dues[i].first.toUtf8());
        out.append(":{\"due\":");
        out.append(QByteArray::number(dues[i].second));
        out.append('}');
    }
    out.append("}}");
    return out;
}

Result<DueTimes> fromJson(const QByteArray &json)
{
    using R = Result<DueTimes>;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (const auto error = parser.parse(json.constData(), size_t(json.size())).get(root); error != simdjson::SUCCESS)
        return R::failure(QStringLiteral("not valid JSON (%1)").arg(QLatin1String(simdjson::error_message(error))));
    simdjson::dom::object cards;
    if (root["cards"].get_object().get(cards) != simdjson::SUCCESS)
        return R::failure(QStringLiteral("\"cards\" must be an object"));
    DueTimes dues;
    dues.reserve(cards.size());
    for (auto field : cards) {
        int64_t due = 0;
        if (field.value["due"].get_int64().get(due) != simdjson::SUCCESS)
            return R::failure(QStringLiteral("the \"due\" of each card must be a whole number"));
        dues.emplace_back(ItemId::fromText(QByteArrayView(field.key.data(), qsizetype(field.key.size()))), due);
    }
    return dues;
}

void apply(const Item &topLevel, const DueTimes &dues)
{
    if (dues.empty())
        return;
    // The file lists the cards in their order when it was written: most are found in
    // turn, the rest by identifier.
    size_t next = 0;
    QHash<ItemId, qint64> byId;
    forEachCard(topLevel, [&](QNCard &card) {
        if (next < dues.size() && dues[next].first == card.uniqueId) {
            card.nextStudyTime = dues[next++].second;
            return;
        }
        if (byId.isEmpty()) {
            byId.reserve(qsizetype(dues.size()));
            for (const auto &[id, due] : dues)
                byId.insert(id, due);
        }
        if (const auto it = byId.constFind(card.uniqueId); it != byId.cend())
            card.nextStudyTime = *it;
    });
}

}  // namespace ProgressFile
