// The scenario text format, its errors and the shipped example files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "SimTestSupport.h"

using namespace kq;
using namespace kq::kqwdm;
using namespace kq::sim;
using namespace kq::sim::test;
using namespace std::string_literals;

namespace {

// Checks the scenario text parser and file loader. Parse and ParseScenario turn sectioned key =
// value text into a Scenario of device fields plus one UnitScenario per position, LoadScenarioFile
// reads such text from a file, and LoadDefaultScenario follows an environment variable to a file.
// The tests pin down every key, the defaults a bare section yields, the error text for each kind
// of bad line, the numeric bounds that are still accepted, and the shipped example files. A failed
// ParseScenario must name the offending line and leave the scenario it was given unchanged. The
// example files are found through the KQ_SCENARIO_DIR compile-time definition.
const std::string kScenarioFolder = KQ_SCENARIO_DIR;

// Sets every device and unit key once, each to a value unlike its default, so a key that lands in
// the wrong field or is ignored shows up as a mismatch. Unit 3 then checks that same-as copies
// unit 2 and that keys after it override the copy.
TEST(Scenario, ReadsEveryKey) {
    // In the fault line the request name becomes code, the number after nth becomes nth, the one
    // after unit becomes position, and the one after error becomes error, as the checks below
    // expect.
    const Scenario s = Parse(R"(# a comment
[device]
second-open = no
loopback = on
clock-speed = 2.5
fault = IOCTL_KQWDM_GET_SAMPLE_RATE nth 3 unit 2 error 21
shared-state = the studio's device

[unit 2]
present = yes
flag = 0
identity = KQ-51 53 second edition
identity-length = 9
sample-rate = 96000
sample-width = 2
inputs = 4
outputs = 0
buffer-sizes = 32 1024 64 32
latencies = -1 70
buffer-level = 8
smaller-asio-buffer = 1
light-load-midi-in = 1
option-a = 10
option-b = 11
option-c = 12
option-d = 13
primary-adjust-enabled = 0
primary-adjust = -7
secondary-adjust-enabled = 1
secondary-adjust = 0x10
rate-entry = 96000 1 2 3 4 5 -6
join = 1 96000
write-replies = 2 1
complete-cancelled-mapping = no
[unit 3]
same-as = 2
flag = 1
)");
    EXPECT_FALSE(s.secondOpenAllowed);
    EXPECT_TRUE(s.loopback);
    EXPECT_DOUBLE_EQ(s.clockSpeed, 2.5);
    EXPECT_EQ(s.sharedState, "the studio's device");
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].code, IOCTL_KQWDM_GET_SAMPLE_RATE);
    EXPECT_EQ(s.faults[0].when, Fault::When::Nth);
    EXPECT_EQ(s.faults[0].nth, 3u);
    EXPECT_EQ(s.faults[0].position, 2);
    EXPECT_EQ(s.faults[0].error, 21u);

    // The text has no section for unit 0, so it stays absent.
    EXPECT_FALSE(s.units[0].present);
    const UnitScenario& u = s.units[2];
    EXPECT_TRUE(u.present);
    EXPECT_EQ(u.unitFlag, 0u);
    EXPECT_EQ(u.identity, "KQ-51 53 second edition");
    EXPECT_TRUE(u.identityLengthSet);
    EXPECT_EQ(u.identityLength, 9u);
    EXPECT_EQ(u.sampleRate, 96000u);
    EXPECT_EQ(u.sampleWidth, 2);
    EXPECT_EQ(u.inputs, 4u);
    EXPECT_EQ(u.outputs, 0u);
    EXPECT_EQ(u.bufferSizes.granularity, 32);
    // latencies takes two numbers, input first and output second, and a negative value is
    // accepted.
    EXPECT_EQ(u.inputLatency, -1);
    EXPECT_EQ(u.outputLatency, 70);
    EXPECT_EQ(u.settings.bufferLevel, 8);
    EXPECT_EQ(u.settings.smallerAsioBuffer, 1);
    EXPECT_EQ(u.settings.lightLoadMidiIn, 1);
    EXPECT_EQ(u.settings.optionA, 10);
    EXPECT_EQ(u.settings.optionD, 13);
    EXPECT_EQ(u.settings.primaryAdjustEnabled, 0);
    EXPECT_EQ(u.settings.primaryAdjust, -7);
    // secondary-adjust was written as 0x10, so it reads as 16.
    EXPECT_EQ(u.settings.secondaryAdjust, 16);
    // rate-entry is a sample rate followed by six values, so its seventh number, -6, lands in
    // values[5].
    EXPECT_EQ(u.settings.rateEntries[0].sampleRate, 96000u);
    EXPECT_EQ(u.settings.rateEntries[0].values[5], -6);
    EXPECT_EQ(u.settings.rateEntries[1].sampleRate, 0u) << "the first entry replaces the default table";
    EXPECT_EQ(u.joinUnitCount, 1);
    EXPECT_EQ(u.joinSampleRate, 96000u);
    // write-replies keeps every number, in the order written.
    EXPECT_EQ(u.forcedWriteReplies, (std::vector<int32_t>{2, 1}));
    EXPECT_FALSE(u.completeCancelledMapping);

    // same-as copies the whole of unit 2, rate table included, and the flag line that follows
    // changes only unitFlag.
    const UnitScenario& copy = s.units[3];
    EXPECT_TRUE(copy.present);
    EXPECT_EQ(copy.unitFlag, 1u);
    EXPECT_EQ(copy.identity, u.identity);
    EXPECT_EQ(copy.settings.rateEntries[0].values[5], -6);
    // Only units 2 and 3 are present, so the count is 2.
    EXPECT_EQ(s.PresentUnits(), 2);
}

