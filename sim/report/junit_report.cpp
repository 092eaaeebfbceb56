/*
 * Builds the whole XML result as one string in memory. The single-suite form hands its argument on
 * as a span of one, so both forms share the same path. The suites are walked twice: once to add up
 * the totals, because the root element's attributes come before its content, and once to print
 * each suite's properties, cases and console. Text taken from a suite goes through printable first
 * and xmlText second before it lands in an attribute or element.
 */
#include "report/junit_report.h"

#include <cstdio>
#include <map>

#include "text/escapes.h"

namespace tdr71x::report {

namespace {

using text::printable;
using text::xmlText;

std::string secondsText(double s) {
    char text[32];
    // Six decimals keep microseconds: 1.5 becomes "1.500000".
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

}  // namespace

std::string junitXml(const JunitSuite& suite) { return junitXml(std::span(&suite, 1)); }

std::string junitXml(std::span<const JunitSuite> suites) {
    struct Counts {
        std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
        double seconds = 0;
        std::string attributes() const {
            return " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
                   std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
                   secondsText(seconds) + "\"";
        }
    };
    const auto countsOf = [](const JunitSuite& suite) {
        Counts n;
        // Skipped cases count as tests too. The time is the suite's own figure, not a sum over its
        // cases.
        n.tests = suite.cases.size();
        n.seconds = suite.seconds;
        for (const JunitCase& c : suite.cases) {
            // Each comparison adds 0 or 1, so a passed case shows only in the number of tests.
            n.failures += c.result == JunitCase::Result::Failed;
            n.errors += c.result == JunitCase::Result::Error;
            n.skipped += c.result == JunitCase::Result::Skipped;
        }
        return n;
    };
    Counts all;
    for (const JunitSuite& suite : suites) {
        const Counts n = countsOf(suite);
        all.tests += n.tests;
        all.failures += n.failures;
        all.errors += n.errors;
        all.skipped += n.skipped;
        all.seconds += n.seconds;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"tdr71x-sim\"" + all.attributes() + ">\n";
    for (const JunitSuite& suite : suites) {
        out += "  <testsuite name=\"" + xmlText(printable(suite.name)) + "\"" + countsOf(suite).attributes() + ">\n";
        if (!suite.properties.empty()) {
            out += "    <properties>\n";
            for (const auto& [name, value] : suite.properties)
                out += "      <property name=\"" + xmlText(printable(name)) + "\" value=\"" + xmlText(printable(value)) +
                       "\"/>\n";
            out += "    </properties>\n";
        }
        // Counts how often a name has come up in this suite and starts afresh for the next one.
        // Three cases named "boot" come out as "boot", "boot (2)" and "boot (3)".
        std::map<std::string, unsigned> taken;
        for (const JunitCase& c : suite.cases) {
            const unsigned nth = ++taken[c.name];
            const std::string name = nth == 1 ? c.name : c.name + " (" + std::to_string(nth) + ")";
            out += "    <testcase name=\"" + xmlText(printable(name)) + "\" classname=\"" +
                   xmlText(printable(suite.className)) + "\" time=\"" + secondsText(c.seconds) + "\"";
            if (!c.file.empty())
                out += " file=\"" + xmlText(printable(c.file)) + "\" line=\"" + std::to_string(c.line) + "\"";
            const std::string message = "message=\"" + xmlText(printable(c.message)) + "\"";
            switch (c.result) {
                // A passed case closes its own tag, so continue moves on to the next case and
                // skips the closing tag below. The other results leave the element open and only
                // break out of the switch.
                case JunitCase::Result::Passed: out += "/>\n"; continue;
                case JunitCase::Result::Failed: out += ">\n      <failure " + message + " type=\"expectation\"/>\n"; break;
                case JunitCase::Result::Error: out += ">\n      <error " + message + " type=\"halt\"/>\n"; break;
                case JunitCase::Result::Skipped: out += ">\n      <skipped " + message + "/>\n"; break;
            }
            out += "    </testcase>\n";
        }
        out += "    <system-out>" + xmlText(printable(suite.console)) + "</system-out>\n";
        out += "  </testsuite>\n";
    }
    out += "</testsuites>\n";
    return out;
}

}  // namespace tdr71x::report
