/*
 * Draws a power model's recorded changes as one SVG picture. The changes become segments of
 * constant current, the segments fix the scales, and Plot turns both into elements that it gathers
 * in a string stream. The order of the calls matters: later elements paint over earlier ones, and
 * modeBands leaves behind the band names that currentLine prints and the modes that legends lists.
 * The svg header is written last, since the legend decides the height. PowerPlotFile opens its
 * file early and commits it once the drawing is done.
 */
#include "report/power_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "report/energy_report.h"
#include "text/escapes.h"

namespace tdr71x::report {

namespace {

using text::xmlText;

using model::SmcMode;

// All positions are SVG units with y growing downwards, so kTop is smaller than kBottom. The plot
// area is 1250 - 96 = 1154 wide and 440 - 78 = 362 high. kHeight is only the least height; write()
// raises it for a long legend.
constexpr double kWidth = 1280, kHeight = 590;
constexpr double kLeft = 96, kRight = 1250, kTop = 78, kBottom = 440;
constexpr double kPhaseTop = 492, kPhaseHeight = 20;

// Indexed by the numeric value of SmcMode, so the order has to follow that enum. If a mode were
// added without a colour here, its entry would be a null pointer.
constexpr std::array<const char*, model::kSmcModes> kModeColours = {
    "#e4572e",  // RUN
    "#f3a712",  // WAIT
    "#a8c256",  // VLPR
    "#c06bb5",  // VLPW
    "#7a6fbf",  // STOP
    "#8c6d46",  // VLPS
    "#2bb3b1",  // LLS
    "#3a7fc1",  // VLLS3
};
// Phases beyond the sixth reuse these colours from the start: index 6 gets the colour of index 0.
constexpr std::array<const char*, 6> kPhaseColours = {"#f6c28b", "#9ecae1", "#b8e0a8", "#d4d4d4", "#e0b8d8",
                                                       "#f0e68c"};

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// "1 µA", "10 mA": a decade's label.
std::string decade(int exponent) {
    // Each entry is a factor of 1000 above the one before; index 4, without a prefix, stands for
    // whole amperes.
    static constexpr const char* kPrefixes[] = {"p", "n", "\u00B5", "m", ""};
    // Dividing by 3.0 and rounding down keeps negative exponents in the right group. For -5 the
    // group is -2, the index 2 (micro) and the shown power 1, which gives "10 µA". Integer
    // division would round towards zero to -1 and end up at "0 mA".
    const int group = static_cast<int>(std::floor(exponent / 3.0));
    const int index = std::clamp(group + 4, 0, 4);
    const int shown = exponent - (index - 4) * 3;
    return std::to_string(static_cast<long long>(std::llround(std::pow(10.0, shown)))) + " " + kPrefixes[index] + "A";
}

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks over `span`.
double niceStep(double span, double count) {
    // The span must be above zero, or the logarithm has no finite value. A span of 3.2 with a
    // count of 10 gives raw 0.32 and power 0.1; 0.1 and 0.2 are too small, so the step is 0.5.
    // Rounding up keeps the ticks from becoming more crowded than asked.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    // Reached when raw lies above five times the power: 0.7 gives a step of 1.
    return 10.0 * power;
}

// The step, not the time itself, picks the unit and the decimals, so the labels along one axis
// share a format. With a step of 0.05 a time of 0.15 s reads "150 ms".
std::string timeLabel(double seconds, double step) {
    char text[32];
    if (step >= 1.0) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (step >= 0.1) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (step >= 1e-3) std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
    else std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

// A stretch during which current, mode and phase stay the same. The phase is an index into the
// model's phase names and may lie outside them; phaseStrip leaves such a stretch blank.
struct Segment {
    std::uint64_t fromPs, toPs;
    model::Attoamps current;
    SmcMode mode;
    std::size_t phase;
};

// The stretches between the power model's changes, up to `endPs`.
std::vector<Segment> segmentsOf(const std::vector<model::PowerChange>& changes, std::uint64_t endPs) {
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A change holds until the next one, and the last holds until endPs.
        const std::uint64_t to = i + 1 < changes.size() ? changes[i + 1].timePs : endPs;
        // Several changes at one instant leave only the last of them in force, so the empty
        // stretches before it are dropped. The final change is kept even when it has no length, so
        // a list with any change gives at least one segment.
        if (to <= changes[i].timePs && i + 1 < changes.size()) continue;
        segments.push_back({changes[i].timePs, std::max(to, changes[i].timePs), changes[i].current,
                            changes[i].state.mode, changes[i].phase});
    }
    return segments;
}

// Where time and current go on the picture.
struct Scales {
    // endPs must lie after startPs and decadeHi above decadeLo, because x() and y() divide by the
    // differences.
    std::uint64_t startPs, endPs;
    int decadeLo, decadeHi;  // the current axis, in whole decades of amperes

