#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "KestrovaFTP/Views/TransferListModel.h"
#include "KestrovaFTP/Views/TransfersWindow.h"
#include "QueueTestFixture.h"
#include "ScreenshotRendering.h"

// Pictures of the transfers window with jobs in each state a list shows at once, light and
// dark, at the default font and at 1.5 times it, for a person to look at:
//   KESTROVA_SCREENSHOT_DIR=/tmp/shots TransfersScreenshotsTests --gtest_also_run_disabled_tests
// Not part of the suite (the pictures are looked at, not compared).

using namespace Kestrova;
using Kind = TransferJob::State::Kind;

namespace {

void renderList(const QString& suffix)
{
    // One connection: the job waiting for an answer holds it, so the later ones stay queued.
    KestrovaTest::QueueFixture fixture(1);
    TransfersWindow window(fixture.queue, nullptr);
    window.resize(680, 520);
    window.show();

    fixture.server->addFile(QStringLiteral("/site/index.html"), QByteArray(4200, 'x'));
    auto done = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config,
        QStringLiteral("/site/index.html"), fixture.local.filePath(QStringLiteral("index.html")), 4200, std::nullopt,
        std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return done->state().kind() == Kind::completed; }));
    auto missing = fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config,
        QStringLiteral("/site/gone.txt"), fixture.local.filePath(QStringLiteral("gone.txt")), 10, std::nullopt,
        std::nullopt);
    ASSERT_TRUE(fixture.waitFor([&] { return missing->state().kind() == Kind::failed; }));
    auto asking = fixture.conflictingDownload(QStringLiteral("style.css"));
    ASSERT_TRUE(fixture.waitFor([&] { return asking->state().kind() == Kind::waitingForDecision; }));
    std::vector<std::shared_ptr<TransferJob>> queued;
    for (const QString name : {QStringLiteral("photo of the team.jpg"), QStringLiteral("archive-2024.tar.gz")}) {
        fixture.server->addFile(QStringLiteral("/site/") + name, QByteArray(845000, 'x'));
        queued.push_back(fixture.queue.enqueueFile(TransferJob::Direction::download, fixture.config,
            QStringLiteral("/site/") + name, fixture.local.filePath(name), 845000, std::nullopt, std::nullopt));
    }
    fixture.queue.cancel(*queued.back());
    // The keyboard on the question's Replace, to show the focus ring.
    QApplication::setActiveWindow(&window);
    window.table()->setFocus(Qt::TabFocusReason);
    window.table()->setFocusedControl(*window.model()->rowOf(*asking), TransferRowDelegate::Control::replace);
    QTest::qWait(300);
    window.grab().save(KestrovaTest::screenshotFolder() + QStringLiteral("/transfers-list") + suffix + QStringLiteral(".png"));
    fixture.queue.cancelAll();
    QTest::qWait(100);
}

} // namespace

TEST(TransfersScreenshots, DISABLED_RenderTheListLightAndDark)
{
    KestrovaTest::renderEveryLook(renderList);
}
