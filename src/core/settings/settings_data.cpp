/*
 * Turns the text of settings.json into SettingsData and back. Reading starts from the defaults,
 * checks each known key for type and range, and stops at the first bad one with a message, so a
 * caller gets either a complete record or an error. Keys not in knownKeys are gathered as
 * ready-made JSON text, which toJson adds at the end. A new setting therefore needs a place in
 * knownKeys, fromJson and toJson alike.
 */
#include "core/settings/settings_data.h"

#include "core/records/json_writer.h"
#include "core/scheduling/fsrs_optimizer.h"

#include <simdjson.h>

#include <algorithm>
#include <iterator>

namespace dom = simdjson::dom;

namespace {


// A key that toJson writes must stand here: otherwise fromJson would also put it in otherKeys, and
// the next save would write it twice.
constexpr std::string_view knownKeys[] = {"theme",      "sliderPos",        "forwardButton",    "frontOnBack",   "cardsDown",
                                          "totalCards", "rememberProgress", "spacedScheduling", "newCardsPerDay",
                                          "rememberProgressOffered", "desiredRetention", "maximumInterval", "fsrsWeights"};

bool isKnown(std::string_view key) { return std::find(std::begin(knownKeys), std::end(knownKeys), key) != std::end(knownKeys); }

// simdjson hands out keys with their escapes resolved, so they have to be escaped again before
// they go back into JSON text.
QByteArray quoted(std::string_view text)
{
    QByteArray out;
    JsonWriter::appendString(out, QByteArrayView(text.data(), qsizetype(text.size())));
    return out;
}

QString mustBe(const char *key, const char *expected)
{
    return QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected));
}

// 21 numbers, each within the bounds the fit keeps to.
Result<std::array<double, 21>> weightsFrom(const dom::element &value)
{
    using R = Result<std::array<double, 21>>;
    std::array<double, 21> w{};
    dom::array numbers;
    // The length is settled before the loop, which keeps w[i] inside the array.
    if (value.get_array().get(numbers) != simdjson::SUCCESS || numbers.size() != w.size())
        return R::failure(mustBe("fsrsWeights", "an array of 21 numbers"));
    size_t i = 0;
    for (dom::element number : numbers) {
        // get_double also takes whole numbers, so a weight written as 1 is accepted here, unlike
        // "sliderPos".
        if (number.get_double().get(w[i]) != simdjson::SUCCESS)
            return R::failure(mustBe("fsrsWeights", "an array of 21 numbers"));
        ++i;
    }
    const Fsrs::WeightBounds &bounds = Fsrs::weightBounds();
    for (i = 0; i < w.size(); ++i) {
        // Both bounds are allowed values. The message counts weights from 0, so the last one is
        // weight 20.
        if (!(w[i] >= bounds.low[i] && w[i] <= bounds.high[i]))
            return R::failure(QStringLiteral("\"fsrsWeights\" weight %1 must lie between %2 and %3")
                                  .arg(i)
                                  .arg(bounds.low[i])
                                  .arg(bounds.high[i]));
    }
    return w;
}

}  // namespace