// Parses a bare unit section so that every field keeps its default. These are the values that
// later tests count on, such as buffer level 5 and the standard rate table.
TEST(Scenario, DefaultsDescribeAUsualUnit) {
    const Scenario s = Parse("[unit 0]\n");
    const UnitScenario& u = s.units[0];
    EXPECT_TRUE(s.secondOpenAllowed);
    EXPECT_FALSE(s.loopback);
    EXPECT_TRUE(s.sharedState.empty());
    EXPECT_EQ(u.unitFlag, 1u);
    EXPECT_EQ(u.identity, "KQ-51 53");
    EXPECT_EQ(u.settings.bufferLevel, 5);
    // One expected rate per table entry: seven ascending rates, then empty entries with rate 0.
    // The array must therefore have kRateEntries elements, because the loop indexes it directly.
    const uint32_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 0, 0, 0};
    for (std::size_t i = 0; i < kRateEntries; ++i) {
        EXPECT_EQ(u.settings.rateEntries[i].sampleRate, rates[i]) << i;
    }
    EXPECT_EQ(u.settings.rateEntries[5].values[1], -353);
    EXPECT_EQ(u.settings.rateEntries[0].values[4], 23);
}

// One bad input and a fragment its error must contain. text is a std::string, so cases built with
// the s suffix keep the bytes after an embedded NUL.
struct BadCase {
    std::string text;  // may hold NUL bytes
    const char* mentions;
};

// Lets gtest name each case by its expected fragment rather than print the raw bytes of text.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.mentions; }

class ScenarioErrors : public ::testing::TestWithParam<BadCase> {};

// The name is one character longer than kMaxSharedStateName, so it is refused for being exactly
// one over the limit.
const std::string kLongSharedState = "[device]\nshared-state = " + std::string(kMaxSharedStateName + 1, 'n') + "\n";

TEST_P(ScenarioErrors, NameTheLineAndLeaveTheScenarioAlone) {
    // Starts from a scenario whose unit 1 flag is 3, so a failed parse that wrote into the
    // scenario shows up as a changed flag.
    Scenario scenario = Parse("[unit 1]\nflag = 3\n");
    std::string error;
    EXPECT_FALSE(ParseScenario(GetParam().text, scenario, error));
    EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
    EXPECT_EQ(scenario.units[1].unitFlag, 3u) << "untouched on failure";
    // what reaches a terminal: printable text of a bounded length
    EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << error;
    // The bound allows a "line NN: " prefix with up to a two-digit line number, the capped problem
    // text, and 3 characters more. The 5000-character key case shows that long input must be cut
    // to fit.
    EXPECT_LE(error.size(), std::string("line 99: ").size() + kMaxScenarioProblemChars + 3) << error;
}

