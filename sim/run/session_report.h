// What a session's reports say: the JSON report and the JUnit result of its
// run, made from what the session recorded; the session writes them to their files.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>

#include "report/junit_report.h"
#include "run/session.h"

namespace tdr71x::run {

// The JSON report, written member by member (report::JsonWriter), with its final newline.
void writeJsonReport(const Session& session, Outcome outcome, std::ostream& out);

// What the report and the JUnit result say while the run goes on: written
// when it starts, so that a run that is killed before its end (SIGKILL, a
// crash) leaves no earlier run's result looking like its own.
void writeRunningReport(const Session& session, std::ostream& out);
report::JunitSuite runningSuite(const Session& session);

// One test case per expectation of the script (each step that waits for
// something, each failure text) and one for the run itself, which must not
// halt the firmware; the console as the suite's output.
report::JunitSuite junitSuite(const Session& session, Outcome outcome);

// The figures a baseline is compared by: the report's "energy" section
// without its lists of state changes and lines.
nlohmann::json baselineFigures(const Session& session);

}  // namespace tdr71x::run
