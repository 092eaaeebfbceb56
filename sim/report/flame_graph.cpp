/*
 * Draws a profile as nested SVG boxes in three steps. flameGraph first merges the profile's
 * contexts into a tree of Frames, adding up what each spent itself, then sums inclusive costs from
 * the leaves to the root, and finally lets Draw walk the tree and append each box to the output
 * string. The order matters, because widths, scale and sorting all rest on the inclusive costs.
 * The chosen weight sets the widths, while the hover text gives both charge and cycles.
 */
#include "report/flame_graph.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "report/energy_report.h"
#include "text/escapes.h"

namespace tdr71x::report {

namespace {

using profile::Profile;

// Sizes are in SVG units. Between the margins 1180 units are left for the whole run, so the
// smallest box drawn, 0.3 wide, is about 0.025 % of it.
constexpr double kWidth = 1200, kRow = 17, kMargin = 10, kTop = 58, kMinWidth = 0.3;

// One function under one particular chain of callers. A frame owns its callees, each allocated by
// itself, so the plain pointers flameGraph keeps stay valid while siblings are added.
struct Frame {
    std::uint32_t function = profile::kNoFunction;
    profile::Cost inclusive, exclusive;
    std::map<std::uint32_t, std::unique_ptr<Frame>> children;  // by function
};

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// A warm colour that a function keeps from one graph to the next.
std::string colour(const std::string& name, bool sleep, bool pseudo) {
    // Sleep is tested first because Draw marks sleeping frames as pseudo too.
    if (sleep) return "#7fa7d9";
    if (pseudo) return "#c8c8c8";
    std::uint32_t h = 2166136261U;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619U;
    // Red runs from 205 to 254, green from 80 to 209 and blue from 0 to 54. Each fits two hex
    // digits, so the text and its terminator fill the 8 bytes exactly.
    const int r = 205 + static_cast<int>(h % 50), g = 80 + static_cast<int>((h >> 8) % 130), b = static_cast<int>((h >> 16) % 55);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

// Counts the frame itself, so a leaf is 1 and flameGraph takes one off for the root, which is not
// drawn.
std::size_t depth(const Frame& f) {
    std::size_t d = 0;
    for (const auto& [fn, child] : f.children) d = std::max(d, depth(*child));
    return d + 1;
}

}  // namespace

std::string flameGraph(const Profile& p, const FlameOptions& options) {
    // Contexts merged by function under each caller.
    Frame root;
    std::vector<Frame*> frameOf(p.nodes().size(), nullptr);
    for (std::size_t i = 0; i < p.nodes().size(); ++i) {
        const profile::Node& n = p.nodes()[i];
        // A parent must come before its children in nodes(), or its frame would not exist yet when
        // it is looked up here.
        Frame& parent = n.parent == profile::kNoNode ? root : *frameOf[n.parent];
        auto& slot = parent.children[n.function];
        if (!slot) {
            slot = std::make_unique<Frame>();
            slot->function = n.function;
        }
        frameOf[i] = slot.get();
        // Added, not assigned: if a caller reaches the same function in two contexts, both land in
        // this frame.
        slot->exclusive += p.nodeExclusive()[i];
    }
    // Inclusive from exclusive, children first.
    struct Walk {
        // Each call finishes its callees before it returns its own sum. The root receives no cost
        // of its own, so its inclusive cost is that of the whole run.
        static profile::Cost run(Frame& f) {
            f.inclusive = f.exclusive;
            for (auto& [fn, child] : f.children) f.inclusive += run(*child);
            return f.inclusive;
        }
    };
    Walk::run(root);
    const bool byCharge = options.weight == FlameWeight::Charge;
    const auto weight = [&](const profile::Cost& c) {
        return byCharge ? model::coulombs(c.charge) : static_cast<double>(c.cycles);
    };
    const double total = weight(root.inclusive);
    const std::size_t rows = depth(root) - 1;
    // Ten rows give 58 + 170 + 40 = 268 units; an empty profile still gets the room of one row.
    const double height = kTop + static_cast<double>(std::max<std::size_t>(rows, 1)) * kRow + 40;
    const std::size_t codeFunctions = p.code().functions().size();

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fdfcf7\"/>\n";
    const std::string what = byCharge ? "charge" : "cycles";
    const std::string totalText = byCharge ? withPrefix(total, "C") : std::to_string(root.inclusive.cycles) + " cycles";
    out += "<text x=\"" + num(kWidth / 2) + "\" y=\"24\" font-size=\"17\" text-anchor=\"middle\">" +
           text::xmlText((byCharge ? "Where the charge goes" : "Where the cycles go") +
                         (options.title.empty() ? std::string() : ": " + options.title)) +
           "</text>\n";
    out += "<text x=\"" + num(kWidth / 2) + "\" y=\"44\" font-size=\"12\" fill=\"#555\" text-anchor=\"middle\">" +
           text::xmlText("the run: " + totalText + "; width: " + what + " with everything called; callers below callees; "
                         "interrupt handlers are roots of their own") +
           "</text>\n";
    // Nothing to draw, and the scale below would divide by zero. The SVG is closed here so that it
    // remains a valid document with its titles.
    if (total <= 0) {
        out += "</svg>\n";
        return out;
    }
    const double scale = (kWidth - 2 * kMargin) / total;
    const double bottom = height - 30;
    // A local struct cannot use the variables of the function around it, so it carries them as
    // members and is handed the weight function.
    struct Draw {
        const Profile& p;
        std::string& out;
        double scale, bottom;
        std::size_t codeFunctions;
        bool byCharge;
        double total;
        void frame(const Frame& f, double x, std::size_t row, const decltype(weight)& w) {
            const double width = w(f.inclusive) * scale;
            // The callees are skipped along with the box, as none is wider than its caller.
            if (width < kMinWidth) return;
            // SVG's y grows downward, so a higher row has a smaller y and callees stand above
            // their caller.
            const double y = bottom - static_cast<double>(row + 1) * kRow;
            const std::string& name = p.name(f.function);
            const bool sleep = f.function > codeFunctions;
            const bool pseudo = f.function >= codeFunctions;
            const double share = w(f.inclusive) / total;
            char shareText[16];
            std::snprintf(shareText, sizeof shareText, "%.1f %%", 100.0 * share);
            const std::string tip = name + ": " + withPrefix(model::coulombs(f.inclusive.charge), "C") + " with its callees (" +
                                    withPrefix(model::coulombs(f.exclusive.charge), "C") + " itself), " +
                                    std::to_string(f.inclusive.cycles) + " cycles (" +
                                    std::to_string(f.exclusive.cycles) + " itself); " + shareText + " of the run's " +
                                    (byCharge ? "charge" : "cycles");
            // Names and hover text are escaped because C++ names such as templates and operators
            // contain < and &. The box is one unit lower than its row, which leaves a gap between
            // rows.
            out += "<g><title>" + text::xmlText(tip) + "</title><rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" +
                   num(width) + "\" height=\"" + num(kRow - 1) + "\" rx=\"2\" fill=\"" + colour(name, sleep, pseudo) +
                   "\"/>";
            // Reckons 7 units per character and 3 of padding on each side: a box of 48 holds 6, so
            // a longer name shows 4 characters and two dots. The smallest box gives about -0.8,
            // which the cast truncates to 0.
            const std::size_t fits = static_cast<std::size_t>((width - 6) / 7.0);
            if (fits >= 3) {
                std::string label = name.size() <= fits ? name : name.substr(0, fits - 2) + "..";
                out += "<text x=\"" + num(x + 3) + "\" y=\"" + num(y + kRow - 5) + "\" font-size=\"11\">" +
                       text::xmlText(label) + "</text>";
            }
            out += "</g>\n";
            // The widest callee first, from the left.
            std::vector<const Frame*> children;
            for (const auto& [fn, child] : f.children) children.push_back(child.get());
            std::sort(children.begin(), children.end(),
                      [&](const Frame* a, const Frame* b) { return w(a->inclusive) > w(b->inclusive); });
            double at = x;
            for (const Frame* child : children) {
                frame(*child, at, row + 1, w);
                // Moves on even past a callee too narrow to draw, so the others keep their true
                // places. What stays uncovered at the right is the function's own cost.
                at += w(child->inclusive) * scale;
            }
        }
    } draw{p, out, scale, bottom, codeFunctions, byCharge, total};
    std::vector<const Frame*> roots;
    for (const auto& [fn, child] : root.children) roots.push_back(child.get());
    // The roots share row 0, the widest at the left, and together fill the 1180 units.
    std::sort(roots.begin(), roots.end(), [&](const Frame* a, const Frame* b) { return weight(a->inclusive) > weight(b->inclusive); });
    double x = kMargin;
    for (const Frame* r : roots) {
        draw.frame(*r, x, 0, weight);
        x += weight(r->inclusive) * scale;
    }
    out += "<text x=\"" + num(kMargin) + "\" y=\"" + num(height - 10) + "\" font-size=\"11\" fill=\"#555\">" +
           text::xmlText("hover a box for its figures; blue: the core asleep or off") + "</text>\n";
    out += "</svg>\n";
    return out;
}

}  // namespace tdr71x::report