// Each case breaks exactly one rule: an unknown or unterminated section, a key outside any section
// or in the wrong section, a missing '=', a number out of range or followed by other text, a
// malformed fault line, a NUL byte, or bytes outside printable ASCII. Such bytes must appear in
// the message as \xNN escapes.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScenarioErrors,
    ::testing::Values(BadCase{"flag = 1\n", "line 1: 'flag' outside a section"},
                      BadCase{"[unit 4]\n", "line 1: unknown section"}, BadCase{"[unit]\n", "unknown section"},
                      BadCase{"[unit 0\n", "unterminated"}, BadCase{"[speakers]\n", "unknown section"},
                      BadCase{"[unit 0]\nflag 1\n", "line 2: expected 'key = value'"},
                      BadCase{"[unit 0]\n= 1\n", "expected 'key = value'"},
                      BadCase{"[unit 0]\ncolour = red\n", "unknown unit key 'colour'"},
                      BadCase{"[device]\nflag = 1\n", "unknown device key 'flag'"},
                      BadCase{"[unit 0]\nsample-width = 5\n", "sample-width"},
                      BadCase{"[unit 0]\nsample-width = 0\n", "sample-width"},
                      BadCase{"[unit 0]\ninputs = 256\n", "inputs"}, BadCase{"[unit 0]\noutputs = -1\n", "outputs"},
                      BadCase{"[unit 0]\nflag = one\n", "flag"}, BadCase{"[unit 0]\nflag = 1 2\n", "flag"},
                      BadCase{"[unit 0]\nsample-rate = 48000Hz\n", "sample-rate"},
                      BadCase{"[unit 0]\nbuffer-level = 99999999999\n", "buffer-level"},
                      BadCase{"[unit 0]\nbuffer-sizes = 1 2 3\n", "buffer-sizes"},
                      // sizes a host or the device's clock cannot honour, refused with the allowed range
                      BadCase{"[unit 0]\nsample-rate = 4294967295\n", "sample-rate takes 0 (no rate) or a whole "
                                                                         "number of Hz from 1000 to 768000"},
                      BadCase{"[unit 0]\nsample-rate = 768001\n", "from 1000 to 768000"},
                      BadCase{"[unit 0]\nsample-rate = 999\n", "from 1000 to 768000"},
                      BadCase{"[unit 0]\nsample-rate = -48000\n", "sample-rate"},
                      BadCase{"[unit 0]\nbuffer-sizes = 32 65537 256 32\n", "buffer-sizes takes 4 whole "
                                                                               "numbers from 0 to 65536"},
                      BadCase{"[unit 0]\nbuffer-sizes = 32 2147483647 256 32\n", "from 0 to 65536"},
                      BadCase{"[unit 0]\nbuffer-sizes = -32 2048 256 32\n", "from 0 to 65536"},
                      BadCase{"[unit 0]\nlatencies = 1\n", "latencies"},
                      BadCase{"[unit 0]\nrate-entry = 0 1 2 3 4 5 6\n", "rate-entry"},
                      BadCase{"[unit 0]\nrate-entry = 48000 1 2 3\n", "rate-entry"},
                      BadCase{"[unit 0]\njoin = 2\n", "join"}, BadCase{"[unit 0]\npresent = maybe\n", "yes or no"},
                      BadCase{"[unit 0]\nsame-as = 1\n", "same-as"}, BadCase{"[unit 0]\nsame-as = 0\n", "same-as"},
                      BadCase{"[unit 0]\nwrite-replies =\n", "write-replies"},
                      BadCase{"[unit 0]\nwrite-replies = 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n", "write-replies"},
                      BadCase{"[device]\nclock-speed = 0\n", "clock-speed"},
                      BadCase{"[device]\nclock-speed = fast\n", "clock-speed"},
                      BadCase{"[device]\nfault = IOCTL_KQWDM_NOTHING always\n", "fault"},
                      BadCase{"[device]\nfault = open sometimes\n", "fault"},
                      BadCase{"[device]\nfault = open nth 0\n", "fault"},
                      BadCase{"[device]\nfault = open always unit 4\n", "fault"},
                      BadCase{"[device]\nfault = open always error\n", "fault"},
                      BadCase{"[device]\nfault = open\n", "fault"},
                      BadCase{"[device]\nshared-state =\n", "shared-state"},
                      BadCase{"[unit 0]\nshared-state = x\n", "unknown unit key"},
                      BadCase{"[unit 0]\n\x1b]0;owned\x07\x1b[2Jcolour = red\n", "unknown unit key '\\x1b]0;owned\\x07"},
                      BadCase{"[\x9b\x1b[31mdevice]\n", "line 1: unknown section '[\\x9b\\x1b[31mdevice]'"},
                      BadCase{"[unit 0]\n" + std::string(5000, 'k') + " = 1\n", "line 2: unknown unit key 'kkk"},
                      BadCase{"[unit 0]\nsample-rate = 48000\0junk\n"s, "line 2: a NUL byte"},
                      BadCase{"[unit 0]\n\0\n"s, "line 2: a NUL byte"},
                      BadCase{kLongSharedState.c_str(), "shared-state"}));

