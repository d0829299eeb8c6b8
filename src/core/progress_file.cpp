#include "progress_file.h"

#include "deck.h"
#include "json_writer.h"

#include <simdjson.h>

namespace ProgressFile {
namespace {

template<class Visit>
void forEachCard(const Item &item, const Visit &visit)
{
    if (QNCard *card = item.card()) {
        visit(*card);
        return;
    }
    for (const Item &child : *item.deck()->list)
        forEachCard(child, visit);
}

}  // namespace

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

Result<QHash<ItemId, qint64>> fromJson(const QByteArray &json)
{
    using R = Result<QHash<ItemId, qint64>>;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (const auto error = parser.parse(json.constData(), size_t(json.size())).get(root); error != simdjson::SUCCESS)
        return R::failure(QStringLiteral("not valid JSON (%1)").arg(QLatin1String(simdjson::error_message(error))));
    simdjson::dom::object cards;
    if (root["cards"].get_object().get(cards) != simdjson::SUCCESS)
        return R::failure(QStringLiteral("\"cards\" must be an object"));
    QHash<ItemId, qint64> dues;
    dues.reserve(qsizetype(cards.size()));
    for (auto field : cards) {
        int64_t due = 0;
        if (field.value["due"].get_int64().get(due) != simdjson::SUCCESS)
            return R::failure(QStringLiteral("the \"due\" of each card must be a whole number"));
        dues.insert(ItemId::fromText(QByteArrayView(field.key.data(), qsizetype(field.key.size()))), due);
    }
    return dues;
}

void apply(const Item &topLevel, const QHash<ItemId, qint64> &dues)
{
    if (dues.isEmpty())
        return;
    forEachCard(topLevel, [&dues](QNCard &card) {
        if (const auto it = dues.constFind(card.uniqueId); it != dues.cend())
            card.nextStudyTime = *it;
    });
}

}  // namespace ProgressFile
