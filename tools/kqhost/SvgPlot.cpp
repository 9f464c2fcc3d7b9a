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

constexpr double kWidth = 900, kPanel = 260, kLeft = 70, kRight = 20, kTop = 40, kGap = 80;
constexpr int kBins = 60;
constexpr std::size_t kMostPoints = 1500;

void Text(std::string& svg, double x, double y, const std::string& text, const char* anchor = "start") {
    char line[512];
    std::snprintf(line, sizeof line, "<text x='%.1f' y='%.1f' text-anchor='%s'>%s</text>\n", x, y, anchor,
                  text.c_str());
    svg += line;
}

void Frame(std::string& svg, double top, const std::string& title, const std::string& xLabel, double xMax,
           const std::string& yLabel, double yMax) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='none' stroke='#444'/>\n", kLeft, top,
                  kWidth - kLeft - kRight, kPanel);
    svg += line;
    Text(svg, kLeft, top - 10, title);
    Text(svg, kWidth - kRight, top + kPanel + 32, xLabel, "end");
    Text(svg, kLeft - 6, top + 12, yLabel, "end");
    char number[64];
    std::snprintf(number, sizeof number, "%.4g", xMax);
    Text(svg, kWidth - kRight, top + kPanel + 16, number, "end");
    Text(svg, kLeft, top + kPanel + 16, "0", "middle");
    std::snprintf(number, sizeof number, "%.4g", yMax);
    Text(svg, kLeft - 6, top + 28, number, "end");
}

}  // namespace

bool WriteSvgPlot(const std::string& path, const SessionReport& report, std::string& error) {
    const double plotWidth = kWidth - kLeft - kRight;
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
    const double wakeMax = std::max(1.0, wake.p999 * 1.1);
    std::vector<std::size_t> bins(kBins, 0);
    for (double w : report.wakeMicros) {
        const auto bin = static_cast<std::size_t>(std::clamp(w / wakeMax * kBins, 0.0, kBins - 1.0));
        ++bins[bin];
    }
    const double most = static_cast<double>(std::max<std::size_t>(1, *std::max_element(bins.begin(), bins.end())));
    Frame(svg, kTop,
          report.wakeMicros.empty() ? "wake-to-callback: not measured (needs the simulated device's figures)"
                                    : "wake-to-callback (" + bench::Format(wake) + ")",
          "microseconds", wakeMax, "switches", most);
    for (int b = 0; b < kBins; ++b) {
        const double h = kPanel * static_cast<double>(bins[static_cast<std::size_t>(b)]) / most;
        std::snprintf(line, sizeof line, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#3a6ea5'/>\n",
                      kLeft + plotWidth * b / kBins, kTop + kPanel - h, plotWidth / kBins - 1, h);
        svg += line;
    }

    // switch intervals over time; the points are the largest of each stretch
    const double top = kTop + kPanel + kGap;
    const std::vector<double>& gaps = report.callbackGapsMicros;
    const double periodMicros = report.sampleRate > 0 ? 1e6 * report.bufferSize / report.sampleRate : 0;
    const double last = report.switchSeconds.empty() ? 1.0 : std::max(1e-3, report.switchSeconds.back());
    const double gapMax = std::max(periodMicros * 3, gaps.empty() ? 1.0 : *std::max_element(gaps.begin(), gaps.end()));
    const std::size_t stride = std::max<std::size_t>(1, gaps.size() / kMostPoints);
    Frame(svg, top,
          "switch intervals (period " + std::to_string(static_cast<int>(periodMicros)) +
              " us; red: after missed halves; missed halves " + std::to_string(report.loss.missed) + ")",
          "seconds", last, "us", gapMax);
    std::snprintf(line, sizeof line, "<line x1='%.1f' x2='%.1f' y1='%.1f' y2='%.1f' stroke='#aaa'/>\n", kLeft,
                  kWidth - kRight, top + kPanel - kPanel * periodMicros / gapMax,
                  top + kPanel - kPanel * periodMicros / gapMax);
    svg += line;
    for (std::size_t i = 0; i < gaps.size(); i += stride) {
        std::size_t worst = i;
        for (std::size_t j = i; j < std::min(gaps.size(), i + stride); ++j) {
            worst = gaps[j] > gaps[worst] ? j : worst;
        }
        const bool missed = periodMicros > 0 && gaps[worst] > 1.5 * periodMicros;
        std::snprintf(line, sizeof line, "<circle cx='%.1f' cy='%.1f' r='%s' fill='%s'/>\n",
                      kLeft + plotWidth * report.switchSeconds[worst] / last,
                      top + kPanel - kPanel * std::min(gaps[worst], gapMax) / gapMax, missed ? "3" : "1.2",
                      missed ? "#d62728" : "#333");
        svg += line;
    }
    svg += "</svg>\n";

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
