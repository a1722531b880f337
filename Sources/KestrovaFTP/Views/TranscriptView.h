#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QWidget>

#include "KestrovaCore/Safety/Transcript.h"

class QPlainTextEdit;
class QTimer;

namespace Kestrova {

// The pane that shows the browsing connection's protocol conversation. The clients write the
// transcript from their own threads, so the pane polls it: every 300 ms while it is shown it
// reads one counter, and copies the lines only when the counter moved; after each refresh it
// shows the newest line. Its context menu copies the whole transcript as text.
class TranscriptView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptView)

public:
    static constexpr int pollIntervalMilliseconds = 300;

    explicit TranscriptView(std::shared_ptr<Transcript> transcript, QWidget* parent = nullptr);
    ~TranscriptView() override;

    // One poll: refreshes the rows when the transcript has new lines. Answers whether it did.
    bool poll();
    // Puts the transcript's text, as it is now, on the clipboard.
    void copyTranscript();

    const std::vector<Transcript::Line>& shownLines() const { return lines_; }
    // What a screen reader and the glyph's tooltip call a direction: "Sent", "Received", "Note".
    static QString directionLabel(Transcript::Direction direction);
    // One shown row as a screen reader reads it: its direction's label, then its text.
    QString accessibleRowText(std::size_t row) const;
    QPlainTextEdit* textView() const { return text_; }
    bool isPolling() const;
    // Whether the newest row is in view.
    bool showsNewestLine() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Writes the rows of lines_: all of them when `droppedRows` is negative, else after
    // removing that many rows at the top, below the first `keptRows` lines, already shown.
    void render(int droppedRows, std::size_t keptRows);

    std::shared_ptr<Transcript> transcript_;
    std::vector<Transcript::Line> lines_;
    QPlainTextEdit* text_;
    QTimer* timer_;
};

} // namespace Kestrova
