/*
 * Pins down how the theme looks and behaves: colours derived from palettes, text contrast, drawn
 * glyphs, star positions, progress and button figures, and what screen readers are told. Plain
 * functions are mostly run through local tables of cases, while widgets are grabbed to an image
 * and read pixel by pixel, or asked through their accessibility element. paletteWith builds the
 * desktops to test against, and the two surface lists feed both the contrast sweep and the label
 * test. The icon tests call setUpIcons before they ask for a glyph. The reduced-motion setting
 * outlives the test that changes it, so it is put back there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/SheetStyle.h"
#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeGeometry.h"
#include "KestrovaFTP/Views/ThemeIcons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"

namespace Kestrova::Theme {
namespace {

// Starts from Qt's default palette and replaces three roles; the others stay as the application
// has them. Setting a role without a group changes it for active, inactive and disabled alike, so
// tests can read a colour back without naming a group. Base stays white for dark windows too
// unless it is passed.
QPalette paletteWith(QColor window, QColor text, QColor base = Qt::white)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    return palette;
}

struct RGB {
    double red, green, blue;
};

// Compares channels as fractions from 0 to 1. The tolerance of 0.002 is just above half an 8-bit
// step (1/510, about 0.00196), so a triple that was rounded to bytes still passes, while one that
// is two steps off does not.
void expectColour(const QColor& colour, RGB expected)
{
    EXPECT_NEAR(colour.redF(), expected.red, 0.002);
    EXPECT_NEAR(colour.greenF(), expected.green, 0.002);
    EXPECT_NEAR(colour.blueF(), expected.blue, 0.002);
    EXPECT_EQ(colour.alphaF(), 1.0F);
}

TEST(ThemePalette, AdaptiveColoursTakeTheTripleOfTheAppearanceTheyAreDrawnIn)
{
    // The colour is held as a function and not as a finished QColor, so the loop can ask for it
    // once per appearance. The dark and light triples differ in each row, so a function that
    // ignored its argument would fail one of the two checks.
    struct Case {
        const char* name;
        QColor (*colour)(Appearance);
        RGB dark;
        RGB light;
    };
    const Case cases[] = {
        {"warning", warning, {1.0, 0.62, 0.24}, {0.6, 0.28, 0.0}},
        {"danger", danger, {1.0, 0.36, 0.4}, {0.75, 0.1, 0.16}},
        {"success", success, {0.3, 0.85, 0.62}, {0.04, 0.47, 0.3}},
        {"raised", raised, {0.067, 0.094, 0.188}, {0.965, 0.972, 0.988}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        expectColour(each.colour(Appearance::dark), each.dark);
        expectColour(each.colour(Appearance::light), each.light);
    }
}

TEST(ThemePalette, AppearanceIsReadFromTheLightnessOfWindowAndText)
{
    // The hand-built palettes all keep a white Base, so a dark answer for them cannot come from
    // there. The last row starts from a white window with black text and shows that
    // darkStagePalette turns even that into a dark appearance.
    struct Case {
        const char* name;
        QPalette palette;
        Appearance expected;
    };
    const Case cases[] = {
        {"light desktop", paletteWith(QColor(239, 239, 239), Qt::black), Appearance::light},
        {"dark desktop", paletteWith(QColor(42, 42, 42), QColor(230, 230, 230)), Appearance::dark},
        {"high-contrast dark", paletteWith(Qt::black, Qt::white), Appearance::dark},
        {"high-contrast light", paletteWith(Qt::white, Qt::black), Appearance::light},
        // Neither lighter nor darker than its text: treated as light.
        {"undecided", paletteWith(Qt::gray, Qt::gray), Appearance::light},
        {"dark stage", darkStagePalette(paletteWith(Qt::white, Qt::black)), Appearance::dark},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(appearanceOf(each.palette), each.expected);
    }
}

TEST(ThemePalette, CanvasIsThePaletteBaseWhenLightAndTheFixedNavyWhenDark)
{
    // An off-white unlike the window and text colours, so equality shows that the canvas was read
    // from Base. The dark palette carries the same Base, and the result must still be the fixed
    // navy.
    const QColor base(250, 245, 240);
    EXPECT_EQ(canvas(paletteWith(Qt::white, Qt::black, base)), base);
    expectColour(canvas(paletteWith(Qt::black, Qt::white, base)), {0.043, 0.063, 0.137});
}

TEST(ThemePalette, BrandColoursAndGradientsAreFixed)
{
    EXPECT_EQ(accent(), kestrovaBlue());
    EXPECT_EQ(&kestrovaBlue(), &kestrovaBlue()); // built once and shared
    expectColour(deepSpace(), {0.024, 0.043, 0.122});
    expectColour(ringBlue(), {0.039, 0.373, 0.706});

    // The swirl shows the brand blue exactly in its horizontal middle.
    QImage image(201, 3, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradientIn(swirl(), QRectF(image.rect())));
    painter.end();
    // With a width of 201, pixel 100 has its centre at 100.5, exactly half the width, so it
    // samples the middle stop and not a spot beside it. The margin of 2 per channel leaves room
    // for rounding while painting.
    const QColor middle = image.pixelColor(100, 1);
    EXPECT_NEAR(middle.red(), kestrovaBlue().red(), 2);
    EXPECT_NEAR(middle.green(), kestrovaBlue().green(), 2);
    EXPECT_NEAR(middle.blue(), kestrovaBlue().blue(), 2);

    // gradientIn maps a gradient's direction onto the given rectangle. The primary fill runs from
    // corner to corner, (10, 20) to (10 + 100, 20 + 40) = (110, 60), and the folder fill runs
    // straight down at half the width, x = 16 / 2 = 8. The rectangle away from the origin would
    // expose a result that ignores its position.
    const QLinearGradient primary = gradientIn(primaryFill(), QRectF(10, 20, 100, 40));
    EXPECT_EQ(primary.start(), QPointF(10, 20));
    EXPECT_EQ(primary.finalStop(), QPointF(110, 60));
    const QLinearGradient folder = gradientIn(folderFill(), QRectF(0, 0, 16, 16));
    EXPECT_EQ(folder.start(), QPointF(8, 0));
    EXPECT_EQ(folder.finalStop(), QPointF(8, 16));
    // Asserted, not just expected, because the next line indexes the second stop and would read
    // past the end of a shorter list.
    ASSERT_EQ(swirl().stops.size(), 3);
    EXPECT_EQ(swirl().stops[1].first, 0.5);
}

// The surfaces texts of the palette are drawn on: the theme's own, and the window colours of
// the usual light and dark desktop themes, which the sheets inherit.
struct Surface {
    const char* name;
    QPalette palette;
};

// The label test takes the front entry of this list and of darkSurfaces as its light and dark
// desktop, so reordering them changes what that test runs on. The text colour counts as well:
// appearanceOf weighs it against the window to decide which set of tones applies.
std::vector<Surface> lightSurfaces()
{
    return {
        {"light desktop window", paletteWith(QColor(239, 239, 239), Qt::black)},
        {"light desktop window, bluish", paletteWith(QColor(239, 240, 241), QColor(35, 38, 41))},
        {"light text background", paletteWith(Qt::white, Qt::black)},
        {"light raised", paletteWith(raised(Appearance::light), Qt::black)},
    };
}

// The canvas entry goes through darkStagePalette first, because canvas gives the navy for a dark
// palette and the palette's Base for a light one. Keep each text lighter than its window, or the
// tones for the light appearance would be picked.
std::vector<Surface> darkSurfaces()
{
    return {
        {"dark desktop window", paletteWith(QColor(53, 53, 53), Qt::white)},
        {"dark desktop window, bluish", paletteWith(QColor(32, 35, 38), QColor(252, 252, 252))},
        {"dark canvas", paletteWith(canvas(darkStagePalette(QPalette())), Qt::white)},
        {"dark raised", paletteWith(raised(Appearance::dark), Qt::white)},
        {"dark stage", darkStagePalette(QPalette())},
        {"navy", paletteWith(navy(), Qt::white)},
    };
}

TEST(ThemePalette, EveryTextOfThePaletteReadsOnEverySurfaceInBothAppearances)
{
    using SheetStyle::Tone;
    // An ink is a function of the surface's palette, since the same tone resolves to a different
    // colour on a dark window than on a light one. darkOnly leaves a text out of the light half of
    // the sweep.
    struct Text {
        const char* name;
        std::function<QColor(const QPalette&)> ink;
        bool darkOnly;
    };
    // Turns a tone into such a function. The tone is captured by value because the returned lambda
    // outlives this call and its parameter.
    const auto tone = [](Tone which) {
        return [which](const QPalette& palette) { return SheetStyle::toneColour(which, palette); };
    };
    // A pill's text sits on its own tint laid over the surface.
    const auto pillInk = [](QColor (*tint)(Appearance)) {
        return [tint](const QPalette& palette) {
            const QColor colour = tint(appearanceOf(palette));
            // Laying the tint at 14 percent over the window gives the capsule's visible colour.
            // legibleOn then adjusts the text against that capsule and not the bare window, and
            // the last composition flattens whatever transparency the text has.
            const QColor capsule = composited(withOpacity(colour, 0.14), palette.color(QPalette::Window));
            return composited(legibleOn(colour, capsule), capsule);
        };
    };
    const std::vector<Text> texts = {
        {"problem", tone(Tone::problem), false},
        {"warning", tone(Tone::warning), false},
        {"success", tone(Tone::success), false},
        {"warning pill", pillInk(warning), false},
        {"success pill", pillInk(success), false},
        {"steel", [](const QPalette&) { return steel(); }, true},
    };
    // The braced list lives as long as the loop, so references into its vectors stay valid. Four
    // light surfaces take five texts and six dark ones take six, which makes 20 + 36 = 56 checks.
    for (const auto& [appearance, surfaces] :
        {std::pair{"light", lightSurfaces()}, std::pair{"dark", darkSurfaces()}}) {
        for (const Surface& surface : surfaces) {
            for (const Text& text : texts) {
                // appearance is a plain character pointer here; the string_view makes this compare
                // the letters and not the addresses.
                if (text.darkOnly && std::string_view(appearance) == "light")
                    continue;
                SCOPED_TRACE(std::string(text.name) + " on " + surface.name);
                const QColor background = surface.palette.color(QPalette::Window);
                EXPECT_GE(contrastRatio(text.ink(surface.palette), background), legibleContrast);
            }
        }
    }
}

TEST(ThemePalette, ContrastAndLegibleTextFollowTheGuidelinesFormula)
{
    // With relative luminance 1 for white and 0 for black, the ratio is (1 + 0.05) / (0 + 0.05) =
    // 21, the largest there is. Equal colours give 1, the smallest.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(118, 118, 118), Qt::white), 4.54, 0.02);
    // Half-transparent black on white reads as mid grey.
    EXPECT_NEAR(contrastRatio(withOpacity(Qt::black, 0.5), Qt::white), contrastRatio(QColor(128, 128, 128), Qt::white), 0.05);
    // A colour that already reads stays exactly as the palette defines it.
    EXPECT_EQ(legibleOn(warning(Appearance::light), Qt::white), warning(Appearance::light));
    // The bright warning on white is deepened, and stays a warm colour.
    const QColor deepened = legibleOn(warning(Appearance::dark), Qt::white);
    // Black would reach the required ratio too, hence the second check that red still outweighs
    // blue.
    EXPECT_GE(contrastRatio(deepened, Qt::white), legibleContrast);
    EXPECT_GT(deepened.red(), deepened.blue());
}

TEST(SheetStyle, ToneLabelsTakeTheAppearanceOfWhatTheySitOn)
{
    // The label is first a child of this window and later of the stage, and its tone must follow
    // whichever parent it has. Nothing needs to be shown, as palettes are inherited through the
    // widget tree alone.
    QWidget window;
    window.setPalette(lightSurfaces().front().palette);
    auto* label = new QLabel(QStringLiteral("Not encrypted"), &window);
    SheetStyle::makeWarning(label);
    // Reads the label's palette afresh at each call, so one expression sees the effect of every
    // palette change and of the move.
    const auto ink = [&] { return label->palette().color(QPalette::WindowText); };
    EXPECT_EQ(ink(), warning(Appearance::light));
    EXPECT_GE(contrastRatio(ink(), window.palette().color(QPalette::Window)), legibleContrast);

    // The desktop switches to dark: the same label brightens without being set again.
    window.setPalette(darkSurfaces().front().palette);
    EXPECT_EQ(ink(), warning(Appearance::dark));

    // Moved onto a dark stage while the desktop is light.
    QWidget stage;
    stage.setPalette(darkStagePalette(QPalette()));
    // Turning the old parent light again first means that dark ink after the move can come from
    // the stage alone. setParent also hands over ownership, so the label is deleted together with
    // the stage.
    window.setPalette(lightSurfaces().front().palette);
    label->setParent(&stage);
    EXPECT_EQ(ink(), warning(Appearance::dark));

    // Secondary text gives the label its surroundings' own colour back, dimmed.
    SheetStyle::makeSecondary(label);
    // rgb() leaves the alpha out, so colour and dimming are checked apart: the colour must be
    // plain white, and the next line wants it translucent.
    EXPECT_EQ(ink().rgb(), QColor(Qt::white).rgb());
    EXPECT_LT(ink().alphaF(), 1.0F);
}

// Adds up the alpha of all pixels as a measure of how much is drawn, whatever its colour. An
// opaque pixel counts 255 and one at a third of the opacity 85, so fading lowers the sum although
// the glyph keeps its shape.
double inkOf(const QImage& image)
{
    double ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y));
    }
    return ink;
}

// Without an icon theme named by the desktop, the windows draw their own glyphs rather than the
// older full-colour icons Qt would fall back to; a disabled glyph keeps under a third of its ink.
TEST(ThemeIcons, DrawnGlyphsWinWithoutADesktopThemeAndDisabledOnesFade)
{
    // Must come before the first lookup. If the desktop names a theme, its icons may take
    // precedence over the drawn ones and the comparisons below need not hold, so the test is
    // skipped then.
    setUpIcons();
    if (desktopNamesIconTheme())
        GTEST_SKIP() << "the desktop names an icon theme of its own";
    for (const QString& name : {QStringLiteral("go-previous"), QStringLiteral("view-refresh"), QStringLiteral("folder-new"),
             QStringLiteral("edit-delete"), QStringLiteral("network-connect"), QStringLiteral("list-add")}) {
        SCOPED_TRACE(name.toStdString());
        // The directly drawn glyph is the reference for both lookup routes, icon and
        // BrowserIcons::named. A null image is ruled out first, because two null images compare
        // equal and would pass with nothing drawn.
        const QImage drawn = drawnIcon(name).pixmap(22, 22).toImage();
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(icon(name).pixmap(22, 22).toImage(), drawn);
        EXPECT_EQ(BrowserIcons::named(name).pixmap(22, 22).toImage(), drawn);
        const QImage disabled = icon(name).pixmap(QSize(22, 22), QIcon::Disabled).toImage();
        EXPECT_LT(inkOf(disabled), 0.35 * inkOf(drawn));
    }
}

// The "+" of New Shortcut is drawn in the button's white label colour on its bright fill, not in
// the window's text colour.
TEST(ButtonStyles, AGlyphOnAPrimaryButtonTakesItsLabelColour)
{
    setUpIcons();
    QWidget window;
    window.setPalette(paletteWith(QColor(239, 239, 239), Qt::black));
    // The label is empty, so the glyph is what lies in the middle of the button. The window owns
    // the button through the parent link.
    auto* button = new PrimaryButton(icon(QStringLiteral("list-add")), QString(), &window);
    button->resize(button->sizeHint());
    window.show();
    const QImage image = button->grab().toImage();
    const QPoint centre = image.rect().center();
    // Samples an 11 by 11 square around the centre, 121 pixels. More than 8 must be nearly white,
    // which shows that the glyph is there, and none may have a lightness of 40 or less, as a glyph
    // in the window's black text colour would.
    int whitePixels = 0;
    for (int dy = -5; dy <= 5; ++dy) {
        for (int dx = -5; dx <= 5; ++dx) {
            const QColor pixel = image.pixelColor(centre + QPoint(dx, dy));
            whitePixels += pixel.lightness() > 235 ? 1 : 0;
            EXPECT_GT(pixel.lightness(), 40) << "a dark glyph on the fill at " << dx << "," << dy;
        }
    }
    EXPECT_GT(whitePixels, 8);
}

TEST(StarField, CountIsOneStarPer2600SquarePoints)
{
    // The count is the area divided by 2600, rounded down: 52 x 50 gives exactly 1, 51.99 x 50 =
    // 2599.5 still gives 0, and 700000 / 2600 = 269.2 gives 269. Empty and negative sizes give no
    // star, and starsFor must return as many as starCount promises.
    struct Case {
        QSizeF size;
        int stars;
    };
    const Case cases[] = {
        {{50, 50}, 0}, {{52, 50}, 1}, {{1000, 700}, 269}, {{0, 700}, 0}, {{-10, -10}, 0}, {{51.99, 50}, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::Message() << each.size.width() << "x" << each.size.height());
        EXPECT_EQ(starCount(each.size), each.stars);
        EXPECT_EQ(int(starsFor(each.size).size()), each.stars);
    }
}

TEST(StarField, TheFirstStarsSitAtFixedFractionsOfTheArea)
{
    // x and y are fractions of the area, while the radius does not scale with it. In a 1000 x 700
    // area the first star's rectangle starts near (175.46, 466.21) and is 1.964 wide; in 120 x 300
    // it starts near (21.06, 199.81) with the same width.
    struct Expected {
        double x, y, radius, opacity;
    };
    const Expected first[] = {
        {0.17546, 0.66602, 0.98200, 0.59159},
        {0.21672, 0.39392, 1.21636, 0.18847},
    };
    // Two areas of different shape must give the same fractions. The smaller one still holds 36000
    // / 2600, rounded down to 13 stars, so the two that are looked at exist.
    for (const QSizeF size : {QSizeF(1000, 700), QSizeF(120, 300)}) {
        const auto stars = starsFor(size);
        ASSERT_GE(stars.size(), 2U);
        for (std::size_t index = 0; index < 2; ++index) {
            SCOPED_TRACE(index);
            const Star& star = stars[index];
            EXPECT_NEAR(star.rect.x() / size.width(), first[index].x, 0.00001);
            EXPECT_NEAR(star.rect.y() / size.height(), first[index].y, 0.00001);
            EXPECT_NEAR(star.rect.width() / 2, first[index].radius, 0.00001);
            EXPECT_EQ(star.rect.width(), star.rect.height());
            EXPECT_NEAR(star.opacity, first[index].opacity, 0.00001);
        }
    }
}

TEST(StarField, RedrawsRepeatAndAGrowingAreaKeepsTheEarlierStarsInOrder)
{
    EXPECT_EQ(starsFor({640, 480}), starsFor({640, 480}));
    // These sizes give 46 and 184 stars, and the first 46 are compared pair by pair. That holds as
    // long as the number of stars does not influence the sequence of draws. Positions double with
    // the sides; sizes and opacities stay as they are.
    const auto small = starsFor({400, 300});
    const auto large = starsFor({800, 600});
    ASSERT_GT(large.size(), small.size());
    for (std::size_t index = 0; index < small.size(); ++index) {
        // Same draws, stretched to the new size.
        EXPECT_DOUBLE_EQ(large[index].rect.x() / 800, small[index].rect.x() / 400);
        EXPECT_DOUBLE_EQ(large[index].rect.y() / 600, small[index].rect.y() / 300);
        EXPECT_EQ(large[index].rect.size(), small[index].rect.size());
        EXPECT_EQ(large[index].opacity, small[index].opacity);
    }
    // The widths are diameters, so radii lie from 0.35 up to but not including 1.25. The lower
    // limits may be reached, the upper ones may not.
    for (const Star& star : large) {
        EXPECT_GE(star.rect.width(), 0.7);
        EXPECT_LT(star.rect.width(), 2.5);
        EXPECT_GE(star.opacity, 0.15);
        EXPECT_LT(star.opacity, 0.75);
    }
}

TEST(SwirlProgress, FillWidthAndSpokenValue)
{
    const double nan = std::nan("");
    // The fill is value times bar width, held between 6 and the bar: 0.01 of 200 would be 2 and
    // becomes 6. That minimum wins even over a bar of width 0. The spoken number is cut, not
    // rounded (0.999 gives 99), and not clamped, so 1.2 is read as 120 percent. NaN counts as 0,
    // while an absent value fills the whole bar and is spoken in words.
    struct Case {
        std::optional<double> value;
        double barWidth;
        double fill;
        const char* spoken;
    };
    const Case cases[] = {
        {0.5, 200, 100, "50 percent"},
        {0.01, 200, 6, "1 percent"},
        {0.0, 200, 6, "0 percent"},
        {0.999, 200, 199.8, "99 percent"},
        {1.2, 200, 200, "120 percent"},
        {-0.3, 200, 6, "-30 percent"},
        {nan, 200, 6, "0 percent"},
        {std::nullopt, 200, 200, "In progress"},
        {0.5, 0, 6, "50 percent"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.spoken);
        EXPECT_DOUBLE_EQ(progressFillWidth(each.barWidth, each.value), each.fill);
        EXPECT_EQ(progressAccessibleValue(each.value), QString::fromUtf8(each.spoken));
    }
}

TEST(SwirlProgress, ScreenReadersHearOneProgressElementWithItsValue)
{
    SwirlProgress bar(0.42);
    bar.resize(200, bar.sizeHint().height());
    // Qt manages this interface, so it is not deleted here. The same pointer is asked again after
    // setValue, which shows that the value is fetched live and not stored when the element is
    // created.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::ProgressBar);
    EXPECT_EQ(element->text(QAccessible::Name), "Progress");
    EXPECT_EQ(element->text(QAccessible::Value), "42 percent");
    EXPECT_EQ(element->childCount(), 0);
    bar.setValue(std::nullopt);
    EXPECT_EQ(element->text(QAccessible::Value), "In progress");
}

TEST(ServerBadge, ProtocolGivesTintAndLock)
{
    // ftp runs in both appearances because its tint changes with them, and it is the one protocol
    // here with an open lock. The two TLS kinds share a tint and a closed lock.
    struct Case {
        ServerProtocol serverProtocol;
        Appearance appearance;
        QColor tint;
        bool lockOpen;
    };
    const Case cases[] = {
        {ServerProtocol::sftp, Appearance::dark, glowCyan(), false},
        {ServerProtocol::ftp, Appearance::dark, warning(Appearance::dark), true},
        {ServerProtocol::ftp, Appearance::light, warning(Appearance::light), true},
        {ServerProtocol::ftpsExplicit, Appearance::light, nebulaViolet(), false},
        {ServerProtocol::ftpsImplicit, Appearance::dark, nebulaViolet(), false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(storedName(each.serverProtocol).toStdString());
        const BadgeLook look = badgeLook(each.serverProtocol, each.appearance);
        EXPECT_EQ(look.tint, each.tint);
        EXPECT_EQ(look.lockOpen, each.lockOpen);
    }
}

TEST(ServerBadge, TheTwoTlsKindsDrawTheSamePicture)
{
    // The badge is destroyed when the lambda returns, but the image keeps its own pixels. The two
    // inequality checks below also guard the equality: badges that drew nothing would all look the
    // same.
    const auto render = [](ServerProtocol serverProtocol) {
        ServerBadge badge(serverProtocol, 40);
        return badge.grab().toImage();
    };
    EXPECT_EQ(render(ServerProtocol::ftpsExplicit), render(ServerProtocol::ftpsImplicit));
    EXPECT_NE(render(ServerProtocol::sftp), render(ServerProtocol::ftpsImplicit));
    EXPECT_NE(render(ServerProtocol::ftp), render(ServerProtocol::sftp));
    EXPECT_EQ(ServerBadge(ServerProtocol::sftp, 40).size(), QSize(40, 40));
}

TEST(ButtonStyles, OpacityScaleGlowAndFillFollowEnabledAndPressed)
{
    // For the glass kind the first number depends on enabled alone (1 or 0.45) and the last on
    // pressed alone (0.08 or 0.16), so a disabled button still changes its fill when pressed. A
    // disabled primary button has the same look pressed or not, while an enabled one dims and
    // shrinks slightly.
    struct Case {
        ButtonKind kind;
        bool enabled;
        bool pressed;
        ButtonLook look;
    };
    const Case cases[] = {
        {ButtonKind::primary, true, false, {1, 1, 0.45, 0}},
        {ButtonKind::primary, true, true, {0.85, 0.98, 0.45, 0}},
        {ButtonKind::primary, false, false, {0.45, 1, 0, 0}},
        {ButtonKind::primary, false, true, {0.45, 1, 0, 0}},
        {ButtonKind::glass, true, false, {1, 1, 0, 0.08}},
        {ButtonKind::glass, true, true, {1, 1, 0, 0.16}},
        {ButtonKind::glass, false, false, {0.45, 1, 0, 0.08}},
        {ButtonKind::glass, false, true, {0.45, 1, 0, 0.16}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::Message() << int(each.kind) << each.enabled << each.pressed);
        const ButtonLook look = buttonLook(each.kind, each.enabled, each.pressed);
        EXPECT_DOUBLE_EQ(look.opacity, each.look.opacity);
        EXPECT_DOUBLE_EQ(look.scale, each.look.scale);
        EXPECT_DOUBLE_EQ(look.glowOpacity, each.look.glowOpacity);
        EXPECT_DOUBLE_EQ(look.fillOpacity, each.look.fillOpacity);
    }
}

TEST(ButtonStyles, OnlyTheCapsuleTakesClicks)
{
    PrimaryButton button(QStringLiteral("Connect"));
    // The size hint includes the margin for the glow, so (1, 1) lies inside the widget but outside
    // the capsule. A hit area covering the full rectangle would count that first click.
    button.resize(button.sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1)); // in the glow's margin
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(clicks, 1);
}

TEST(ButtonStyles, DestructiveGlassButtonOnlyChangesItsLabelColour)
{
    QWidget stage;
    stage.setPalette(darkStagePalette(stage.palette()));
    // Both buttons share text and parent, so the destructive flag is the one difference between
    // them. Their sizes are asserted equal before pixels are compared by position.
    auto* plain = new GlassButton(QStringLiteral("Trust"), &stage);
    auto* destructive = new GlassButton(QStringLiteral("Trust"), &stage);
    destructive->setDestructive(true);
    plain->resize(plain->sizeHint());
    destructive->resize(destructive->sizeHint());
    const QImage plainImage = plain->grab().toImage();
    const QImage destructiveImage = destructive->grab().toImage();
    ASSERT_EQ(plainImage.size(), destructiveImage.size());
    // The capsule's fill at its left end is the same; somewhere on the label it differs and
    // shows the danger colour's red.
    const int middle = plainImage.height() / 2;
    EXPECT_EQ(plainImage.pixel(12, middle), destructiveImage.pixel(12, middle));
    bool sawRedLabel = false;
    // The whole middle row is scanned because where the letters fall depends on the font. The dark
    // danger colour is about (255, 92, 102) and meets both limits, whereas a white label fails the
    // one on green.
    for (int x = 0; x < plainImage.width(); ++x) {
        const QColor colour = destructiveImage.pixelColor(x, middle);
        if (colour.red() > 150 && colour.green() < 120)
            sawRedLabel = true;
    }
    EXPECT_TRUE(sawRedLabel);
}

TEST(SpaceBackground, WithoutIntensityOnlyTheDarkGradientShows)
{
    QImage image(400, 300, QImage::Format_ARGB32);
    QPainter painter(&image);
    paintSpaceBackdrop(painter, QRectF(image.rect()), 0);
    painter.end();
    // Every pixel of a row has the gradient's colour at that height: no glow, no star.
    for (const int y : {0, 75, 150, 225, 299}) {
        // The row's first pixel is the yardstick for the rest. The assertion ends the test at the
        // first mismatch, so a stray glow does not report hundreds of pixels.
        const QRgb first = image.pixel(0, y);
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), first) << x << "," << y;
    }
    // Equal pixels within a row would also be found in a picture of one flat colour, so two
    // heights are tied to known colours: the gradient starts at deepSpace and reaches navy at row
    // 150 of 300, half way down.
    EXPECT_NEAR(image.pixelColor(0, 150).blueF(), navy().blueF(), 0.01);
    EXPECT_NEAR(image.pixelColor(0, 0).blueF(), deepSpace().blueF(), 0.01);
}

TEST(ThemeAccessibility, DecorationsAreHiddenAndTextsAreRead)
{
    // Shown, so that only the decorations' own choice makes them invisible.
    QWidget window;
    // These children live on the stack with window as their parent. Being declared after it, they
    // are destroyed first and leave its child list; in the opposite order window would try to
    // delete objects it did not allocate.
    Wordmark wordmark(26, &window);
    Pill pill(QStringLiteral("FTP · Not encrypted"), warning(Appearance::light), Symbol::lockOpen, &window);
    KestrovaMark mark(68, true, &window);
    ServerBadge badge(ServerProtocol::sftp, 26, &window);
    ConnectingKestrova ring(&window);
    window.show();
    struct Case {
        const char* name;
        QWidget* widget;
        bool hidden;
        QString text;
    };
    const Case cases[] = {
        {"wordmark", &wordmark, false, QStringLiteral("KestrovaFTP")},
        {"pill", &pill, false, QStringLiteral("FTP · Not encrypted")},
        {"mark", &mark, true, {}},
        {"badge", &badge, true, {}},
        {"connecting ring", &ring, true, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(each.widget);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->state().invisible, each.hidden);
        // A hidden decoration is judged by its invisible state alone; its role and name are left
        // open, which is why those rows carry an empty text.
        if (!each.hidden) {
            EXPECT_EQ(element->role(), QAccessible::StaticText);
            EXPECT_EQ(element->text(QAccessible::Name), each.text);
        }
    }
    pill.setText(QStringLiteral("SFTP (SSH) · Encrypted"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&pill)->text(QAccessible::Name), "SFTP (SSH) · Encrypted");
}

TEST(Pill, WithoutASymbolTheTextStartsAtTheMargin)
{
    Pill plain(QStringLiteral("SFTP"), glowCyan());
    Pill withSymbol(QStringLiteral("SFTP"), glowCyan(), Symbol::lockClosed);
    // A symbol widens the hint by exactly 13 and leaves the height alone, so pills with and
    // without one line up in a row.
    EXPECT_EQ(withSymbol.sizeHint().width() - plain.sizeHint().width(), 9 + 4);
    EXPECT_EQ(plain.sizeHint().height(), withSymbol.sizeHint().height());
}

TEST(ConnectingKestrova, TurnsUnlessMotionIsReduced)
{
    // Reduced motion is set before the ring is built and shown. Spinning is tied to visibility: it
    // is off after construction, starts on show unless motion is reduced, and ends on hide.
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        setReduceMotion(reduce);
        ConnectingKestrova ring;
        EXPECT_EQ(ring.size(), QSize(118, 118));
        EXPECT_FALSE(ring.isSpinning());
        ring.show();
        EXPECT_EQ(ring.isSpinning(), !reduce);
        ring.hide();
        EXPECT_FALSE(ring.isSpinning());
    }
    // The last round leaves motion reduced, which would carry over into later tests. The loop uses
    // expectations that do not return early, so this line is reached even after a failed check.
    setReduceMotion(false);
}

} // namespace
} // namespace Kestrova::Theme