// Exercises the edges that the error cases just beyond them refuse: 0 and 1000 to 768000 for
// sample-rate, and 65536 as a buffer size.
TEST(Scenario, TheBoundsOfRatesAndSizesAreAccepted) {
    const Scenario s = Parse("[unit 0]\nsample-rate = 0\nbuffer-sizes = 0 65536 0 0\n"
                             "[unit 1]\nsample-rate = 1000\n[unit 2]\nsample-rate = 768000\n");
    EXPECT_EQ(s.units[0].sampleRate, 0u) << "a unit without a rate";
    EXPECT_EQ(s.units[0].bufferSizes.maxSize, 65536);
    EXPECT_EQ(s.units[1].sampleRate, 1000u);
    EXPECT_EQ(s.units[2].sampleRate, 768000u);
}

TEST(Scenario, TooManyRateEntriesIsAnError) {
    std::string text = "[unit 0]\n";
    for (int i = 1; i <= 11; ++i) {
        text += "rate-entry = " + std::to_string(i * 1000) + " 0 0 0 0 0 0\n";
    }
    Scenario scenario;
    std::string error;
    EXPECT_FALSE(ParseScenario(text, scenario, error));
    EXPECT_NE(error.find("line 12"), std::string::npos) << error;
}

// A leading blank line, CRLF endings, spaces around key and value, and a UTF-8 byte order mark
// before the first section must all be skipped. A section that is read after the mark still marks
// its unit present.
TEST(Scenario, AByteOrderMarkWindowsLineEndingsAndBlankLinesAreFine) {
    const Scenario s = Parse("\r\n[unit 0]\r\n\r\n  sample-rate = 44100  \r\n");
    EXPECT_EQ(s.units[0].sampleRate, 44100u);
    const Scenario marked = Parse("\xEF\xBB\xBF[unit 0]\r\nsample-rate = 44100\r\n");
    EXPECT_EQ(marked.units[0].sampleRate, 44100u);
    EXPECT_TRUE(marked.units[0].present);
}

// 048000 must give 48000 rather than an octal value, and 0x1F gives 31. A minus sign may come
// before either form: -0x10 is -16 and -010 is -10.
TEST(Scenario, NumbersAreDecimalOrHexadecimal) {
    const Scenario s = Parse("[unit 0]\nsample-rate = 048000\nflag = 0x1F\nlatencies = -0x10 -010\n");
    EXPECT_EQ(s.units[0].sampleRate, 48000u) << "a leading zero is not octal";
    EXPECT_EQ(s.units[0].unitFlag, 31u);
    EXPECT_EQ(s.units[0].inputLatency, -16);
    EXPECT_EQ(s.units[0].outputLatency, -10);
}

