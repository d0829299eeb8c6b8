/*
 * Finds names that contain a query, ignoring case, and answers with a bracketed list of aliases:
 * equal names first, then names starting with the query, then the rest, newest first in each
 * group. Names lie end to end in one buffer, and an entry number ties together a name's start, its
 * alias and its place in the gram lists. Short queries scan the buffer; longer ones intersect gram
 * lists and then check the names themselves. Entries are only appended, so a higher number means a
 * newer entry.
 */
#pragma once

// The search the exchange server held in memory before names were searched in its
// database, kept as it was: what the database's search must answer alike.

#include "exchange/exchange_limits.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class MemoryNameIndex {
public:
    // Enters the deck as the newest, taking out an earlier entry of it.
    void enter(qint64 serverId, const QString &name, const QByteArray &alias)
    {
        unindex(serverId);
        QByteArray key = folded(name);
        // A zero byte ends each name in the buffer, so none may occur inside one.
        key.replace('\0', ' ');
        const auto entry = quint32(starts_.size());
        starts_.push_back(names_.size());
        entries_.insert(serverId, entry);
        names_.append(key.constData(), size_t(key.size()));
        names_.push_back('\0');
        aliases_.push_back(alias);
        // Entry numbers only grow and gramsOf gives each gram once, so every list stays ascending
        // without duplicates, as lookUp needs.
        for (quint32 g : gramsOf(view(key)))
            grams_[g].push_back(entry);
    }

    QByteArray search(const QString &query) const
    {
        const QByteArray needle = folded(query);
        // A needle with a zero byte could match across two names or inside a blanked one.
        if (needle.isEmpty() || needle.contains('\0'))
            return QByteArrayLiteral("[]");
        const size_t length = size_t(needle.size());
        // Lengths are in UTF-8 bytes, not characters: a two-byte letter alone is scanned, a
        // three-byte one is looked up.
        const std::vector<Hit> hits = length < gramBytes ? scan(view(needle)) : lookUp(view(needle));

        const auto limit = size_t(limits::searchResults);
        std::vector<size_t> exact, prefix, rest;
        // Hits come in ascending order, so walking backwards gives the newest first. Once the
        // exact group is full it fills the whole answer, and the walk can stop.
        for (auto it = hits.rbegin(); it != hits.rend() && exact.size() < limit; ++it) {
            if (it->atStart && name(it->entry).size() == length)
                exact.push_back(it->entry);
            else if (it->atStart && prefix.size() < limit)
                prefix.push_back(it->entry);
            else if (!it->atStart && rest.size() < limit)
                rest.push_back(it->entry);
        }
        QByteArray out = QByteArrayLiteral("[");
        size_t count = 0;
        for (const auto *bucket : {&exact, &prefix, &rest}) {
            for (size_t entry : *bucket) {
                if (count == limit)
                    break;
                // The 2 leaves room for a comma and the closing bracket. An alias that is too long
                // is skipped, as a shorter one later may still fit.
                if (out.size() + 2 + aliases_[entry].size() > limits::searchAnswerBytes)
                    continue;
                if (count++ > 0)
                    out += ',';
                // Aliases go in unquoted, so callers must enter them already in the form the
                // answer needs.
                out += aliases_[entry];
            }
        }
        out += ']';
        return out;
    }

private:
    static constexpr size_t gramBytes = 3;
    struct Hit {
        size_t entry;
        bool atStart;
    };

    static QByteArray folded(const QString &text) { return text.toCaseFolded().toUtf8(); }
    static std::string_view view(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }
    static quint32 gram(const char *at)
    {
        // Without the unsigned cast, a byte above 127 could be sign-extended and spill over the
        // others. "abc" gives 0x616263.
        const auto byte = [at](int i) { return quint32(static_cast<unsigned char>(at[i])); };
        return byte(0) << 16 | byte(1) << 8 | byte(2);
    }
    static std::vector<quint32> gramsOf(std::string_view text)
    {
        std::vector<quint32> grams;
        for (size_t i = 0; i + gramBytes <= text.size(); ++i)
            grams.push_back(gram(text.data() + i));
        std::sort(grams.begin(), grams.end());
        grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
        return grams;
    }

    void unindex(qint64 serverId)
    {
        const auto it = entries_.constFind(serverId);
        if (it == entries_.cend())
            return;
        const size_t entry = *it;
        const std::string_view old = name(entry);
        // Blanks the name in place so later offsets stay valid. Its number stays in the gram
        // lists, but lookUp finds no needle in zero bytes and drops it.
        std::fill_n(names_.begin() + qsizetype(starts_[entry]), old.size(), '\0');
        aliases_[entry] = QByteArray();
    }

    std::string_view name(size_t entry) const
    {
        // Leaves out the ending zero. With "ab" and "cat" stored, starts_ is {0, 3} and the buffer
        // has 7 bytes, so entry 1 spans 3 to 6.
        const size_t end = entry + 1 < starts_.size() ? starts_[entry + 1] - 1 : names_.size() - 1;
        return std::string_view(names_).substr(starts_[entry], end - starts_[entry]);
    }

    std::vector<Hit> scan(std::string_view needle) const
    {
        const std::string_view names(names_);
        std::vector<Hit> hits;
        for (size_t pos = names.find(needle); pos != std::string_view::npos; pos = names.find(needle, pos)) {
            // The last start not beyond pos owns the match: with starts {0, 3}, position 4 belongs
            // to entry 1.
            const size_t entry = size_t(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
            hits.push_back({entry, pos == starts_[entry]});
            // Jumps to the next name, so an entry is hit once, at its first match.
            pos = entry + 1 < starts_.size() ? starts_[entry + 1] : names.size();
        }
        return hits;
    }

    std::vector<Hit> lookUp(std::string_view needle) const
    {
        std::vector<const std::vector<quint32> *> lists;
        for (quint32 g : gramsOf(needle)) {
            const auto it = grams_.find(g);
            if (it == grams_.end())
                return {};
            lists.push_back(&it->second);
        }
        std::sort(lists.begin(), lists.end(), [](auto *a, auto *b) { return a->size() < b->size(); });
        // Starts from the shortest list to keep the candidates few. The needle has at least three
        // bytes here, so there is at least one list.
        std::vector<quint32> candidates = *lists.front();
        for (size_t i = 1; i < lists.size() && !candidates.empty(); ++i) {
            auto from = lists[i]->begin();
            std::erase_if(candidates, [&](quint32 entry) {
                // Candidates ascend too, so the search can go on from where it last stopped.
                from = std::lower_bound(from, lists[i]->end(), entry);
                return from == lists[i]->end() || *from != entry;
            });
        }
        std::vector<Hit> hits;
        for (quint32 entry : candidates) {
            // Sharing all grams is not enough: "bcd abc" has both grams of "abcd" but does not
            // contain it.
            const size_t pos = name(entry).find(needle);
            if (pos != std::string_view::npos)
                hits.push_back({entry, pos == 0});
        }
        return hits;
    }

    std::string names_;
    std::vector<size_t> starts_;
    QHash<qint64, quint32> entries_;
    std::vector<QByteArray> aliases_;
    std::unordered_map<quint32, std::vector<quint32>> grams_;
};
