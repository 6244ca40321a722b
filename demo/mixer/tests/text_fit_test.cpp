// The drop-down's name fitting: whole characters only, an ellipsis when cut.
#include "text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FitCase {
    const char* name;
    std::u16string text;
    long maxWidth;  // every unit is 1 wide, the ellipsis too, unless a case says otherwise
    std::u16string shown;
    bool ellipsis;
};

// Test names and failures show a case by its name, not as a byte dump.
void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class FitToWidthTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitToWidthTest, ShowsWholeCharactersAndAnEllipsisWhenCut) {
    const FitCase& c = GetParam();
    const textfit::Fit fit = textfit::FitToWidth(c.text.data(), c.text.size(), c.maxWidth, 1,
                                                 [](std::size_t n) { return static_cast<long>(n); });
    EXPECT_EQ(c.text.substr(0, fit.keep), c.shown);
    EXPECT_EQ(fit.ellipsis, c.ellipsis);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FitToWidthTest,
    testing::Values(
        FitCase{"FitsExactly", u"Kopfh\u00f6rer S\u00fcd", 13, u"Kopfh\u00f6rer S\u00fcd", false},
        FitCase{"Empty", u"", 0, u"", false},
        FitCase{"CutWithRoomForTheEllipsis", u"Kopfh\u00f6rer S\u00fcd", 8, u"Kopfh\u00f6r", true},
        // "Raum " then U+1F3A7 as two units: a cut after the first half backs off to before it,
        // and the space before it goes too.
        FitCase{"NeverHalfASurrogatePair", u"Raum \U0001F3A7 Ost", 7, u"Raum", true},
        FitCase{"SurrogatePairKeptWhole", u"Raum \U0001F3A7 Ost", 8, u"Raum \U0001F3A7", true},
        // e + U+0301 is one character.
        FitCase{"CombiningMarkStaysWithItsLetter", u"Cafe\u0301 Noir", 5, u"Caf", true},
        FitCase{"CombiningMarkKeptWithItsLetter", u"Cafe\u0301 Noir", 6, u"Cafe\u0301", true},
        FitCase{"NoRoomAtAll", u"Lautsprecher", 0, u"", true}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Pixel widths as a font gives them: the cut keeps what fits beside the ellipsis' own width.
TEST(FitToWidth, MeasuresWithTheWidthsItIsGiven) {
    const std::u16string text = u"Lautsprecher";
    const auto width = [](std::size_t n) { return static_cast<long>(n) * 7; };
    textfit::Fit fit = textfit::FitToWidth(text.data(), text.size(), 84, 5, width);
    EXPECT_EQ(fit.keep, text.size());
    EXPECT_FALSE(fit.ellipsis);
    fit = textfit::FitToWidth(text.data(), text.size(), 83, 5, width);
    EXPECT_EQ(fit.keep, 11u);  // 77 + 5 <= 83
    EXPECT_TRUE(fit.ellipsis);
    fit = textfit::FitToWidth(text.data(), text.size(), 40, 5, width);
    EXPECT_EQ(fit.keep, 5u);  // 35 + 5 <= 40
}

}  // namespace
