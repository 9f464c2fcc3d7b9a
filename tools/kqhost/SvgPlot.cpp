/*
 * Builds the whole SVG text in memory, then writes it in one go. The picture has two stacked
 * panels: a 60-bin histogram of report.wakeMicros on top, and below it a scatter of
 * report.callbackGapsMicros against report.switchSeconds. Each panel's title, labels and ticks are
 * gathered into a Panel first. LeftMargin can then size one left margin from every y label of both
 * panels before Frame draws either. Bars and points are placed in the width between that margin
 * and kRight.
 */
#include "tools/kqhost/SvgPlot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/LatencyStats.h"

namespace kq::host {

namespace {

// Pixel geometry: the picture's width, each panel's height, the right margin, the space above the
// first panel, and the space between the panels.
constexpr double kWidth = 900, kPanel = 260, kRight = 20, kTop = 40, kGap = 80;
// The widest a character of the 12-pixel sans-serif font is taken to be, and
// the space between an axis label and the frame.
constexpr double kCharWidth = 7.5, kLabelGap = 6, kFewestLeft = 60;
constexpr int kBins = 60;
constexpr std::size_t kMostPoints = 1500;

// snprintf cuts a line longer than the 512-byte buffer.
void Text(std::string& svg, double x, double y, const std::string& text, const char* anchor = "start") {
    char line[512];
    std::snprintf(line, sizeof line, "<text x='%.1f' y='%.1f' text-anchor='%s'>%s</text>\n", x, y, anchor,
                  text.c_str());
    svg += line;
}

struct Tick {
    double at;  // 0 (the bottom or left) to 1
    std::string label;
};

struct Panel {
    double top;
    std::string title, xLabel, yLabel;
    std::vector<Tick> xTicks, yTicks;
};

double LabelWidth(const std::string& text) { return kCharWidth * static_cast<double>(text.size()); }

// The left margin that holds every y-axis label of the panels.
double LeftMargin(const std::vector<Panel>& panels) {
    double widest = 0;
    for (const Panel& panel : panels) {
        widest = std::max(widest, LabelWidth(panel.yLabel));
        for (const Tick& tick : panel.yTicks) {
            widest = std::max(widest, LabelWidth(tick.label));
        }
    }
    // Example: "switches" is 8 characters, so 60 pixels plus two 6-pixel gaps gives 72. A margin
    // is never narrower than 60.
    return std::max(kFewestLeft, std::ceil(widest + 2 * kLabelGap));
}

void Frame(std::string& svg, const Panel& panel, double left) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='none' stroke='#444'/>\n", left, panel.top,
                  kWidth - left - kRight, kPanel);
    svg += line;
    Text(svg, left, panel.top - 10, panel.title);
    Text(svg, kWidth - kRight, panel.top + kPanel + 32, panel.xLabel, "end");
    Text(svg, left - kLabelGap, panel.top - 10, panel.yLabel, "end");
    for (const Tick& tick : panel.xTicks) {
        Text(svg, left + (kWidth - left - kRight) * tick.at, panel.top + kPanel + 16, tick.label,
             tick.at >= 1 ? "end" : "middle");
    }
    for (const Tick& tick : panel.yTicks) {
        // Tick position 0 is the panel's bottom edge and 1 its top; y grows downward, hence the
        // subtraction.
        Text(svg, left - kLabelGap, panel.top + kPanel - kPanel * tick.at + 4, tick.label, "end");
    }
}

// Log-count height of a bar: a single switch still shows beside thousands.
double LogHeight(std::size_t count, std::size_t most) {
    // Example: with most = 999 the denominator is log10(1000) = 3. A count of 9 gives 1/3 of the
    // panel, and a count of 1 about 0.1.
    return count == 0 ? 0.0 : std::log10(1.0 + static_cast<double>(count)) / std::log10(1.0 + static_cast<double>(most));
}