// What a shipped example file must hold: how many units it has, and the sample rate and buffer
// level that every one of them shares.
struct ExampleFile {
    const char* name;
    int units;
    uint32_t rate;
    int32_t level;
};

void PrintTo(const ExampleFile& f, std::ostream* os) { *os << f.name; }

class ExampleScenarios : public ::testing::TestWithParam<ExampleFile> {};

// Loads the file from the scenario folder and checks that positions 0 to units-1 are present and
// agree with unit 0 on rate, level and identity. For no-device.kq, with 0 units, only the
// present-unit count is checked.
TEST_P(ExampleScenarios, LoadAndDescribeWhatTheirNameSays) {
    const ExampleFile& f = GetParam();
    Scenario s;
    std::string error;
    ASSERT_TRUE(LoadScenarioFile(kScenarioFolder + "/" + f.name, s, error)) << error;
    EXPECT_EQ(s.PresentUnits(), f.units);
    for (int p = 0; p < f.units; ++p) {
        EXPECT_TRUE(s.units[p].present);
        EXPECT_EQ(s.units[p].sampleRate, f.rate);
        EXPECT_EQ(s.units[p].settings.bufferLevel, f.level);
        EXPECT_EQ(s.units[p].identity, s.units[0].identity) << "units of one file join";
    }
}

// The name generator copies the file name up to its first '.' and turns every other
// non-alphanumeric character into '_'. So two-units-48k.kq becomes the test name two_units_48k.
INSTANTIATE_TEST_SUITE_P(Files, ExampleScenarios,
                         ::testing::Values(ExampleFile{"two-units-48k.kq", 2, 48000, 2},
                                           ExampleFile{"two-units-44k-level5.kq", 2, 44100, 5},
                                           ExampleFile{"four-units-48k.kq", 4, 48000, 2},
                                           ExampleFile{"one-unit.kq", 1, 48000, 2},
                                           ExampleFile{"no-device.kq", 0, 0, 0}),
                         [](const ::testing::TestParamInfo<ExampleFile>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '.'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A missing file must report both that it cannot be read and the system's reason. A folder and a
// FIFO must each be refused as not being a regular file.
TEST(Scenario, AnUnreadableFileIsAnError) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(LoadScenarioFile(kScenarioFolder + "/no-such-file.kq", s, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_NE(error.find("no-such-file.kq': No such file"), std::string::npos) << "and why: " << error;
    // A folder, and a FIFO nobody writes to (its open would wait for ever).
    const std::string fifo = "/tmp/" + UniqueStateName("fifo");
    // The FIFO gets a unique name under /tmp with owner-only permissions, and it is unlinked once
    // both paths have been tried.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {kScenarioFolder, fifo}) {
        EXPECT_FALSE(LoadScenarioFile(path, s, error)) << path;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    ::unlink(fifo.c_str());
}

// Clears the environment variable after each test, so a path set here does not reach other tests
// in the same process.
class DefaultScenario : public ::testing::Test {
protected:
    ~DefaultScenario() override { unsetenv(kScenarioEnvironmentVariable); }
};

// Walks four states of the variable: unset, a readable file, a missing file and an empty value.
// Every state except the readable file gives a scenario with no present units.
TEST_F(DefaultScenario, ComesFromTheFileTheEnvironmentNames) {
    unsetenv(kScenarioEnvironmentVariable);
    EXPECT_EQ(LoadDefaultScenario().PresentUnits(), 0);
    setenv(kScenarioEnvironmentVariable, (kScenarioFolder + "/four-units-48k.kq").c_str(), 1);
    EXPECT_EQ(LoadDefaultScenario().PresentUnits(), 4);
    setenv(kScenarioEnvironmentVariable, (kScenarioFolder + "/no-such-file.kq").c_str(), 1);
    EXPECT_EQ(LoadDefaultScenario().PresentUnits(), 0) << "an unreadable file gives a device with no units";
    setenv(kScenarioEnvironmentVariable, "", 1);
    EXPECT_EQ(LoadDefaultScenario().PresentUnits(), 0);
}

}  // namespace
