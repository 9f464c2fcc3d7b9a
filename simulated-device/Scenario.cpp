/*
 * Reads a scenario text into a Scenario. ParseScenario drops a leading UTF-8 byte-order mark and
 * hands each line to a Parser. The Parser remembers the current section ([device] or [unit P]) and
 * sends each key = value pair to a device or unit handler, which checks the value and writes it
 * into the Scenario. All parsing goes into a local Scenario that is copied out only when every
 * line passes. LoadScenarioFile accepts only a regular file of at most 1 MiB, and
 * LoadDefaultScenario takes its path from an environment variable. Text from the input goes
 * through Printable before it reaches an error message.
 */
#include "simulated-device/Scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/Platform.h"

namespace kq::sim {

namespace {

// The per-rate entries a unit reports until something else is written:
// rate, then the six values the kernel driver keeps for it.
struct RateEntryRow {
    uint32_t sampleRate;
    int32_t values[6];
};
// Seven rows, copied in order into the first seven rate entries of every unit's settings by
// DefaultUnitSettings; a unit's first rate-entry line clears them.
constexpr RateEntryRow kDefaultRateEntries[] = {
    {32000, {90, -64, 3, 0, 23, 0}},     {44100, {94, -88, 2, 0, 17, 0}},
    {48000, {97, -96, 2, 0, 16, 0}},     {88200, {110, -176, 1, 0, 10, 0}},
    {96000, {112, -192, 1, 0, 9, 0}},    {176400, {139, -353, 1, 0, 6, 0}},
    {192000, {145, -384, 1, 0, 6, 0}},
};

// 1 << 20 = 1,048,576 bytes. A file of exactly this size is read; one more byte fails.
constexpr std::size_t kMaxScenarioBytes = 1 << 20;
// sizeof counts the terminating NUL as well, so ParseScenario subtracts one to get the mark's
// three bytes.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Text as a terminal shows it harmlessly: control and other non-printable
// bytes as \xNN; past `most` characters it is cut and ends in "...".
std::string Printable(const std::string& text, std::size_t most = std::string::npos) {
    std::string shown;
    for (const char c : text) {
        if (shown.size() >= most) {
            shown += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // Only 0x20 to 0x7E pass through. DEL and every byte of 0x80 and above are escaped, so one
        // multibyte UTF-8 character shows as several \xNN.
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            // Four characters for "\xNN" plus the terminating NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    return shown;
}

std::string Trim(const std::string& text) {
    // The carriage return is here because std::getline splits only on '\n', so a line from a CRLF
    // file ends in '\r'.
    const char* blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Stream extraction splits on any whitespace and merges runs of it. Empty or all-blank text gives
// no words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

// On failure *value is left unchanged. The whole word must be the number, and the number must lie
// in [low, high]: "010" is 10, "-0x10" is -16, and "12abc", "0x" or an out-of-range value all
// fail.
bool ParseInt(const std::string& word, long long low, long long high, long long* value) {
    if (word.empty()) {
        return false;
    }
    // decimal, or hexadecimal with 0x; a leading zero does not mean octal
    const std::size_t digits = (word[0] == '-' || word[0] == '+') ? 1 : 0;
    // `digits` is the offset past an optional sign, so "-0x1F" and "+0X1f" both count as hex. The
    // size test ensures that both characters inspected exist.
    const bool hex = word.size() > digits + 1 && word[digits] == '0' && (word[digits + 1] == 'x' || word[digits + 1] == 'X');
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, hex ? 16 : 10);
    // errno catches overflow of long long, `end` equal to the start means no digits at all, and
    // *end must be the terminator so that no trailing text is accepted.
    if (errno != 0 || end == word.c_str() || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

// The spellings are exact and case-sensitive, so "Yes" fails. *value is written only on a match.
bool ParseBool(const std::string& word, bool* value) {
    if (word == "yes" || word == "on" || word == "true" || word == "1") {
        *value = true;
        return true;
    }
    if (word == "no" || word == "off" || word == "false" || word == "0") {
        *value = false;
        return true;
    }
    return false;
}

// These are held as long long so that one [low, high] pair can cover the full int32 range or 0 up
// to the uint32 maximum.
constexpr long long kInt32Min = std::numeric_limits<int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<int32_t>::max();
constexpr long long kUint32Max = std::numeric_limits<uint32_t>::max();

// Reads the words of a value into integers within [low, high].
template <typename T>
bool ParseInts(const std::string& value, std::size_t count, long long low, long long high, T* out) {
    const auto words = Words(value);
    if (words.size() != count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        long long v = 0;
        if (!ParseInt(words[i], low, high, &v)) {
            return false;
        }
        out[i] = static_cast<T>(v);
    }
    return true;
}

// Lines must be fed in file order. A key line acts on the last section header seen, and same-as
// and rate-entry depend on the per-unit records kept below.
class Parser {
public:
    explicit Parser(Scenario& scenario) : m_scenario(scenario) {}

    // '#' starts a comment only as the first character after trimming; elsewhere it is part of the
    // value. The split is at the first '=', so the value may itself contain '='. An empty value
    // reaches the handlers, which decide whether it is valid.
    bool Line(const std::string& raw, std::string& problem) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') {
            return true;
        }
        if (line.front() == '[') {
            return Section(line, problem);
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            problem = "expected 'key = value'";
            return false;
        }
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (key.empty()) {
            problem = "expected 'key = value'";
            return false;
        }
        if (m_section == SectionKind::None) {
            problem = "'" + key + "' outside a section";
            return false;
        }
        return m_section == SectionKind::Device ? DeviceKey(key, value, problem)
                                                : UnitKey(key, value, problem);
    }

private:
    enum class SectionKind { None, Device, Unit };

    // Blanks inside the brackets are merged by Words, so "[ unit  2 ]" is accepted, and the unit
    // number may be written in hex. A unit header marks the unit present and described, so a unit
    // that has a section is present unless a later "present = no" says otherwise.
    bool Section(const std::string& line, std::string& problem) {
        if (line.back() != ']') {
            problem = "unterminated section name";
            return false;
        }
        const auto words = Words(line.substr(1, line.size() - 2));
        if (words.size() == 1 && words[0] == "device") {
            m_section = SectionKind::Device;
            return true;
        }
        long long position = 0;
        if (words.size() == 2 && words[0] == "unit" && ParseInt(words[1], 0, kqwdm::kUnitPositions - 1, &position)) {
            m_section = SectionKind::Unit;
            m_unit = static_cast<int>(position);
            m_described[m_unit] = true;
            m_scenario.units[m_unit].present = true;
            return true;
        }
        problem = "unknown section '" + line + "' (use [device] or [unit 0] to [unit 3])";
        return false;
    }

    // A later line with the same key overwrites the earlier value, except fault, which adds one
    // more entry each time.
    bool DeviceKey(const std::string& key, const std::string& value, std::string& problem) {
        if (key == "second-open") {
            return Bool(value, &m_scenario.secondOpenAllowed, key, problem);
        }
        if (key == "loopback") {
            return Bool(value, &m_scenario.loopback, key, problem);
        }
        if (key == "held-unit") {
            if (value == "refuse-registration") {
                m_scenario.heldUnit = HeldUnitPolicy::RefuseRegistration;
            } else if (value == "refuse-use") {
                m_scenario.heldUnit = HeldUnitPolicy::RefuseUse;
            } else {
                problem = "held-unit takes refuse-registration or refuse-use";
                return false;
            }
            return true;
        }
        if (key == "pend-requests") {
            return Bool(value, &m_scenario.pendRequests, key, problem);
        }
        if (key == "clock-speed") {
            errno = 0;
            char* end = nullptr;
            const double speed = std::strtod(value.c_str(), &end);
            // !(speed > 0.0) also rejects NaN, and the upper bound rejects "inf". StartClock
            // divides the period by this speed, so 2 gives periods half as long as real time.
            if (value.empty() || errno != 0 || *end != '\0' || !(speed > 0.0) || speed > 1.0e6) {
                problem = "clock-speed must be a number above 0 (1 = real time)";
                return false;
            }
            m_scenario.clockSpeed = speed;
            return true;
        }
        if (key == "fault") {
            return FaultLine(value, problem);
        }
        if (key == "shared-state") {
            // The name is stored as trimmed, with no quote stripping.
            if (value.empty() || value.size() > kMaxSharedStateName) {
                problem = "shared-state takes a name of 1 to " + std::to_string(kMaxSharedStateName) +
                          " characters, or '" + kPrivateState + "'";
                return false;
            }
            m_scenario.sharedState = value;
            return true;
        }
        problem = "unknown device key '" + key + "'";
        return false;
    }

    // Writes to the unit of the last [unit P] header; Line never calls this outside a unit
    // section.
    bool UnitKey(const std::string& key, const std::string& value, std::string& problem) {
        UnitScenario& unit = m_scenario.units[m_unit];
        kqwdm::SettingsRecord& s = unit.settings;
        if (key == "same-as") {
            long long other = 0;
            // Copies the whole earlier unit, including its settings and its rate-entry count, then
            // forces it present because the source may have said "present = no". Keys set earlier
            // in this section are lost, and keys after this line override the copy.
            if (!ParseInt(value, 0, kqwdm::kUnitPositions - 1, &other) || other == m_unit || !m_described[other]) {
                problem = "same-as needs a unit described above";
                return false;
            }
            unit = m_scenario.units[other];
            unit.present = true;
            m_rateEntries[m_unit] = m_rateEntries[other];
            return true;
        }
        if (key == "present") {
            return Bool(value, &unit.present, key, problem);
        }
        if (key == "identity") {
            std::string text = value;
            // One pair of surrounding double quotes is removed, so blanks inside the quotes
            // survive the trim. A lone '"' is kept as it is, and the length limit applies after
            // stripping.
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
                text = text.substr(1, text.size() - 2);
            }
            if (text.size() > kqwdm::kIdentityDataBytes) {
                problem = "identity longer than 2048 bytes";
                return false;
            }
            unit.identity = text;
            return true;
        }
        if (key == "identity-length") {
            // The flag is set before the value is checked. A bad value still fails the whole
            // parse, so no scenario with only the flag set is returned.
            unit.identityLengthSet = true;
            return Ints(value, 1, 0, kUint32Max, &unit.identityLength, key, problem);
        }
        if (key == "complete-cancelled-mapping") {
            return Bool(value, &unit.completeCancelledMapping, key, problem);
        }
        if (key == "write-replies") {
            const auto words = Words(value);
            // The number of words is checked first, so that message is specific. The new list then
            // replaces any earlier one as a whole.
            if (words.empty() || words.size() > kMaxForcedWriteReplies) {
                problem = "write-replies takes 1 to 16 values";
                return false;
            }
            std::vector<int32_t> replies(words.size());
            if (!ParseInts(value, words.size(), kInt32Min, kInt32Max, replies.data())) {
                problem = "write-replies takes whole numbers";
                return false;
            }
            unit.forcedWriteReplies = replies;
            return true;
        }
        // Only the exact value "none" is handled here; any other value for rate-entries falls
        // through to "unknown unit key". Marking the count full also makes every later rate-entry
        // line for this unit fail.
        if (key == "rate-entries" && value == "none") {
            std::memset(s.rateEntries, 0, sizeof s.rateEntries);
            m_rateEntries[m_unit] = kqwdm::kRateEntries;
            return true;
        }
        if (key == "rate-entry") {
            return RateEntry(unit, value, problem);
        }
        if (key == "sample-width") {
            return Ints(value, 1, 1, kMaxSampleWidth, &unit.sampleWidth, key, problem);
        }
        if (key == "inputs") {
            return Ints(value, 1, 0, kMaxChannelsPerDirection, &unit.inputs, key, problem);
        }
        if (key == "outputs") {
            return Ints(value, 1, 0, kMaxChannelsPerDirection, &unit.outputs, key, problem);
        }
        if (key == "buffer-sizes") {
            // The values are parsed into a local array so that a bad line leaves the unit's sizes
            // unchanged.
            int32_t v[4] = {};
            if (!Ints(value, 4, 0, kMaxBufferFrames, v, key, problem)) {
                return false;
            }
            unit.bufferSizes = {v[0], v[1], v[2], v[3]};
            return true;
        }
        if (key == "latencies") {
            int32_t v[2] = {};
            if (!Ints(value, 2, kInt32Min, kInt32Max, v, key, problem)) {
                return false;
            }
            unit.inputLatency = v[0];
            unit.outputLatency = v[1];
            return true;
        }
        if (key == "join") {
            const auto parts = Words(value);
            long long count = 0;
            long long rate = 0;
            // The count takes any int32, including negatives; the rate takes 0 up to the uint32
            // maximum.
            if (parts.size() != 2 || !ParseInt(parts[0], kInt32Min, kInt32Max, &count) ||
                !ParseInt(parts[1], 0, kUint32Max, &rate)) {
                problem = "join takes a unit count and a sample rate";
                return false;
            }
            unit.joinUnitCount = static_cast<int32_t>(count);
            unit.joinSampleRate = static_cast<uint32_t>(rate);
            return true;
        }
        struct Word {
            const char* key;
            int32_t* field;
        };
        // Each plain int32 setting has one row here, and each takes one whole number in the full
        // int32 range.
        const Word words[] = {
            {"buffer-level", &s.bufferLevel},
            {"smaller-asio-buffer", &s.smallerAsioBuffer},
            {"light-load-midi-in", &s.lightLoadMidiIn},
            {"option-a", &s.optionA},
            {"option-b", &s.optionB},
            {"option-c", &s.optionC},
            {"option-d", &s.optionD},
            {"primary-adjust-enabled", &s.primaryAdjustEnabled},
            {"primary-adjust", &s.primaryAdjust},
            {"secondary-adjust-enabled", &s.secondaryAdjustEnabled},
            {"secondary-adjust", &s.secondaryAdjust},
        };
        for (const Word& word : words) {
            if (key == word.key) {
                return Ints(value, 1, kInt32Min, kInt32Max, word.field, key, problem);
            }
        }
        if (key == "flag") {
            return Ints(value, 1, 0, kUint32Max, &unit.unitFlag, key, problem);
        }
        if (key == "sample-rate") {
            uint32_t rate = 0;
            // 0 passes as "no rate". A nonzero value below kLowestSampleRate fails here, even
            // though it lies within ParseInts' range.
            if (!ParseInts(value, 1, 0, kHighestSampleRate, &rate) || (rate != 0 && rate < kLowestSampleRate)) {
                problem = "sample-rate takes 0 (no rate) or a whole number of Hz from " +
                          std::to_string(kLowestSampleRate) + " to " + std::to_string(kHighestSampleRate);
                return false;
            }
            unit.sampleRate = rate;
            return true;
        }
        problem = "unknown unit key '" + key + "'";
        return false;
    }

    // Seven words: a rate of at least 1 within uint32, then six int32 values. Two rate-entry lines
    // in one unit fill entries 0 and 1, and the rest stay zero.
    bool RateEntry(UnitScenario& unit, const std::string& value, std::string& problem) {
        long long words[7] = {};
        const auto parts = Words(value);
        bool ok = parts.size() == 7 && ParseInt(parts[0], 1, kUint32Max, &words[0]);
        for (std::size_t i = 1; ok && i < 7; ++i) {
            ok = ParseInt(parts[i], kInt32Min, kInt32Max, &words[i]);
        }
        if (!ok) {
            problem = "rate-entry takes a rate above 0 and six whole numbers";
            return false;
        }
        std::size_t& used = m_rateEntries[m_unit];
        if (used == kqwdm::kRateEntries) {
            problem = "more than 10 rate entries";
            return false;
        }
        // Clearing before the first entry keeps default rows from staying behind after the written
        // ones.
        if (used == 0) {
            // the first entry of a unit replaces the default table
            std::memset(unit.settings.rateEntries, 0, sizeof unit.settings.rateEntries);
        }
        kqwdm::RateEntry& entry = unit.settings.rateEntries[used++];
        entry.sampleRate = static_cast<uint32_t>(words[0]);
        for (int i = 0; i < 6; ++i) {
            entry.values[i] = static_cast<int32_t>(words[i + 1]);
        }
        return true;
    }

    // Grammar: a code name or "open", then a timing, then options in any order. A later unit or
    // error option overrides an earlier one, and an option keyword with no following word fails.
    bool FaultLine(const std::string& value, std::string& problem) {
        const auto words = Words(value);
        Fault fault;
        std::size_t next = 0;
        bool ok = !words.empty();
        if (ok) {
            const std::string& what = words[next++];
            if (what == "open") {
                fault.code = kOpenRequest;
            } else {
                ok = false;
                for (const auto& info : kqwdm::kControlCodes) {
                    if (what == info.name) {
                        fault.code = info.code;
                        ok = true;
                    }
                }
            }
        }
        if (ok && next < words.size()) {
            const std::string& when = words[next++];
            long long n = 0;
            if (when == "always") {
                fault.when = Fault::When::Always;
            } else if (when == "once") {
                fault.when = Fault::When::Once;
            } else if (when == "nth" && next < words.size() && ParseInt(words[next], 1, kUint32Max, &n)) {
                fault.when = Fault::When::Nth;
                fault.nth = static_cast<uint32_t>(n);
                ++next;
            } else {
                ok = false;
            }
        } else {
            ok = false;
        }
        while (ok && next < words.size()) {
            long long n = 0;
            const bool pair = next + 1 < words.size();
            if (words[next] == "ignore-cancel") {
                fault.ignoresCancel = true;
                ++next;
                continue;
            }
            if (pair && words[next] == "unit" && ParseInt(words[next + 1], 0, kqwdm::kUnitPositions - 1, &n)) {
                fault.position = static_cast<int>(n);
            } else if (pair && words[next] == "error" && ParseInt(words[next + 1], 0, kUint32Max, &n)) {
                fault.error = static_cast<uint32_t>(n);
            } else {
                ok = false;
            }
            next += 2;
        }
        // A full fault table gets the same usage message as a badly formed line.
        if (!ok || m_scenario.faults.size() >= FaultTable::kCapacity) {
            problem = "fault takes: <code name or open> <always | once | nth N> [unit P] [error E] [ignore-cancel]";
            return false;
        }
        m_scenario.faults.push_back(fault);
        return true;
    }

    bool Bool(const std::string& value, bool* field, const std::string& key, std::string& problem) {
        if (!ParseBool(value, field)) {
            problem = key + " must be yes or no";
            return false;
        }
        return true;
    }

    // The message is built from the arguments. For example, "latencies = 1" gives "latencies takes
    // 2 whole numbers from -2147483648 to 2147483647".
    template <typename T>
    bool Ints(const std::string& value, std::size_t count, long long low, long long high, T* out,
              const std::string& key, std::string& problem) {
        if (!ParseInts(value, count, low, high, out)) {
            problem = key + " takes " + std::to_string(count) + (count == 1 ? " whole number" : " whole numbers") +
                      " from " + std::to_string(low) + " to " + std::to_string(high);
            return false;
        }
        return true;
    }

    Scenario& m_scenario;
    SectionKind m_section = SectionKind::None;
    int m_unit = 0;
    // Set by a unit header, so same-as can only copy a unit whose header came earlier in the file.
    bool m_described[kqwdm::kUnitPositions] = {};
    // How many rate-entry lines each unit has taken: 0 means the defaults are still in place, and
    // kRateEntries means full or cleared by "none".
    std::size_t m_rateEntries[kqwdm::kUnitPositions] = {};
};

}  // namespace

// Fills entries 0 to 6 from the default table; the remaining entries stay as the record's
// construction leaves them.
kqwdm::SettingsRecord UnitScenario::DefaultUnitSettings() {
    kqwdm::SettingsRecord record;
    std::size_t i = 0;
    for (const auto& row : kDefaultRateEntries) {
        record.rateEntries[i].sampleRate = row.sampleRate;
        for (int v = 0; v < 6; ++v) {
            record.rateEntries[i].values[v] = row.values[v];
        }
        ++i;
    }
    return record;
}

int Scenario::PresentUnits() const {
    int count = 0;
    for (const auto& unit : units) {
        count += unit.present ? 1 : 0;
    }
    return count;
}

// `out` is assigned only after every line passes, and `error` is cleared on success. Line numbers
// start at 1 and count blank and comment lines too, so they match an editor's numbering.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    Scenario scenario;
    Parser parser(scenario);
    // a byte-order mark, as editors on Windows put before UTF-8 text
    const std::size_t markBytes = sizeof kByteOrderMark - 1;
    // The mark is removed only at the very start of the text. A text shorter than the mark
    // compares unequal and is kept as it is.
    std::istringstream lines(text.compare(0, markBytes, kByteOrderMark) == 0 ? text.substr(markBytes) : text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::string problem;
        // A NUL is rejected before the Parser sees the line.
        if (line.find('\0') != std::string::npos) {
            problem = "a NUL byte in the line";
        } else if (parser.Line(line, problem)) {
            continue;
        }
        // The problem can contain key text from the file, so it is escaped and cut to
        // kMaxScenarioProblemChars.
        error = "line " + std::to_string(number) + ": " + Printable(problem, kMaxScenarioProblemChars);
        return false;
    }
    out = scenario;
    error.clear();
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
    // A FIFO, a device or a folder would block the open or the read, or give
    // nothing: only a regular file is a scenario.
    if (!plat::FileExistsA(path)) {
        std::error_code code;
        // Used only to choose the message: the status error if there is one, else "no such file",
        // else "not a regular file".
        const auto status = std::filesystem::status(path, code);
        error = "cannot read scenario '" + Printable(path) + "': " +
                (code ? code.message() : !std::filesystem::exists(status) ? "no such file" : "not a regular file");
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read scenario '" + Printable(path) + "': " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[4096];
    // The last, partial chunk makes read fail, but gcount still holds its size, so it is appended.
    // The next read gets 0 bytes and the loop ends. For example, a 1,048,577-byte file passes 256
    // full chunks and then fails on the final single byte.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxScenarioBytes) {
            error = "scenario '" + Printable(path) + "' is larger than 1 MiB";
            return false;
        }
    }
    // Reaching end of file sets eof and fail, which is expected; only bad() marks a real read
    // error.
    if (file.bad()) {
        error = "cannot read scenario '" + Printable(path) + "': " + std::strerror(errno);
        return false;
    }
    if (!ParseScenario(text, out, error)) {
        // Together with ParseScenario's prefix this gives "path: line N: problem".
        error = Printable(path) + ": " + error;
        return false;
    }
    return true;
}

namespace {
// An unset variable and an empty one both give "". std::free is called even when no buffer was
// set, which is harmless for a null pointer.
std::string Environment(const char* name) {
#if defined(_MSC_VER)
    char* buffer = nullptr;
    std::size_t length = 0;
    std::string value;
    if (_dupenv_s(&buffer, &length, name) == 0 && buffer != nullptr) {
        value = buffer;
    }
    std::free(buffer);
    return value;
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}
}  // namespace

std::string DefaultScenarioPath() { return Environment(kScenarioEnvironmentVariable); }

// With no variable set, an empty Scenario is returned. A file that fails to load is reported on
// stderr and likewise yields an empty Scenario, so the device starts with no units.
Scenario LoadDefaultScenario() {
    const std::string path = DefaultScenarioPath();
    Scenario scenario;
    if (path.empty()) {
        return scenario;
    }
    std::string error;
    if (!LoadScenarioFile(path, scenario, error)) {
        std::fprintf(stderr, "simulated device: %s; starting with no units\n", error.c_str());
        return Scenario();
    }
    return scenario;
}

}  // namespace kq::sim