    double plotWidth() const { return kRight - kLeft; }
    double span() const { return static_cast<double>(endPs - startPs); }
    // The subtraction is unsigned: a time before startPs would wrap round to a huge value, so
    // callers have to clip it first, as wakeUps does.
    double x(std::uint64_t ps) const { return kLeft + static_cast<double>(ps - startPs) / span() * plotWidth(); }
    double y(model::Attoamps a) const {
        // Zero has no logarithm and is drawn on the bottom edge.
        if (a == 0) return kBottom;
        // The factor turns attoamperes into amperes. On an axis from -6 to -3, a current of 10 µA
        // has the logarithm -5, so f is 1/3 and y is 440 - 362 / 3, about 319.3.
        const double l = std::log10(static_cast<double>(a) * 1e-18);
        const double f = (l - decadeLo) / static_cast<double>(decadeHi - decadeLo);
        return kBottom - std::clamp(f, 0.0, 1.0) * (kBottom - kTop);
    }
    double decadeY(int d) const { return kBottom - (d - decadeLo) * (kBottom - kTop) / (decadeHi - decadeLo); }
};

// The current axis: whole decades around what the run drew, at least three.
Scales scalesFor(const std::vector<Segment>& segments, std::uint64_t startPs, std::uint64_t endPs) {
    double lo = std::numeric_limits<double>::max(), hi = 0;
    for (const Segment& s : segments) {
        // A zero current would pull the lower end to minus infinity.
        if (s.current == 0) continue;
        const double amps = static_cast<double>(s.current) * 1e-18;
        lo = std::min(lo, amps);
        hi = std::max(hi, amps);
    }
    // When no segment drew current, 1 µA stands in, and the steps below turn it into an axis from
    // 10 nA to 10 µA.
    if (hi == 0) lo = hi = 1e-6;
    // The small slack keeps an exact power of ten, whose logarithm may come out a hair off, from
    // claiming an extra decade. Currents from 2 µA to 12 mA give -6 and -1, an axis from 1 µA to
    // 100 mA.
    int decadeLo = static_cast<int>(std::floor(std::log10(lo) + 1e-9));
    int decadeHi = static_cast<int>(std::ceil(std::log10(hi) - 1e-9));
    // A single decade first gains one at the top; any further widening goes downwards, so the
    // curve sits in the upper part.
    if (decadeHi <= decadeLo) ++decadeHi;
    while (decadeHi - decadeLo < 3) --decadeLo;
    return {startPs, endPs, decadeLo, decadeHi};
}

// The picture, drawn part by part into `out`; its height is known at the end.
class Plot {
public:
    // Members are initialised in the order of their declaration, not of this list, so segments_
    // must stay declared before scales_, which is computed from it.
    Plot(const model::PowerModel& power, std::uint64_t startPs, std::uint64_t endPs)
        : power_(power),
          run_(power.run()),
          segments_(segmentsOf(power.changes(), endPs)),
          scales_(scalesFor(segments_, startPs, endPs)) {}

    void title(const std::string& subtitle) {
        out_ << "<text x=\"" << kLeft << "\" y=\"28\" font-size=\"20\" font-weight=\"bold\">Supply current of the "
                "virtual board</text>\n"
             << "<text x=\"" << kLeft << "\" y=\"50\" font-size=\"13\" fill=\"#555\">" << xmlText(subtitle)
             << "</text>\n";
    }

