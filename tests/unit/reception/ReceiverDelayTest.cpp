// The receiver's delay: the values taken, where the one in use comes from,
// and what a calibration says of the bursts it measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Calibration.h"
#include "ReceiverDelay.h"

namespace {

struct ValueCase {
  const char* text;
  std::optional<std::int32_t> ms;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ReceiverDelayValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ReceiverDelayValueTest, SecondsBelowOneToTheMillisecond) {
  EXPECT_EQ(ParseReceiverDelay(GetParam().text), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReceiverDelayValueTest,
    ::testing::Values(ValueCase{"0", 0}, ValueCase{"0.137", 137}, ValueCase{"0.5", 500},
                      ValueCase{"0.50", 500}, ValueCase{"0.999", 999}, ValueCase{"0.000", 0},
                      ValueCase{"0.005", 5},
                      // Nothing else: out of range, a sign, four decimals, no
                      // number, blanks, other spellings of a number.
                      ValueCase{"1", std::nullopt}, ValueCase{"1.0", std::nullopt},
                      ValueCase{"-0.1", std::nullopt}, ValueCase{"+0.1", std::nullopt},
                      ValueCase{"0.1234", std::nullopt}, ValueCase{"abc", std::nullopt},
                      ValueCase{"", std::nullopt}, ValueCase{"0.", std::nullopt},
                      ValueCase{".5", std::nullopt}, ValueCase{" 0.1", std::nullopt},
                      ValueCase{"0.1 ", std::nullopt}, ValueCase{"0,5", std::nullopt},
                      ValueCase{"1e-1", std::nullopt}, ValueCase{"00.1", std::nullopt}));

struct ChoiceCase {
  const char* name;
  std::optional<std::string> option;
  platform::SettingsRead stored;
  std::optional<std::int32_t> ms;
  std::string source;
  std::string error;  // the line, or a part of it that must be there
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ReceiverDelayChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ReceiverDelayChoiceTest, TheCommandLineElseTheStoreElseNone) {
  const ChoiceCase& c = GetParam();
  const ReceiverDelayChoice choice = ChooseReceiverDelay(c.option, c.stored, "/etc/tolvane.conf");
  if (!c.error.empty()) {
    EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
    return;
  }
  EXPECT_EQ(choice.error, "");
  EXPECT_EQ(choice.ms, c.ms);
  EXPECT_EQ(choice.source, c.source);
}

platform::SettingsRead Stored(std::vector<platform::StoredSetting> settings) {
  return {std::move(settings), {}};
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ReceiverDelayChoiceTest,
    ::testing::Values(
        ChoiceCase{"none", std::nullopt, {}, std::nullopt, "", ""},
        ChoiceCase{"stored", std::nullopt, Stored({{"ReceiverDelay", "0.137"}}), 137,
                   "/etc/tolvane.conf", ""},
        ChoiceCase{"option", "0.2", {}, 200, "--receiver-delay", ""},
        // The command line wins, and a broken store cannot stop it.
        ChoiceCase{"option_over_stored", "0.2", Stored({{"ReceiverDelay", "0.137"}}), 200,
                   "--receiver-delay", ""},
        ChoiceCase{"option_over_a_broken_store",
                   "0",
                   {{}, "cannot read /etc/tolvane.conf"},
                   0,
                   "--receiver-delay",
                   ""},
        // Never ignored: a bad value, a broken store, a name it does not know.
        ChoiceCase{"bad_option",
                   "1",
                   {},
                   std::nullopt,
                   "",
                   "--receiver-delay wants seconds from 0 to 0.999 with up to three decimals, "
                   "such as 0.137, not \"1\""},
        ChoiceCase{"bad_stored", std::nullopt, Stored({{"ReceiverDelay", "0.1234"}}), std::nullopt,
                   "",
                   "ReceiverDelay in /etc/tolvane.conf is \"0.1234\"; it must be seconds from 0 "
                   "to 0.999"},
        ChoiceCase{"empty_stored", std::nullopt, Stored({{"ReceiverDelay", ""}}), std::nullopt, "",
                   "ReceiverDelay in /etc/tolvane.conf is \"\""},
        ChoiceCase{"broken_store",
                   std::nullopt,
                   {{}, "/etc/tolvane.conf, line 3: not Name=value"},
                   std::nullopt,
                   "",
                   "/etc/tolvane.conf, line 3: not Name=value"},
        ChoiceCase{"misspelt", std::nullopt, Stored({{"RecieverDelay", "0.1"}}), std::nullopt, "",
                   "/etc/tolvane.conf holds a setting Tolvane does not know, RecieverDelay"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& c) { return std::string(c.param.name); });

TEST(ReceiverDelayLine, SaysWhichDelayAndWhence) {
  EXPECT_EQ(ReceiverDelayLine({137, "/etc/tolvane.conf", ""}),
            "Receiver delay 0.137 s (/etc/tolvane.conf)");
  EXPECT_EQ(ReceiverDelayLine({0, "--receiver-delay", ""}),
            "Receiver delay 0.000 s (--receiver-delay)");
  EXPECT_EQ(
      ReceiverDelayLine({}).rfind("Receiver delay not set: the clock is set half a second", 0), 0u);
}

// Delays of bursts in microseconds: `n` of them around `ms`, each `spreadUs`
// off in turn either way, and `outliers` far off.
Calibration Measured(std::int32_t n, std::int64_t ms, std::int64_t spreadUs,
                     std::vector<std::int64_t> outliers = {}) {
  Calibration calibration(n + static_cast<std::int32_t>(outliers.size()));
  for (std::int32_t i = 0; i < n; ++i) {
    calibration.Add(ms * 1000 + (i % 2 == 0 ? spreadUs : -spreadUs));
  }
  for (const std::int64_t us : outliers) {
    calibration.Add(us);
  }
  return calibration;
}

TEST(Calibration, TheMedianAndHalfTheRangeOfTheMiddleNinetyPercent) {
  Calibration calibration = Measured(300, 137, 4'000);
  ASSERT_TRUE(calibration.Done());
  EXPECT_EQ(CalibrationLine(calibration.Result()),
            "Receiver delay 0.137 s (median of 300 bursts, spread \u00b10.004 s)");
  EXPECT_EQ(CalibrationRefusal(calibration.Result()), "");

  // Fifteen bursts of three hundred far off: the middle 90% leaves them out.
  calibration = Measured(285, 137, 1'000, std::vector<std::int64_t>(15, 900'000));
  EXPECT_NEAR(calibration.Result().DelayMs(), 137, 1);
  EXPECT_EQ(calibration.Result().spreadUs, 1'000);
  // Sixteen do not leave the spread alone.
  calibration = Measured(284, 137, 1'000, std::vector<std::int64_t>(16, 900'000));
  EXPECT_GT(calibration.Result().spreadUs, 50'000);
  EXPECT_NE(CalibrationRefusal(calibration.Result()).find("too unevenly"), std::string::npos);

  // Not yet done; rounding to the millisecond.
  Calibration partial(20);
  partial.Add(136'500);
  partial.Add(137'400);
  EXPECT_FALSE(partial.Done());
  EXPECT_EQ(partial.Result().bursts, 2);
  EXPECT_EQ(partial.Result().DelayMs(), 137);
}

TEST(Calibration, RefusesWhatCannotBeTheReceiversDelay) {
  EXPECT_NE(CalibrationRefusal(Calibration(20).Result()), "");
  EXPECT_EQ(CalibrationRefusal(Measured(20, 137, 50'000).Result()), "");
  EXPECT_NE(CalibrationRefusal(Measured(20, 137, 50'001).Result()), "");
  // A delay outside a second: the PC's clock is off, not the receiver.
  EXPECT_NE(CalibrationRefusal(Measured(20, -3, 1'000).Result()).find("is the PC's clock right?"),
            std::string::npos);
  EXPECT_NE(CalibrationRefusal(Measured(20, 1'000, 1'000).Result()), "");
  EXPECT_EQ(CalibrationLine(Measured(20, -3, 1'000).Result()),
            "Receiver delay -0.003 s (median of 20 bursts, spread \u00b10.001 s)");
}

}  // namespace
