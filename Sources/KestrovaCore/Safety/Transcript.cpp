/*
 * Keeps a connection's conversation as numbered, masked lines. Appended text is cut at line
 * breaks, each piece goes through Redactor with the secrets known at that moment, and the oldest
 * lines fall out beyond the capacity. Lines, counter and secrets share one lock, and readers get
 * copies. Stored lines are not masked again, so a secret has to be registered before text that
 * holds it is appended.
 */
#include "KestrovaCore/Safety/Transcript.h"

#include <algorithm>
#include <array>

#include "KestrovaCore/Safety/Redactor.h"

namespace Kestrova {

namespace {

bool isLineBreak(char16_t unit)
{
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

// Pieces between line breaks, empty ones dropped; a carriage return followed by a line feed
// is one break, so "a\r\nb" is two pieces and never leaves an empty one between them.
QStringList linePieces(const QString& text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (!isLineBreak(unit))
            continue;
        // In "a\r\nb" the break at 1 stores "a", the line feed is skipped and start becomes 3,
        // which leaves "b" for the tail below.
        if (index > start)
            pieces.append(text.mid(start, index - start));
        if (unit == u'\r' && index + 1 < text.size() && text[index + 1] == QLatin1Char('\n'))
            ++index;
        start = index + 1;
    }
    if (start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}

} // namespace

// A capacity of zero or less becomes 1, so the trimming in append leaves the newest line in place.
Transcript::Transcript(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 1)) {}

void Transcript::addSecret(const std::optional<QString>& secret)
{
    if (!secret || secret->isEmpty())
        return;
    state_.withLock([&](State& state) {
        // Redactor searches every line once per entry, so repeats would only add work.
        if (!state.secrets.contains(*secret))
            state.secrets.append(*secret);
    });
}

std::size_t Transcript::secretCount() const
{
    return state_.withLock([](const State& state) { return static_cast<std::size_t>(state.secrets.size()); });
}

void Transcript::append(Direction direction, const QString& text)
{
    state_.withLock([&](State& state) {
        // Cutting comes before masking because Redactor looks for PASS and ACCT only at the
        // beginning of the text it gets; a command on a later line would be missed otherwise.
        for (const QString& piece : linePieces(text)) {
            state.lines.push_back(Line{state.nextID, QDateTime::currentDateTimeUtc(), direction,
                Redactor::redact(piece, state.secrets)});
            ++state.nextID;
        }
        // Dropping lines leaves nextID alone, so ids are not reused: with capacity 3, a first call
        // of five pieces keeps ids 2, 3 and 4.
        while (static_cast<std::int64_t>(state.lines.size()) > capacity_)
            state.lines.pop_front();
    });
}

std::vector<Transcript::Line> Transcript::lines() const
{
    return state_.withLock(
        [](const State& state) { return std::vector<Line>(state.lines.begin(), state.lines.end()); });
}

std::int64_t Transcript::lastID() const
{
    // The counter still moves when the log is full, where the number of held lines would stay the
    // same.
    return state_.withLock([](const State& state) { return state.nextID; });
}

QString Transcript::text() const
{
    // Formatting happens outside the lock, so a long copy never holds up the writers.
    const std::vector<Line> copy = lines();
    QStringList formatted;
    formatted.reserve(static_cast<qsizetype>(copy.size()));
    for (const Line& line : copy)
        formatted.append(storedName(line.direction) + QLatin1Char(' ') + line.text);
    return formatted.join(QLatin1Char('\n'));
}

QString storedName(Transcript::Direction direction)
{
    switch (direction) {
    case Transcript::Direction::sent: return QStringLiteral("\u2192");
    case Transcript::Direction::received: return QStringLiteral("\u2190");
    case Transcript::Direction::info: return QStringLiteral("\u2022");
    }
    return {};
}

std::optional<Transcript::Direction> transcriptDirectionFromStoredName(const QString& name)
{
    constexpr std::array directions{
        Transcript::Direction::sent, Transcript::Direction::received, Transcript::Direction::info};
    // Searches through storedName so the marks are spelled in one place; a new direction must be
    // added to this array too, or its mark is not recognised.
    for (const auto direction : directions) {
        if (storedName(direction) == name)
            return direction;
    }
    return std::nullopt;
}

} // namespace Kestrova