// An axis label: a plain number (never an exponent), fewer decimals the larger it is.
std::string PlainNumber(double value) {
    const double magnitude = std::fabs(value);
    // Examples: 250 prints "250", 12.34 prints "12.3", 3.14159 prints "3.14", 0.5 prints "0.500"
    // and 0 prints "0".
    const int decimals = magnitude >= 100 || magnitude == 0 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

bool WriteSvgPlot(const std::string& path, const SessionReport& report, std::string& error) {
    const double height = kTop + 2 * kPanel + kGap + 50;
    std::string svg;
    char line[512];
    std::snprintf(line, sizeof line,
                  "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' font-family='sans-serif' "
                  "font-size='12'>\n<rect width='100%%' height='100%%' fill='white'/>\n",
                  kWidth, height);
    svg += line;

    // wake-to-callback histogram, up to the 99.9th percentile (the rest in the last bin)
    const bench::Percentiles wake = bench::Summarise(report.wakeMicros);
    // The scale runs 10% past the 99.9th percentile and is never below 1 us. Example: with p999 =
    // 200, wakeMax is 220 and each bin is about 3.67 us wide. A wake of 500 us maps to 136 and is
    // clamped into bin 59; a negative value goes to bin 0.
    const double wakeMax = std::max(1.0, wake.p999 * 1.1);
    std::vector<std::size_t> bins(kBins, 0);
    for (double w : report.wakeMicros) {
        const auto bin = static_cast<std::size_t>(std::clamp(w / wakeMax * kBins, 0.0, kBins - 1.0));
        ++bins[bin];
    }
    // The floor of 1 keeps the LogHeight denominator nonzero. With no wakes every bin is 0 and
    // most is 1.
    const std::size_t most = std::max<std::size_t>(1, *std::max_element(bins.begin(), bins.end()));
    Panel histogram;
    histogram.top = kTop;
    histogram.title = report.wakeMicros.empty()
                          ? "wake-to-callback: not measured (needs the simulated device's figures)"
                          : "wake-to-callback (" + bench::Format(wake) + "); switches on a log scale";
    histogram.xLabel = "microseconds";
    histogram.yLabel = "switches";
    histogram.xTicks = {{0, "0"}, {1, PlainNumber(wakeMax)}};
    // Ticks go at 1, 10, 100 and so on, as long as they do not exceed the largest bin.
    for (std::size_t power = 1; power <= most; power *= 10) {
        histogram.yTicks.push_back({LogHeight(power, most), std::to_string(power)});
    }
    // switch intervals over time; the points are the largest of each stretch
    const double top = kTop + kPanel + kGap;
    const std::vector<double>& gaps = report.callbackGapsMicros;
    // Example: 256 frames at 48000 Hz gives 5333.3 us. Without a rate this is 0: no point turns
    // red and the period line sits on the bottom edge.
    const double periodMicros = report.sampleRate > 0 ? 1e6 * report.bufferSize / report.sampleRate : 0;
    // The last switch's time is the x-axis end, with a floor of 1 ms so it is never zero; it is 1
    // s when there are no switches.
    const double last = report.switchSeconds.empty() ? 1.0 : std::max(1e-3, report.switchSeconds.back());
    // The y scale is at least three periods, so the period line is never more than a third of the
    // way up.
    const double gapMax = std::max(periodMicros * 3, gaps.empty() ? 1.0 : *std::max_element(gaps.begin(), gaps.end()));
    // Example: 3000 gaps give a stride of 2. Any count below 3000 gives a stride of 1, drawing
    // every gap.
    const std::size_t stride = std::max<std::size_t>(1, gaps.size() / kMostPoints);
    Panel intervals;
    intervals.top = top;
    intervals.title = "switch intervals (period " + PlainNumber(periodMicros) +
                      " us; red: after missed halves; missed halves " + std::to_string(report.loss.missed) + ")";
    intervals.xLabel = "seconds";
    intervals.yLabel = "us";
    intervals.xTicks = {{0, "0"}, {1, PlainNumber(last)}};
    intervals.yTicks = {{0, "0"}, {periodMicros / gapMax, PlainNumber(periodMicros)}, {1, PlainNumber(gapMax)}};
    const double left = LeftMargin({histogram, intervals});
    const double plotWidth = kWidth - left - kRight;
    Frame(svg, histogram, left);
    for (int b = 0; b < kBins; ++b) {
        const double h = kPanel * LogHeight(bins[static_cast<std::size_t>(b)], most);
        std::snprintf(line, sizeof line, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#3a6ea5'/>\n",
                      left + plotWidth * b / kBins, kTop + kPanel - h, plotWidth / kBins - 1, h);
        svg += line;
    }
    Frame(svg, intervals, left);
    std::snprintf(line, sizeof line, "<line x1='%.1f' x2='%.1f' y1='%.1f' y2='%.1f' stroke='#aaa'/>\n", left,
                  kWidth - kRight, top + kPanel - kPanel * periodMicros / gapMax,
                  top + kPanel - kPanel * periodMicros / gapMax);
    svg += line;
    // Each stretch of `stride` gaps is drawn as its largest one, at that gap's time. switchSeconds
    // must hold an entry at every gap index.
    for (std::size_t i = 0; i < gaps.size(); i += stride) {
        std::size_t worst = i;
        for (std::size_t j = i; j < std::min(gaps.size(), i + stride); ++j) {
            worst = gaps[j] > gaps[worst] ? j : worst;
        }
        // A gap of more than one and a half periods is drawn as a large red point.
        const bool missed = periodMicros > 0 && gaps[worst] > 1.5 * periodMicros;
        std::snprintf(line, sizeof line, "<circle cx='%.1f' cy='%.1f' r='%s' fill='%s'/>\n",
                      left + plotWidth * report.switchSeconds[worst] / last,
                      top + kPanel - kPanel * std::min(gaps[worst], gapMax) / gapMax, missed ? "3" : "1.2",
                      missed ? "#d62728" : "#333");
        svg += line;
    }
    svg += "</svg>\n";

    // errno is cleared so that the message reports this write's failure; EIO is named when nothing
    // set errno. A failed fclose also counts as a failure.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    if (file != nullptr && std::fclose(file) != 0) {
        ok = false;
    }
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    }
    return ok;
}

}  // namespace kq::host
