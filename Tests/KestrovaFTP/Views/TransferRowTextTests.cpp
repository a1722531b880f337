/*
 * Fixes the exact wording shown for transfers, upload conflicts and edited files, along with the
 * badge and button that go with each transfer state. A helper builds a job in a given state, the
 * tests add bytes, speed or detail through its setters, and the text functions are then compared
 * with literal strings. Dates in expected texts come from the same formatting functions as the
 * code under test, so those checks do not depend on the locale.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KestrovaFTP/Views/EditSessionText.h"
#include "KestrovaFTP/Views/TransferRowText.h"
#include "KestrovaFTP/Views/WindowFormats.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;
using Direction = TransferJob::Direction;
using State = TransferJob::State;

namespace {

// The name is what turns up in the expected texts, as in "from Web to Downloads". Each call makes
// a new id, so two jobs do not count as having the same server by id.
ServerConfig server()
{
    ServerConfig config;
    config.id = QUuid::createUuid();
    config.name = "Web";
    config.host = "h.example";
    config.username = "ann";
    return config;
}

// An absent total means that the size is unknown, which the texts show as "--". The local path is
// fixed, and its folder supplies the word "Downloads"; the remote path can be replaced to test its
// parent folder. The caller owns the job.
std::unique_ptr<TransferJob> job(Direction direction, State state, std::optional<std::uint64_t> total = std::nullopt,
    bool folder = false, QString remotePath = "/site/docs/a.txt")
{
    auto value = std::make_unique<TransferJob>(
        direction, server(), remotePath, "/home/ann/Downloads/a.txt", folder, total, std::nullopt);
    value->setState(std::move(state));
    return value;
}

} // namespace

TEST(TransferRowText, SubtitleBadgeAndButtonPerState)
{
    using RowButton = TransferRowText::RowButton;
    using Colour = TransferRowText::BadgeColour;
    // Direction matters beyond the arrow: a finished download can be revealed, a finished upload
    // offers no button. Failed and cancelled jobs can both be retried, but only the failed row
    // also offers help. The retrying row expects an empty subtitle because no detail has been set
    // on that job.
    const struct {
        Direction direction;
        State state;
        const char* subtitle;
        const char* symbol;
        Colour colour;
        bool swirl;
        RowButton button;
    } cases[] = {
        {Direction::download, State::waitingForDecision({}), "Already exists. Choose what to do.",
            "questionmark.circle.fill", Colour::warning, false, RowButton::cancel},
        {Direction::download, State::failed("The server stopped responding."), "The server stopped responding.",
            "exclamationmark.triangle.fill", Colour::danger, false, RowButton::retryWithHelp},
        {Direction::download, State::queued(), "Waiting \u00B7 from Web to Downloads", "arrow.down.circle",
            Colour::secondary, false, RowButton::cancel},
        {Direction::upload, State::queued(), "Waiting \u00B7 to Web: /site/docs", "arrow.up.circle", Colour::secondary,
            false, RowButton::cancel},
        {Direction::upload, State::scanning(), "Listing folder contents\u2026", "arrow.up.circle", Colour::brand, true,
            RowButton::cancel},
        {Direction::upload, State::retrying(1), "", "arrow.up.circle", Colour::brand, true, RowButton::cancel},
        {Direction::download, State::completed(), "Done \u00B7 -- from Web to Downloads", "checkmark.circle.fill",
            Colour::success, false, RowButton::reveal},
        {Direction::upload, State::completed(), "Done \u00B7 -- to Web: /site/docs", "checkmark.circle.fill",
            Colour::success, false, RowButton::none},
        {Direction::upload, State::skipped(), "Skipped (already exists)", "minus.circle", Colour::secondary, false,
            RowButton::none},
        {Direction::download, State::cancelled(), "Cancelled", "minus.circle", Colour::secondary, false, RowButton::retry},
    };
    for (const auto& item : cases) {
        const auto value = job(item.direction, item.state);
        SCOPED_TRACE(caseName(item.state.kind()));
        EXPECT_EQ(TransferRowText::subtitle(*value), item.subtitle);
        // The extra parentheses keep the commas inside the braces from being taken as further
        // macro arguments.
        EXPECT_EQ(TransferRowText::badge(*value), (TransferRowText::Badge{item.symbol, item.colour, item.swirl}));
        EXPECT_EQ(TransferRowText::button(*value), item.button);
    }

    // A file directly under the root has "/" as its folder, not an empty string.
    const auto topLevel = job(Direction::upload, State::queued(), std::nullopt, false, "/a.txt");
    EXPECT_EQ(TransferRowText::subtitle(*topLevel), "Waiting \u00B7 to Web: /");
    const auto retrying = job(Direction::upload, State::retrying(2));
    retrying->setDetail("The server stopped responding. Retrying (2 of 3)\u2026");
    EXPECT_EQ(TransferRowText::subtitle(*retrying), retrying->detail());
    // A detail set on a finished folder replaces the whole "Done" line, while the button stays the
    // same as for a file.
    const auto folderDone = job(Direction::download, State::completed(), 0, true);
    folderDone->setDetail("Folder is empty");
    EXPECT_EQ(TransferRowText::subtitle(*folderDone), "Folder is empty");
    EXPECT_EQ(TransferRowText::button(*folderDone), TransferRowText::RowButton::reveal);
    // Sizes use decimal units, so 2,500,000 bytes read as 2.5 MB. The accessibility label puts
    // direction and file name in front of the same subtitle.
    const auto done = job(Direction::download, State::completed(), 2'500'000);
    EXPECT_EQ(TransferRowText::subtitle(*done), "Done \u00B7 2.5 MB from Web to Downloads");
    EXPECT_EQ(TransferRowText::accessibilityLabel(*done), "Download a.txt, Done \u00B7 2.5 MB from Web to Downloads");
}

TEST(TransferRowText, RunningSubtitleShowsOnlyWhatIsKnown)
{
    // The time left is (10,000,000 - 4,000,000) / 2,000,000.7, a hair under 3 seconds, and must
    // read 3s; cutting off the fraction would show 2s.
    const auto full = job(Direction::download, State::running(), 10'000'000);
    full->setBytesDone(4'000'000);
    full->setBytesPerSecond(2'000'000.7);
    EXPECT_EQ(TransferRowText::subtitle(*full), "4 MB of 10 MB \u00B7 2 MB/s \u00B7 3s left");
    EXPECT_TRUE(TransferRowText::showsProgress(*full));

    // Unknown parts drop out one at a time. A speed of 0 is left out altogether, and once there is
    // a speed it is shown without a time left, since that needs a total. 1500 bytes round up to 2
    // KB.
    const auto unknownTotal = job(Direction::download, State::running());
    unknownTotal->setBytesDone(1500);
    unknownTotal->setBytesPerSecond(0);
    EXPECT_EQ(TransferRowText::subtitle(*unknownTotal), "2 KB of --");
    unknownTotal->setBytesPerSecond(500);
    EXPECT_EQ(TransferRowText::subtitle(*unknownTotal), "2 KB of -- \u00B7 500 bytes/s");

    // No speed is set here, so the detail follows directly after the byte counts.
    const auto resuming = job(Direction::download, State::running(), 3000);
    resuming->setBytesDone(1000);
    resuming->setDetail("Resuming from 1 KB");
    EXPECT_EQ(TransferRowText::subtitle(*resuming), "1 KB of 3 KB \u00B7 Resuming from 1 KB");

    // A running folder shows no progress bar, nor does a queued file, even though both have a
    // total.
    EXPECT_FALSE(TransferRowText::showsProgress(*job(Direction::download, State::running(), 10, true)));
    EXPECT_FALSE(TransferRowText::showsProgress(*job(Direction::download, State::queued(), 10)));
}

TEST(TransferRowText, ConflictMessageLeavesAnAbsentIncomingDateOut)
{
    const QDateTime existing(QDate(2026, 3, 14), QTime(9, 26));
    // The two sides treat gaps differently: a missing date or size of the existing file is shown
    // as "--", while a missing incoming date is dropped together with its comma.
    ConflictInfo conflict{"report.pdf", 2000, existing, 3000, std::nullopt, false};
    EXPECT_EQ(TransferRowText::conflictMessage(conflict, Direction::upload),
        "\u201Creport.pdf\u201D already exists: 2 KB, " + WindowFormats::dateAndTime(existing) + ". The upload is 3 KB.");
    conflict.existingDate.reset();
    conflict.existingSize.reset();
    conflict.incomingDate = existing;
    EXPECT_EQ(TransferRowText::conflictMessage(conflict, Direction::download),
        "\u201Creport.pdf\u201D already exists: --, --. The download is 3 KB, " + WindowFormats::dateAndTime(existing)
            + ".");
}

TEST(EditSessionText, StatusPerState)
{
    using Snapshot = EditSessionText::Snapshot;
    // One snapshot is changed step by step, so later checks also carry the earlier values; the
    // upload count of 1, for instance, no longer shows once the state is uploading.
    Snapshot session{"Web", "/site/index.html", Snapshot::State::watching, 0, {}, {}, {}};
    EXPECT_EQ(EditSessionText::status(session), "On Web at /site/index.html. Save in your editor to upload.");
    const QDateTime uploaded(QDate(2026, 12, 18), QTime(14, 5, 9));
    session.uploads = 1;
    session.lastUpload = uploaded;
    EXPECT_EQ(EditSessionText::status(session), "On Web at /site/index.html. Uploaded 1 time(s), last at "
            + WindowFormats::timeOfDay(uploaded) + ".");
    // Looks just for minutes and seconds, because the hour of 14:05:09 may be written as 14 or as
    // 2 depending on the locale.
    EXPECT_TRUE(WindowFormats::timeOfDay(uploaded).contains("05:09"));

    session.state = Snapshot::State::uploading;
    EXPECT_EQ(EditSessionText::status(session), "Uploading your changes\u2026");
    session.state = Snapshot::State::conflict;
    EXPECT_EQ(EditSessionText::status(session),
        "The server's copy changed since you opened it. Uploading would overwrite someone else's changes.");
    // The server's date is optional: without it the sentence stands with no brackets, with it the
    // date is put in after "changed".
    session.serverModified = uploaded;
    EXPECT_EQ(EditSessionText::status(session), "The server's copy changed (" + WindowFormats::dateAndTime(uploaded)
            + ") since you opened it. Uploading would overwrite someone else's changes.");
    EXPECT_TRUE(EditSessionText::isProblem(session.state));
    session.state = Snapshot::State::failed;
    // The failure text brings its own full stop, and the advice to save again follows after a
    // space.
    session.failureText = "Permission denied.";
    EXPECT_EQ(EditSessionText::status(session), "Upload failed: Permission denied. Save again to retry.");
    EXPECT_FALSE(EditSessionText::isProblem(Snapshot::State::uploading));
}