Result<SettingsData> SettingsData::fromJson(const QByteArray &json)
{
    using R = Result<SettingsData>;
    // The parser owns the parsed document: the elements and string views below point into it, so
    // whatever is returned must be copied out first, as the theme is.
    dom::parser parser;
    dom::element root;
    if (const auto error = parser.parse(json.constData(), size_t(json.size())).get(root); error != simdjson::SUCCESS)
        return R::failure(QStringLiteral("not valid JSON (%1)").arg(QLatin1String(simdjson::error_message(error))));
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return R::failure(QStringLiteral("not a JSON object"));

    // Holds the defaults from here on; an optional key that is missing simply leaves its field
    // alone.
    SettingsData settings;
    std::string_view theme;
    // A missing key and a value of another type both end up here as an error, so they share one
    // message.
    if (object["theme"].get_string().get(theme) != simdjson::SUCCESS)
        return R::failure(mustBe("theme", "a string"));
    settings.theme = QString::fromUtf8(theme.data(), qsizetype(theme.size()));

    // A whole number (2 instead of 2.0) is the wrong type.
    dom::element slider;
    // get_double would turn 2 into 2.0 without complaint, so the element's own type is compared.
    if (object["sliderPos"].get(slider) != simdjson::SUCCESS || slider.type() != dom::element_type::DOUBLE)
        return R::failure(mustBe("sliderPos", "a number with a fraction part"));
    settings.sliderPos = double(slider);
    // Positions between the stops pass as well: 1.5 is kept as it is, and difficultyButtonsFor
    // later cuts it to 1, which gives three buttons.
    if (!(settings.sliderPos >= 0.0 && settings.sliderPos <= 2.0))
        return R::failure(QStringLiteral("\"sliderPos\" must lie between 0.0 and 2.0"));

    // The pointers lead into settings, so reading a flag fills its field directly.
    const std::pair<const char *, bool *> flags[] = {{"forwardButton", &settings.forwardButton},
                                                     {"frontOnBack", &settings.frontOnBack},
                                                     {"cardsDown", &settings.cardsDown},
                                                     {"totalCards", &settings.totalCards}};
    for (const auto &[key, flag] : flags) {
        if (object[key].get_bool().get(*flag) != simdjson::SUCCESS)
            return R::failure(mustBe(key, "a boolean"));
    }
    // These keys may be absent from older files, so only a value that is present can fail.
    const std::pair<const char *, bool *> laterFlags[] = {{"rememberProgress", &settings.rememberProgress},
                                                          {"spacedScheduling", &settings.spacedScheduling},
                                                          {"rememberProgressOffered", &settings.rememberProgressOffered}};
    for (const auto &[key, flag] : laterFlags) {
        dom::element value;
        // The second test runs only when the key was found. A null counts as found and is refused,
        // here and for the optional keys below.
        if (object[key].get(value) == simdjson::SUCCESS && value.get_bool().get(*flag) != simdjson::SUCCESS)
            return R::failure(mustBe(key, "a boolean"));
    }
    dom::element limit;
    if (object["newCardsPerDay"].get(limit) == simdjson::SUCCESS) {
        int64_t count = 0;
        // get_int64 refuses 20.0, and the range is checked on 64 bits, so the narrowing to int
        // below cannot overflow. Zero is allowed.
        if (limit.get_int64().get(count) != simdjson::SUCCESS || count < 0 || count > maxNewCardsPerDay)
            return R::failure(QStringLiteral("\"newCardsPerDay\" must be a whole number from 0 to %1").arg(maxNewCardsPerDay));
        settings.newCardsPerDay = int(count);
    }
    dom::element retention;
    if (object["desiredRetention"].get(retention) == simdjson::SUCCESS) {
        double share = 0;
        // Both limits are included: 0.70 and 0.97 pass, while 1 is a number but lies out of range.
        if (retention.get_double().get(share) != simdjson::SUCCESS || !(share >= minDesiredRetention && share <= maxDesiredRetention))
            return R::failure(QStringLiteral("\"desiredRetention\" must be a number from %1 to %2")
                                  .arg(minDesiredRetention, 0, 'f', 2)
                                  .arg(maxDesiredRetention, 0, 'f', 2));
        settings.desiredRetention = share;
    }
    dom::element longest;
    if (object["maximumInterval"].get(longest) == simdjson::SUCCESS) {
        int64_t days = 0;
        // Unlike the daily limit, zero is refused: the shortest longest interval is one day.
        if (longest.get_int64().get(days) != simdjson::SUCCESS || days < 1 || days > maxMaximumInterval)
            return R::failure(QStringLiteral("\"maximumInterval\" must be a whole number of days from 1 to %1").arg(maxMaximumInterval));
        settings.maximumInterval = int(days);
    }
    dom::element weights;
    if (object["fsrsWeights"].get(weights) == simdjson::SUCCESS) {
        auto read = weightsFrom(weights);
        if (!read.ok())
            return R::failure(read.error());
        settings.fsrsWeights = read.value();
    }
    // Each unknown field is stored with a comma in front, so "zoom": 3 becomes ,"zoom":3 and
    // several can simply follow one another. Minifying drops only the layout of nested values.
    for (auto field : object) {
        if (!isKnown(field.key))
            settings.otherKeys += ',' + quoted(field.key) + ':' + QByteArray::fromStdString(simdjson::minify(field.value));
    }
    return settings;
}

QByteArray SettingsData::toJson() const
{
    // The theme comes first and without a comma; whatever follows brings its own, so no later part
    // needs to know what stands before it.
    QByteArray out("{\"theme\":");
    JsonWriter::appendString(out, theme.toUtf8());
    out.append(",\"sliderPos\":");
    // fromJson accepts this value only with a fraction part, so it has to be written as 2.0 and
    // not as 2.
    JsonWriter::appendDouble(out, sliderPos);
    const std::pair<const char *, bool> flags[] = {{",\"forwardButton\":", forwardButton},
                                                   {",\"frontOnBack\":", frontOnBack},
                                                   {",\"cardsDown\":", cardsDown},
                                                   {",\"totalCards\":", totalCards}};
    for (const auto &[key, flag] : flags) {
        out.append(key);
        JsonWriter::appendBool(out, flag);
    }
    out.append(",\"rememberProgress\":");
    JsonWriter::appendBool(out, rememberProgress);
    out.append(",\"spacedScheduling\":");
    JsonWriter::appendBool(out, spacedScheduling);
    out.append(",\"newCardsPerDay\":");
    out.append(QByteArray::number(newCardsPerDay));
    out.append(",\"rememberProgressOffered\":");
    JsonWriter::appendBool(out, rememberProgressOffered);
    out.append(",\"desiredRetention\":");
    JsonWriter::appendDouble(out, desiredRetention);
    out.append(",\"maximumInterval\":");
    out.append(QByteArray::number(maximumInterval));
    // Without fitted weights the key is left out, since fromJson would refuse a null or an empty
    // array; on loading, the missing key means the defaults again.
    if (fsrsWeights) {
        out.append(",\"fsrsWeights\":[");
        for (size_t i = 0; i < fsrsWeights->size(); ++i) {
            if (i > 0)
                out.append(',');
            JsonWriter::appendDouble(out, (*fsrsWeights)[i]);
        }
        out.append(']');
    }
    // Either empty or starting with a comma, so it fits straight after the last known key.
    out.append(otherKeys);
    out.append('}');
    return out;
}
