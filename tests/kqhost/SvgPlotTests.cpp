// The plot: every axis label is a plain number inside the picture, and the
// latency histogram shows a tail of a few late wakes beside thousands of
// prompt ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/TempFolder.h"
#include "tools/kqhost/SvgPlot.h"

namespace kq::host {
namespace {

// The widest a character of the plot's 12-pixel sans-serif font is.
constexpr double kCharPixels = 7.5;

std::string Plot(const SessionReport& report) {
    asio::test::TempFolder folder;
    const std::string path = folder.Path() + "/plot.svg";
    std::string error;
    EXPECT_TRUE(WriteSvgPlot(path, report, error)) << error;
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SvgPlot, LabelsArePlainNumbersInsideThePictureAndTheTailShows) {
    SessionReport report;
    report.sampleRate = 48000;
    report.bufferSize = 480;
    report.wakeMicros.assign(3000, 40.0);
    report.wakeMicros.insert(report.wakeMicros.end(), 3, 11460.0);  // the tail where the trouble is
    for (int i = 0; i < 1000; ++i) {
        report.callbackGapsMicros.push_back(i == 500 ? 114.6e6 : 10000.0);  // a host that hung for minutes
        report.switchSeconds.push_back(i * 0.01);
    }
    const std::string svg = Plot(report);

    const std::regex text("<text x='([0-9.-]+)' y='[0-9.-]+' text-anchor='(start|middle|end)'>([^<]*)</text>");
    int labels = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
        const double x = std::stod((*it)[1]);
        const std::string anchor = (*it)[2];
        const std::string label = (*it)[3];
        const double width = kCharPixels * static_cast<double>(label.size());
        const double leftEdge = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
        EXPECT_GE(leftEdge, 0.0) << "'" << label << "' is cut at the left edge";
        if (std::regex_match(label, std::regex("[0-9.e+-]+"))) {
            ++labels;
            EXPECT_EQ(label.find('e'), std::string::npos) << "'" << label << "' is not a plain number";
        }
    }
    EXPECT_GE(labels, 6) << "the axes have their numbers";

    // the histogram's bars: three late wakes still make a visible bar
    const std::regex bar("height='([0-9.]+)' fill='#3a6ea5'");
    double tallest = 0, lowest = 1e9;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
        const double h = std::stod((*it)[1]);
        tallest = std::max(tallest, h);
        lowest = h > 0 ? std::min(lowest, h) : lowest;
    }
    ASSERT_GT(tallest, 0.0);
    EXPECT_GE(lowest, tallest / 10) << "the tail of three wakes is lost beside 3000 (a linear count scale)";
}

}  // namespace
}  // namespace kq::host