    // The power modes as bands, one rectangle per stretch in one mode, named
    // with the stretch's average current where there is room (the names go
    // over the curve, in bandLabels_).
    void modeBands() {
        // Each round takes one run of neighbouring segments in the same mode. The inner loop
        // accepts at least segment i itself, so j ends one past the run and j - 1 is valid.
        for (std::size_t i = 0; i < segments_.size();) {
            std::size_t j = i;
            // Adding each segment with its duration weights the average by time, so a brief peak
            // counts only for as long as it lasted.
            model::Tally stretch;
            for (; j < segments_.size() && segments_[j].mode == segments_[i].mode; ++j)
                stretch.add(segments_[j].toPs - segments_[j].fromPs, segments_[j].current);
            const double x0 = scales_.x(segments_[i].fromPs), x1 = scales_.x(segments_[j - 1].toPs);
            const auto m = static_cast<std::size_t>(segments_[i].mode);
            // legends() lists only the modes marked here.
            seen_[m] = true;
            // The least width of 0.5 keeps a very short stretch visible.
            out_ << "<rect x=\"" << num(x0) << "\" y=\"" << kTop << "\" width=\"" << num(std::max(x1 - x0, 0.5))
                 << "\" height=\"" << kBottom - kTop << "\" fill=\"" << kModeColours[m] << "\" fill-opacity=\"0.16\"/>\n";
            // The text's width is estimated from its bytes at 6.8 units each plus a margin of 16.
            // A five-letter mode with an average of eight bytes needs 16 + 6.8 * 13 = 104.4 units,
            // or the band stays unnamed.
            const std::string average = withPrefix(stretch.averageAmps(), "A");
            const std::string mode(toString(static_cast<SmcMode>(m)));
            if (x1 - x0 >= 16 + 6.8 * static_cast<double>(mode.size() + average.size()))
                bandLabels_ << "<text x=\"" << num(x0 + 6) << "\" y=\"" << kBottom - 10
                            << "\" font-size=\"12\" fill=\"#333\"><tspan font-weight=\"bold\">" << mode << "</tspan> "
                            << xmlText(average) << "</text>\n";
            i = j;
        }
    }

    void gridAndAxes() {
        out_ << "<g stroke=\"#ccc\" stroke-width=\"1\">\n";
        for (int d = scales_.decadeLo; d <= scales_.decadeHi; ++d) {
            const double yy = scales_.decadeY(d);
            out_ << "<line x1=\"" << kLeft << "\" y1=\"" << num(yy) << "\" x2=\"" << kRight << "\" y2=\"" << num(yy)
                 << "\"/>\n";
        }
        out_ << "</g>\n<g font-size=\"12\" text-anchor=\"end\" fill=\"#333\">\n";
        for (int d = scales_.decadeLo; d <= scales_.decadeHi; ++d)
            out_ << "<text x=\"" << kLeft - 8 << "\" y=\"" << num(scales_.decadeY(d) + 4) << "\">" << decade(d)
                 << "</text>\n";
        out_ << "</g>\n";
        const double plotWidth = scales_.plotWidth();
        // Picoseconds to seconds.
        const double seconds = scales_.span() * 1e-12;
        const double step = niceStep(seconds, 10);
        out_ << "<g font-size=\"12\" text-anchor=\"middle\" fill=\"#333\">\n";
        // Here t counts from the plot's start, and the label adds the start back. A span of 3.2 s
        // that begins at 2 s has ticks every 0.5 s, labelled "2.0 s" to "5.0 s". The tolerance
        // saves a tick at the very end from being lost to rounding in the repeated addition.
        for (double t = 0; t <= seconds * (1 + 1e-9); t += step) {
            const double xx = kLeft + t / seconds * plotWidth;
            out_ << "<line x1=\"" << num(xx) << "\" y1=\"" << kBottom << "\" x2=\"" << num(xx) << "\" y2=\""
                 << kBottom + 5 << "\" stroke=\"#333\"/>\n<text x=\"" << num(xx) << "\" y=\"" << kBottom + 19 << "\">"
                 << timeLabel(t + static_cast<double>(scales_.startPs) * 1e-12, step) << "</text>\n";
        }
        out_ << "</g>\n"
             << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotWidth << "\" height=\""
             << kBottom - kTop << "\" fill=\"none\" stroke=\"#333\"/>\n"
             << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kBottom + 38
             << "\" font-size=\"13\" text-anchor=\"middle\">virtual time</text>\n"
             << "<text transform=\"translate(22 " << (kTop + kBottom) / 2
             << ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">supply current (logarithmic)</text>\n";
    }

