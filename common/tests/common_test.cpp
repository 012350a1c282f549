/*
 * Unit tests for the common helpers: the console's spam filter, history ring and repeat limits,
 * quaternion rotation, and string_printf on long output. The console tests share the run-wide
 * console state, so each begins by clearing the history.
 */
#include "common/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

TEST(Console, SpamFilterAndHistoryRing) {
    console_clear_history();
    set_hide_spam(true);
    con_printf("hello %d\n", 1);
    con_print("[SPAM] noise\n");
    // The hidden "[SPAM]" line is not recorded, leaving one line.
    EXPECT_EQ(console_history_count(), 1);
    set_hide_spam(false);
    con_print("[SPAM] shown\n");
    EXPECT_EQ(console_history_count(), 2);

    console_clear_history();
    for (int i = 0; i < CONSOLE_HISTORY_LINES + 5; i++) con_printf("line %d", i);
    EXPECT_EQ(console_history_count(), CONSOLE_HISTORY_LINES);
    EXPECT_STREQ(console_history_line(0), "line 5");
    std::string long_line(600, 'x');
    con_print(long_line.c_str());
    // A 600-character message is kept as its first 255.
    EXPECT_EQ(std::string(console_history_line(CONSOLE_HISTORY_LINES - 1)).size(),
              size_t(CONSOLE_LINE_CHARS));
}

// Inside a repeat limit each kind of message (one format) shows its first
// five; the rest are counted and summarised once when the limit ends. Other
// kinds, messages outside the limit and nested limits keep their own counts.
TEST(Console, RepeatedMessagesAreSummarised) {
    console_clear_history();
    console_reset_count();
    {
        ConsoleRepeatLimit outer;
        for (int i = 0; i < 1000000; i++) con_printf("warning: bad line %d\n", i);
        con_printf("another kind\n");
        {
            ConsoleRepeatLimit inner;
            // Seven identical texts: five print, and the inner summary "(... and 2 more)" comes
            // first because the inner scope ends before the outer one.
            for (int i = 0; i < 7; i++) con_print("same text\n");
        }
    }
    // No scope is open now, so this line prints although its format went over the limit above.
    con_printf("warning: bad line %d\n", -1);  // outside: shown
    std::vector<std::string> want = {"warning: bad line 0\n", "warning: bad line 1\n", "warning: bad line 2\n",
                                     "warning: bad line 3\n", "warning: bad line 4\n", "another kind\n",
                                     "same text\n", "same text\n", "same text\n", "same text\n", "same text\n",
                                     "same text (... and 2 more)\n",
                                     "warning: bad line 999999 (... and 999,995 more)\n",
                                     "warning: bad line -1\n"};
    ASSERT_EQ(console_history_count(), int(want.size())) << console_last_messages(20);
    for (int i = 0; i < int(want.size()); i++) EXPECT_EQ(console_history_line(i), want[size_t(i)]) << i;
    // Only printed messages are counted; the 1,000,000 - 5 suppressed ones are not.
    EXPECT_EQ(console_message_count(), int(want.size()));
}

TEST(VecMath, QuaternionRotatesAboutAxis) {
    // A quarter turn about +y carries +x to -z.
    Quat q = quat_from_axis_angle({0, 1, 0}, float(M_PI / 2));
    Vec3 v = quat_rotate(q, {1, 0, 0});
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.z, -1, 1e-6);
    // A zero quaternion normalises to the identity, w = 1.
    Quat z = quat_normalize({0, 0, 0, 0});
    EXPECT_EQ(z.w, 1);
}

TEST(StringPrintf, FormatsWholeTextsOfAnyLength) {
    EXPECT_EQ(string_printf("%s=%d %.2f", "laps", 3, 1.5), "laps=3 1.50");
    EXPECT_EQ(string_printf("%s", ""), "");
    // Longer than any fixed buffer the callers used to format into.
    std::string long_text(5000, 'a');
    long_text[4999] = 'z';
    std::string out = string_printf("[%s]", long_text.c_str());
    // 5000 characters plus the two brackets.
    ASSERT_EQ(out.size(), 5002u);
    EXPECT_EQ(out.substr(4999), "az]");
}
