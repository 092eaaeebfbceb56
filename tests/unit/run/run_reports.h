// A run's outcome and the two reports the command line would write for it,
// for tests that compare runs byte for byte.
#pragma once

#include <sstream>
#include <string>

#include "report/junit_report.h"
#include "run/session.h"
#include "run/session_report.h"

namespace tdr71x::run {

struct Reports {
    Outcome outcome;
    std::string json;
    std::string junit;
};

inline Reports runOn(Session& session) {
    Reports r;
    r.outcome = session.run();
    std::ostringstream json;
    writeJsonReport(session, r.outcome, json);
    r.json = json.str();
    r.junit = report::junitXml(junitSuite(session, r.outcome));
    return r;
}

}  // namespace tdr71x::run