    // The current as a step line, at most a few points per pixel column: the
    // column's first value, its extremes and its last; the bands' names over it.
    void currentLine() {
        out_ << "<path d=\"" << currentPath() << "\" fill=\"none\" stroke=\"#1b1b1b\" stroke-width=\"1.6\" "
                "stroke-linejoin=\"round\"/>\n"
             << bandLabels_.str();
    }

    // Wake-ups: a dashed line at each, and the cycle it ends above the plot.
    void wakeUps() {
        const auto& cycles = power_.cycles();
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            const model::WakeCycle& c = cycles[i];
            // A cycle that began before the plot is drawn from the left edge; without the max its
            // start would wrap in x(). The duration in the label still uses the cycle's own start.
            const double xe = scales_.x(c.endPs), xs = scales_.x(std::max(c.startPs, scales_.startPs));
            out_ << "<line x1=\"" << num(xe) << "\" y1=\"" << kTop - 6 << "\" x2=\"" << num(xe) << "\" y2=\""
                 << kBottom << "\" stroke=\"#111\" stroke-width=\"1.2\" stroke-dasharray=\"5 4\"/>\n"
                 << "<text x=\"" << num(xe - 4) << "\" y=\"" << kTop + 14
                 << "\" font-size=\"11\" text-anchor=\"end\" fill=\"#111\">wake-up</text>\n";
            const std::string label = "cycle " + std::to_string(i + 1) + ": " +
                                      withPrefix(static_cast<double>(c.endPs - c.startPs) * 1e-12, "s") + ", " +
                                      withPrefix(model::coulombs(c.energy.total.charge), "C") + ", average " +
                                      withPrefix(c.energy.total.averageAmps(), "A");
            out_ << "<text x=\"" << num((xs + xe) / 2) << "\" y=\"" << kTop - 10
                 << "\" font-size=\"12\" text-anchor=\"middle\" fill=\"#111\">" << xmlText(label) << "</text>\n";
        }
    }

    // The phases as a strip under the time axis.
    void phaseStrip() {
        const auto names = power_.phaseNames();
        if (names.empty()) return;
        out_ << "<text x=\"" << kLeft - 8 << "\" y=\"" << kPhaseTop + 14
             << "\" font-size=\"12\" text-anchor=\"end\" fill=\"#333\">phase</text>\n";
        for (std::size_t i = 0; i < segments_.size();) {
            // Unlike in modeBands, j is here the last segment of the run, not the one after it.
            std::size_t j = i;
            while (j + 1 < segments_.size() && segments_[j + 1].phase == segments_[i].phase) ++j;
            const std::size_t p = segments_[i].phase;
            const double x0 = scales_.x(segments_[i].fromPs), x1 = scales_.x(segments_[j].toPs);
            // Must come before the continue below, or a phase without a name would keep the loop
            // on the same segment for ever.
            i = j + 1;
            if (p >= names.size()) continue;
            out_ << "<rect x=\"" << num(x0) << "\" y=\"" << kPhaseTop << "\" width=\"" << num(std::max(x1 - x0, 0.5))
                 << "\" height=\"" << kPhaseHeight << "\" fill=\"" << kPhaseColours[p % kPhaseColours.size()]
                 << "\" stroke=\"#fff\" stroke-width=\"0.5\"/>\n";
            if (x1 - x0 > 7.0 * static_cast<double>(names[p].size()))
                out_ << "<text x=\"" << num((x0 + x1) / 2) << "\" y=\"" << kPhaseTop + 14
                     << "\" font-size=\"11\" text-anchor=\"middle\" fill=\"#222\">" << xmlText(names[p]) << "</text>\n";
        }
    }

