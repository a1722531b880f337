#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "KestrovaCore/Model/LockedValue.h"

namespace Kestrova {

// A bounded log of one connection's protocol conversation, written from the clients' worker
// threads and library callbacks and read by the transcript pane on the UI thread. Every line
// is masked (see Redactor) before it is stored, so no reader can see a registered secret, a
// PASS or ACCT argument or a password inside a URL. Shared as std::shared_ptr<Transcript>;
// every operation runs under one lock and waits on nothing else.
class Transcript {
public:
    // Stored as its one-character mark.
    enum class Direction { sent, received, info };

    struct Line {
        // 0 for the first line ever appended, one more for each further line.
        std::int64_t id = 0;
        QDateTime date;
        Direction direction = Direction::info;
        // Masked, and free of line-break characters.
        QString text;

        bool operator==(const Line&) const = default;
    };

    // What the browser window and each connection pool create.
    static constexpr std::int64_t standardCapacity = 2000;

    // Holds at most `capacity` lines (at least one).
    explicit Transcript(std::int64_t capacity = standardCapacity);
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    std::int64_t capacity() const { return capacity_; }

    // Masks every line appended from now on with `secret`; an absent or empty one is ignored.
    // Secrets are never removed, and one already registered is not added again (a pool's
    // transcript sees the same password at every connect).
    void addSecret(const std::optional<QString>& secret);
    // The number of distinct secrets registered.
    std::size_t secretCount() const;

    // Stores `text` as one line per piece between line breaks (U+000A to U+000D, U+0085,
    // U+2028, U+2029; CR LF is one break), dropping empty pieces. The lines of one call are
    // contiguous. The oldest lines go when more than `capacity` are held.
    void append(Direction direction, const QString& text);

    // A copy of the stored lines, oldest first.
    std::vector<Line> lines() const;

    // The number of lines appended so far: the id the next line will get. Readers poll this
    // and fetch `lines()` only when it moved.
    std::int64_t lastID() const;

    // Each line as its mark, a blank and its text, joined by line feeds (none after the last).
    QString text() const;

private:
    struct State {
        std::deque<Line> lines;
        std::int64_t nextID = 0;
        QStringList secrets;
    };

    const std::int64_t capacity_;
    LockedValue<State> state_;
};

// The mark: "→" sent, "←" received, "•" info.
QString storedName(Transcript::Direction direction);
std::optional<Transcript::Direction> transcriptDirectionFromStoredName(const QString& name);

} // namespace Kestrova
