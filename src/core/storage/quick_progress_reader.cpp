/*
 * Matches progress JSON against one fixed layout, character by character, so added whitespace,
 * reordered keys or escapes end the read with nullopt. quickRead drives a single Scanner over the
 * text and hands it to readMemory and readLog for the two arrays of a card. A Scanner call that
 * succeeds has moved past what it matched. One that fails may have stopped partway through a
 * token, except next and literal, which move on success alone and so can test for optional parts.
 */
#include "core/storage/quick_progress_reader.h"

#include "core/scheduling/progress_ranges.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace ProgressFile {
namespace {

using namespace ProgressRanges;

constexpr int recordsBetweenPasses = 4096;

// The subtraction is taken as unsigned, so one comparison covers both ends: '/' gives -1, which
// wraps to a huge value, and ':' gives 10.
bool isDigit(char c) { return unsigned(c - '0') < 10; }

// Holds two pointers into the caller's text and owns nothing, so the text must outlive the scanner
// and the views that key gives out.
class Scanner {
public:
    Scanner(const char *text, size_t size) : at_(text), end_(text + size) {}

    const char *at() const { return at_; }
    bool atEnd() const { return at_ == end_; }

    bool literal(std::string_view text)
    {
        // The length is compared first; memcmp would otherwise read past end_ on a text cut short.
        if (size_t(end_ - at_) < text.size() || std::memcmp(at_, text.data(), text.size()) != 0)
            return false;
        at_ += text.size();
        return true;
    }

    bool next(char c)
    {
        if (at_ == end_ || *at_ != c)
            return false;
        ++at_;
        return true;
    }

    // A key as written: printable ASCII without escapes; anything else is the thorough reader's.
    bool key(std::string_view &out)
    {
        if (!next('"'))
            return false;
        const char *start = at_;
        while (at_ != end_ && *at_ != '"') {
            // Bytes from 0x80 up are refused whether char is signed or not: signed, they are
            // negative and fail the first test; unsigned, they fail the last.
            if (*at_ < 0x20 || *at_ == '\\' || *at_ > 0x7e)
                return false;
            ++at_;
        }
        out = std::string_view(start, size_t(at_ - start));
        return next('"');
    }

    // Digits without sign or leading zero, as written.
    bool whole(qint64 low, qint64 high, qint64 &out)
    {
        const char *start = at_;
        qint64 value = 0;
        while (at_ != end_ && isDigit(*at_)) {
            // A nineteenth digit ends the read before it is added. Eighteen digits reach at most
            // 999999999999999999, which fits qint64, so the multiplication below cannot overflow
            // whatever the limits are.
            if (at_ - start == 18)
                return false;
            value = value * 10 + (*at_ - '0');
            ++at_;
        }
        // Refuses an empty run and a leading zero: "0" passes, "07" does not.
        if (at_ == start || (*start == '0' && at_ - start > 1) || value < low || value > high)
            return false;
        out = value;
        return true;
    }

    template <typename Int>
    bool whole(qint64 low, qint64 high, Int &out)
    {
        qint64 value = 0;
        // value is a qint64, so this picks the overload above, not the template again. The cast
        // below loses nothing as long as high fits Int.
        if (!whole(low, high, value))
            return false;
        out = Int(value);
        return true;
    }

    // A JSON number without sign, read to the nearest double as the general parser does.
    bool real(double low, double high, double &out)
    {
        const char *start = at_;
        // The shape is checked by hand before the conversion, because from_chars also takes forms
        // JSON lacks, such as "inf" or ".5". For "12.5e-3" the steps pass "12", ".5" and "e-3",
        // and at_ then marks where the conversion has to stop.
        if (!digits())
            return false;
        if (*start == '0' && at_ - start > 1)
            return false;
        if (next('.') && !digits())
            return false;
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-'))
                ++at_;
            if (!digits())
                return false;
        }
        double value = 0;
        const auto [stop, error] = std::from_chars(start, at_, value, std::chars_format::general);
        if (error != std::errc() || stop != at_ || !std::isfinite(value) || value < low || value > high)
            return false;
        out = value;
        return true;
    }

private:
    bool digits()
    {
        const char *start = at_;
        while (at_ != end_ && isDigit(*at_))
            ++at_;
        return at_ != start;
    }