    // The legends: each mode seen and each phase, with their shares of the time and of the charge.
    void legends() {
        // The callback gives a null tally for a mode that modeBands has not seen, which leaves it
        // out of the legend.
        legend(
            model::kSmcModes, [](std::size_t m) { return kModeColours[m]; },
            [](std::size_t m) { return std::string(toString(static_cast<SmcMode>(m))); },
            [&](std::size_t m) { return seen_[m] ? &run_.modes[m] : nullptr; }, 0.5, true);
        const auto names = power_.phaseNames();
        // Phases that took no time are left out. The swatches are fully opaque, like the strip,
        // and carry no average.
        legend(
            names.size(), [](std::size_t p) { return kPhaseColours[p % kPhaseColours.size()]; },
            [&](std::size_t p) { return names[p]; },
            [&](std::size_t p) { return run_.phases[p].tally.timePs ? &run_.phases[p].tally : nullptr; }, 1.0, false);
    }

    void write(std::ostream& svg) const {
        // legendY_ starts at 540 and grows by 24 for each of the two legends, so 588 still fits
        // into the usual 590. One wrapped row makes it 608, and the picture grows with it.
        const double height = std::max(kHeight, legendY_);
        svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << num(height)
            << "\" viewBox=\"0 0 " << kWidth << ' ' << num(height)
            << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
            << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
            << out_.str() << "</svg>\n";
    }

private:
    std::string currentPath() const {
        const double plotWidth = scales_.plotWidth();
        // Whole columns, one per unit of width: 1154.
        const auto columns = static_cast<std::size_t>(plotWidth);
        struct Column {
            bool used = false;
            double first = 0, last = 0, top = 0, bottom = 0;
        };
        // One more than the columns, because a time at the right edge is clamped to plotWidth and
        // lands on index 1154.
        std::vector<Column> col(columns + 1);
        for (const Segment& s : segments_) {
            const double yy = scales_.y(s.current);
            // A segment marks every column it touches, so a long one fills many columns and many
            // short ones share a single column.
            const auto c0 = static_cast<std::size_t>(std::clamp(scales_.x(s.fromPs) - kLeft, 0.0, plotWidth));
            const auto c1 = static_cast<std::size_t>(std::clamp(scales_.x(s.toPs) - kLeft, 0.0, plotWidth));
            for (std::size_t c = c0; c <= c1 && c <= columns; ++c) {
                Column& k = col[c];
                if (!k.used) {
                    k = Column{true, yy, yy, yy, yy};
                } else {
                    // Segments come in order of time, so the latest one sets last while first
                    // stays. As y grows downwards, the highest current is the smallest y: values
                    // 300, 100 and 250 give first 300, top 100, bottom 300 and last 250.
                    k.last = yy;
                    k.top = std::min(k.top, yy);
                    k.bottom = std::max(k.bottom, yy);
                }
            }
        }
        std::ostringstream path;
        bool started = false;
        double lastY = 0;
        for (std::size_t c = 0; c <= columns; ++c) {
            const Column& k = col[c];
            if (!k.used) continue;
            const double xx = kLeft + static_cast<double>(c);
            // The first used column opens the path. A later one adds points only if its level
            // differs from the one before or it holds several levels, so a constant current costs
            // nothing until it changes.
            if (!started) {
                path << 'M' << num(xx) << ',' << num(k.first);
                started = true;
            } else if (k.first != lastY || k.top != k.bottom) {
                // The level so far runs flat up to this column, then the column's values.
                path << 'L' << num(xx) << ',' << num(lastY) << 'L' << num(xx) << ',' << num(k.first);
            }
            // Draws the column's full range as a vertical stroke and ends at its last value, where
            // the next column takes over.
            if (k.top != k.bottom)
                path << 'L' << num(xx) << ',' << num(k.top) << 'L' << num(xx) << ',' << num(k.bottom) << 'L'
                     << num(xx) << ',' << num(k.last);
            lastY = k.last;
        }
        // Flat columns add no points, so the last level has to be carried to the right edge here.
        path << 'L' << num(kRight) << ',' << num(lastY);
        return path.str();
    }

