/*
 * Turns JSON text from the exchange into DeckAlias values, strictly: a missing member or one of
 * the wrong type is a failure with a message, not a default. Both entry points keep a parser on
 * the stack, get the root element from parse() and hand it, or each element of the root array, to
 * fromObject(). Elements borrow the parser's memory, so the parser has to outlive them; the
 * results hold copies only.
 */
#include "core/records/deck_alias.h"

#include <simdjson.h>

namespace {

using namespace simdjson;

Result<DeckAlias> fromObject(dom::element element)
{
    using R = Result<DeckAlias>;
    dom::object object;
    if (element.get_object().get(object) != SUCCESS)
        return R::failure(QStringLiteral("not a JSON object"));
    // A member of another type counts as missing, so a null "name" fails with the same message as
    // no "name" at all.
    auto member = [&object](const char *key, dom::element_type type) -> std::optional<dom::element> {
        dom::element value;
        if (object.at_key(key).get(value) != SUCCESS || value.type() != type)
            return std::nullopt;
        return value;
    };
    // A number written with a fraction or an exponent, or beyond 64 signed bits, is not an integer here.
    const auto id = member("id", dom::element_type::STRING);
    const auto serverId = member("serverId", dom::element_type::INT64);
    const auto name = member("name", dom::element_type::STRING);
    if (!id)
        return R::failure(QStringLiteral("\"id\" is missing or not a string"));
    if (!serverId)
        return R::failure(QStringLiteral("\"serverId\" is missing or not an integer"));
    if (!name)
        return R::failure(QStringLiteral("\"name\" is missing or not a string"));
    // The checks above make value_unsafe() valid here; the view points into the parser, and
    // fromUtf8() copies it out.
    const std::string_view text = name->get_string().value_unsafe();
    return DeckAlias{serverId->get_int64().value_unsafe(), QString::fromUtf8(text.data(), qsizetype(text.size()))};
}

Result<dom::element> parse(dom::parser &parser, const QByteArray &json)
{
    dom::element root;
    if (const auto error = parser.parse(json.constData(), size_t(json.size())).get(root); error != SUCCESS)
        return Result<dom::element>::failure(QStringLiteral("not valid JSON (%1)").arg(QLatin1String(error_message(error))));
    return root;
}

}  // namespace

Result<DeckAlias> DeckAlias::fromJson(const QByteArray &json)
{
    dom::parser parser;
    const auto root = parse(parser, json);
    return root.ok() ? fromObject(root.value()) : Result<DeckAlias>::failure(root.error());
}

Result<QList<DeckAlias>> DeckAlias::listFromJson(const QByteArray &json)
{
    using R = Result<QList<DeckAlias>>;
    dom::parser parser;
    const auto root = parse(parser, json);
    if (!root.ok())
        return R::failure(root.error());
    dom::array array;
    if (root.value().get_array().get(array) != SUCCESS)
        return R::failure(QStringLiteral("not a JSON array"));
    QList<DeckAlias> aliases;
    for (dom::element element : array) {
        // The position in the message counts from 1: after two good elements a bad third one gives
        // "result 3: ...". An empty array is a success with an empty list.
        auto alias = fromObject(element);
        if (!alias.ok())
            return R::failure(QStringLiteral("result %1: %2").arg(aliases.size() + 1).arg(alias.error()));
        aliases.append(alias.value());
    }
    return aliases;
}
