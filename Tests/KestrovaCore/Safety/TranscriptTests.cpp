#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <QString>

#include "KestrovaCore/Safety/Transcript.h"
#include "Support/QtPrinters.h"

using namespace Kestrova;

namespace {

const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

std::vector<QString> texts(const Transcript& transcript)
{
    std::vector<QString> result;
    for (const auto& line : transcript.lines())
        result.push_back(line.text);
    return result;
}

} // namespace

TEST(Transcript, StoresNothingForEmptyTextOrBareLineBreaks)
{
    Transcript transcript;
    for (const QString& text : {QString(), QString("\n"), QString("\r\n\r\n"), QString("\u2028\u0085\f\v")})
        transcript.append(Transcript::Direction::info, text);
    EXPECT_TRUE(transcript.lines().empty());
    EXPECT_EQ(transcript.lastID(), 0);
    EXPECT_EQ(transcript.text(), QString());
}

TEST(Transcript, SplitsAtEveryLineBreakWithCarriageReturnLineFeedAsOne)
{
    struct SplitCase {
        QString input;
        std::vector<QString> lines;
    };
    const SplitCase cases[] = {
        {"a\n\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\rb\u2029c\u0085d\u2028e\vf\fg", {"a", "b", "c", "d", "e", "f", "g"}},
        {"  \n\tx ", {"  ", "\tx "}}, // nothing is trimmed
    };
    for (const auto& [input, lines] : cases) {
        Transcript transcript;
        transcript.append(Transcript::Direction::received, input);
        EXPECT_EQ(texts(transcript), lines) << input.toStdString();
    }

    Transcript transcript;
    transcript.append(Transcript::Direction::sent, "one\r\ntwo");
    transcript.append(Transcript::Direction::received, "three");
    const auto lines = transcript.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t index = 0; index < lines.size(); ++index)
        EXPECT_EQ(lines[index].id, static_cast<std::int64_t>(index));
    EXPECT_EQ(lines[1].direction, Transcript::Direction::sent);
    EXPECT_EQ(lines[2].direction, Transcript::Direction::received);
    EXPECT_EQ(transcript.lastID(), 3);
}

TEST(Transcript, DropsTheOldestLinesBeyondCapacity)
{
    Transcript transcript(Transcript::standardCapacity);
    for (int index = 0; index < 2001; ++index)
        transcript.append(Transcript::Direction::info, QString::number(index));
    const auto lines = transcript.lines();
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.front().id, 1);
    EXPECT_EQ(lines.back().id, 2000);
    EXPECT_EQ(transcript.lastID(), 2001);

    // One append of several lines trims to capacity too.
    Transcript small(2);
    small.append(Transcript::Direction::info, "a\nb\nc\nd");
    EXPECT_EQ(texts(small), (std::vector<QString>{"c", "d"}));
    EXPECT_EQ(small.lastID(), 4);
}

TEST(Transcript, MasksWithTheSecretsRegisteredAtAppendTime)
{
    Transcript transcript;
    transcript.append(Transcript::Direction::received, "early s3cret");
    transcript.addSecret(QString("s3cret"));
    transcript.addSecret(QString());
    transcript.addSecret(std::nullopt);
    transcript.append(Transcript::Direction::received, "s3cret twice s3cret");
    transcript.append(Transcript::Direction::sent, "PASS whatever\nuser ftp://me:pw@host/");
    EXPECT_EQ(texts(transcript),
        (std::vector<QString>{"early s3cret", bullets + " twice " + bullets, "PASS " + bullets,
            "user ftp://me:" + bullets + "@host/"}));
}

TEST(Transcript, TextJoinsMarkBlankAndTextWithLineFeeds)
{
    Transcript transcript;
    transcript.append(Transcript::Direction::sent, "USER alice");
    transcript.append(Transcript::Direction::received, "331 Password required");
    transcript.append(Transcript::Direction::info, "Connected");
    EXPECT_EQ(transcript.text(),
        QStringLiteral("\u2192 USER alice\n\u2190 331 Password required\n\u2022 Connected"));
    EXPECT_EQ(transcriptDirectionFromStoredName(QStringLiteral("\u2190")), Transcript::Direction::received);
    EXPECT_EQ(transcriptDirectionFromStoredName("<"), std::nullopt);
}

TEST(Transcript, LinesOfOneAppendStayTogetherAcrossThreads)
{
    auto transcript = std::make_shared<Transcript>(100000);
    constexpr int writers = 4;
    constexpr int appendsPerWriter = 200;
    std::vector<std::jthread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([transcript, writer] {
            const QString label = QString::number(writer);
            for (int index = 0; index < appendsPerWriter; ++index)
                transcript->append(Transcript::Direction::info, label + "a\n" + label + "b\n" + label + "c");
        });
    }
    threads.clear();

    const auto lines = transcript->lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * appendsPerWriter * 3));
    for (std::size_t index = 0; index < lines.size(); index += 3) {
        const QString label = lines[index].text.left(1);
        EXPECT_EQ(lines[index].text, label + "a");
        EXPECT_EQ(lines[index + 1].text, label + "b");
        EXPECT_EQ(lines[index + 2].text, label + "c");
        EXPECT_EQ(lines[index].id, static_cast<std::int64_t>(index));
    }
}