    void legend(std::size_t count, const auto& colour, const auto& name, const auto& tally, double opacity,
                bool withAverage) {
        double lx = kLeft;
        for (std::size_t i = 0; i < count; ++i) {
            // A null tally means that the entry is skipped and takes up no room.
            const model::Tally* t = tally(i);
            if (!t) continue;
            char text[200];
            // The max avoids a division by zero when no time has passed, and a run without charge
            // shows 0.0. Text longer than the buffer is cut off.
            std::snprintf(text, sizeof text, "%s: %.1f %% of the time, %.1f %% of the charge%s%s", name(i).c_str(),
                          100.0 * static_cast<double>(t->timePs) /
                              static_cast<double>(std::max<std::uint64_t>(run_.total.timePs, 1)),
                          run_.total.charge ? 100.0 * model::coulombs(t->charge) / model::coulombs(run_.total.charge)
                                            : 0.0,
                          withAverage ? ", average " : "", withAverage ? withPrefix(t->averageAmps(), "A").c_str() : "");
            const double width = 20 + 6.1 * static_cast<double>(std::strlen(text));
            // The first entry of a row never wraps, however wide, so no row is left empty. An
            // entry of 80 bytes is 20 + 488 = 508 wide: the second starts at 628 and still fits,
            // the third would start at 1160 and moves to a new row.
            if (lx > kLeft && lx + width > kRight) {
                lx = kLeft;
                legendY_ += 20;
            }
            out_ << "<rect x=\"" << num(lx) << "\" y=\"" << legendY_ - 11 << "\" width=\"14\" height=\"14\" fill=\""
                 << colour(i) << "\" fill-opacity=\"" << opacity << "\" stroke=\"" << colour(i) << "\"/>\n"
                 << "<text x=\"" << num(lx + 20) << "\" y=\"" << legendY_ << "\" font-size=\"12\" fill=\"#222\">"
                 << xmlText(text) << "</text>\n";
            lx += width + 24;
        }
        // Leaves legendY_ at the baseline of the next legend, even if this one had no entries.
        legendY_ += 24;
    }

    // A reference: the model must outlive the plot. The totals in run_ are taken once at
    // construction.
    const model::PowerModel& power_;
    const model::EnergyBreakdown run_;
    const std::vector<Segment> segments_;
    const Scales scales_;
    std::ostringstream out_;
    std::ostringstream bandLabels_;
    std::array<bool, model::kSmcModes> seen_{};
    double legendY_ = kPhaseTop + kPhaseHeight + 28;
};

}  // namespace

void writePowerPlot(const model::PowerModel& power, std::ostream& svg, const std::string& subtitle) {
    // The model must hold at least one change, since front() of an empty list is undefined.
    const std::uint64_t startPs = power.changes().front().timePs;
    // At least one picosecond, so that a plot made before any time has passed does not divide by a
    // zero span.
    const std::uint64_t endPs = std::max(startPs + power.run().total.timePs, startPs + 1);
    Plot plot(power, startPs, endPs);
    plot.title(subtitle);
    plot.modeBands();
    plot.gridAndAxes();
    plot.currentLine();
    plot.wakeUps();
    plot.phaseStrip();
    plot.legends();
    plot.write(svg);
}

PowerPlotFile::PowerPlotFile(std::filesystem::path path) : path_(std::move(path)) {
    try {
        // Uses the member, since the parameter has already been moved from.
        file_ = std::make_unique<files::AtomicFile>(path_);
    } catch (const files::FileError& e) {
        throw std::runtime_error(std::string("power plot: cannot create ") + e.what());
    }
}

void PowerPlotFile::write(const model::PowerModel& power, const std::string& subtitle) {
    // The drawing comes before the commit, so an exception thrown while drawing leaves the file
    // uncommitted.
    writePowerPlot(power, file_->stream(), subtitle);
    try {
        file_->commit();
    } catch (const files::FileError& e) {
        throw std::runtime_error(std::string("power plot: ") + e.what());
    }
}

}  // namespace tdr71x::report