    const char *at_;
    const char *end_;
};

// [state,stability,difficulty,step,due,lastReview,interval,reps,lapses]
bool readMemory(Scanner &scan, Fsrs::Memory &m)
{
    qint64 state = 0;
    // The && chain stops at the first mismatch, so the fields after it keep their old values; m is
    // of use only when the result is true.
    const bool read = scan.next('[') && scan.whole(0, highestState, state) && scan.next(',')
        && scan.real(0, mostStability, m.stability) && scan.next(',') && scan.real(0, mostDifficulty, m.difficulty)
        && scan.next(',') && scan.whole(0, mostStep, m.step) && scan.next(',') && scan.whole(0, latestTime, m.due)
        && scan.next(',') && scan.whole(0, latestTime, m.lastReview) && scan.next(',')
        && scan.whole(0, longestIntervalDays, m.intervalDays) && scan.next(',') && scan.whole(0, mostCount, m.reps)
        && scan.next(',') && scan.whole(0, mostCount, m.lapses) && scan.next(']');
    m.state = Fsrs::CardState(state);
    return read && consistent(m);
}

// [time,grade,state,...]
bool readLog(Scanner &scan, std::vector<ReviewEntry> &log)
{
    // Clearing keeps the capacity, so the buffer that quickRead passes in again for each card
    // stops growing once it has held the longest log.
    log.clear();
    if (!scan.next('['))
        return false;
    if (scan.next(']'))
        return true;
    do {
        ReviewEntry entry;
        qint64 grade = 0, state = 0;
        if (!scan.whole(0, latestTime, entry.at) || !scan.next(',') || !scan.whole(lowestGrade, highestGrade, grade)
            || !scan.next(',') || !scan.whole(0, highestState, state))
            return false;
        entry.grade = Fsrs::Grade(grade);
        entry.stateBefore = Fsrs::CardState(state);
        log.push_back(entry);
    } while (scan.next(','));
    return scan.next(']');
}

}  // namespace

std::optional<Entries> quickRead(const char *text, size_t size, const std::function<void(const char *)> &passed)
{
    Scanner scan(text, size);
    if (!scan.literal(R"({"cards":{)"))
        return std::nullopt;
    Entries entries;
    std::vector<ReviewEntry> log;  // reused from card to card
    if (!scan.next('}')) {
        do {
            std::string_view key;
            Entry entry;
            if (!scan.key(key) || !scan.literal(R"(:{"due":)") || !scan.whole(0, std::numeric_limits<qint64>::max(), entry.due))
                return std::nullopt;
            // key is only a view into the text, so the id is made from it here.
            entry.id = ItemId::fromText(QByteArrayView(key.data(), qsizetype(key.size())));
            if (scan.literal(R"(,"memory":)")) {
                auto *progress = new CardProgress;
                // The pointer takes the object before its fields are read, so the early returns
                // below leave nothing to delete by hand.
                entry.progress = CardProgressPtr(progress);
                if (!readMemory(scan, progress->memory) || !scan.literal(R"(,"log":)") || !readLog(scan, log))
                    return std::nullopt;
                progress->log.assign(log.begin(), log.end());  // one allocation of the right size
            }
            if (!scan.next('}'))
                return std::nullopt;
            entries.push_back(std::move(entry));
            // With 10000 cards this runs after card 4096 and card 8192; the rest passes without a
            // call.
            if (passed && entries.size() % recordsBetweenPasses == 0)
                passed(scan.at());
        } while (scan.next(','));
        if (!scan.next('}'))
            return std::nullopt;
    }
    // Nothing may follow the closing brace, not even a newline.
    if (!scan.next('}') || !scan.atEnd())
        return std::nullopt;
    return entries;
}

}  // namespace ProgressFile
