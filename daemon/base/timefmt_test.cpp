/*
 * Compares formatted text with fixed strings, sends times through format and parse and back, and
 * feeds the parser text it must refuse.
 */
#include "base/timefmt.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using wardlet::base::formatRFC3339;
using wardlet::base::parseRFC3339;
using wardlet::base::TimePoint;

namespace {

const TimePoint kBase = TimePoint(std::chrono::seconds(1714564800));  // 2024-05-01T12:00:00Z

TEST(TimeText, FormatsFractionsAndOffsets) {
    // The third row moves 12:00 back by five and a half hours to 06:30 and keeps all nine digits;
    // the last lies before 1970, where the seconds must round down.
    const struct {
        TimePoint t;
        int offset;
        const char* want;
    } cases[] = {
        {kBase, 0, "2024-05-01T12:00:00Z"},
        {kBase + 250ms, 7200, "2024-05-01T14:00:00.25+02:00"},
        {kBase + 1ns, -5 * 3600 - 1800, "2024-05-01T06:30:00.000000001-05:30"},
        {kBase + 123456us, 0, "2024-05-01T12:00:00.123456Z"},
        {TimePoint(-1ms), 0, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatRFC3339(c.t, c.offset), c.want);
}

TEST(TimeText, ParsesWhatItFormats) {
    // -34200 is -09:30, so a negative offset with a minutes part is read back too.
    for (int offset : {0, 3600, -34200}) {
        TimePoint t = kBase + 987654321ns;
        auto back = parseRFC3339(formatRFC3339(t, offset));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, t);
    }
}

TEST(TimeText, RejectsMalformedText) {
    // These fail at different checks: length, month range, calendar, empty fraction, offset
    // without a colon, and trailing text.
    for (const char* bad : {"", "2024-05-01", "2024-05-01T12:00:00", "2024-13-01T00:00:00Z",
                            "2024-02-30T00:00:00Z", "2024-05-01T12:00:00.Z",
                            "2024-05-01T12:00:00+0200", "2024-05-01T12:00:00Zjunk"})
        EXPECT_FALSE(parseRFC3339(bad).has_value()) << bad;
}

}  // namespace
