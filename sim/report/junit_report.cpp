#include "report/junit_report.h"

#include <cstdio>

#include "text/escapes.h"

namespace tdr71x::report {

namespace {

using text::printable;
using text::xmlText;

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

}  // namespace

std::string junitXml(const JunitSuite& suite) {
    unsigned failures = 0, errors = 0, skipped = 0;
    for (const JunitCase& c : suite.cases) {
        failures += c.result == JunitCase::Result::Failed;
        errors += c.result == JunitCase::Result::Error;
        skipped += c.result == JunitCase::Result::Skipped;
    }
    const std::string counts = " tests=\"" + std::to_string(suite.cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
                               std::to_string(skipped) + "\" time=\"" + secondsText(suite.seconds) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"tdr71x-sim\"" + counts + ">\n";
    out += "  <testsuite name=\"" + xmlText(printable(suite.name)) + "\"" + counts + ">\n";
    for (const JunitCase& c : suite.cases) {
        out += "    <testcase name=\"" + xmlText(printable(c.name)) + "\" classname=\"" +
               xmlText(printable(suite.className)) + "\" time=\"" + secondsText(c.seconds) + "\"";
        const std::string message = "message=\"" + xmlText(printable(c.message)) + "\"";
        switch (c.result) {
            case JunitCase::Result::Passed: out += "/>\n"; continue;
            case JunitCase::Result::Failed: out += ">\n      <failure " + message + " type=\"expectation\"/>\n"; break;
            case JunitCase::Result::Error: out += ">\n      <error " + message + " type=\"halt\"/>\n"; break;
            case JunitCase::Result::Skipped: out += ">\n      <skipped " + message + "/>\n"; break;
        }
        out += "    </testcase>\n";
    }
    out += "    <system-out>" + xmlText(printable(suite.console)) + "</system-out>\n";
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace tdr71x::report
