// The JUnit XML result of a scripted run, the format CI servers read: one
// test case per expectation of the script (each step that waits for
// something, each failure text, and the run itself, which must not halt the
// firmware), the console attached as the suite's system-out. Every case's
// name is its own: a name already taken gets " (2)", " (3)" after it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tdr71x::report {

struct JunitCase {
    std::string name;
    double seconds = 0;  // virtual time it took
    enum class Result { Passed, Failed, Error, Skipped } result = Result::Passed;
    std::string message;  // why it failed, erred or was skipped
    // Where the case is written (a scenario's step), for CI servers that link to it.
    std::string file;
    int line = 0;
};

struct JunitSuite {
    std::string name;
    std::string className;
    double seconds = 0;
    std::vector<JunitCase> cases;
    // The run's figures (its charge, its cycles, ...) and the snapshot of
    // the board as it failed, as the suite's properties.
    std::vector<std::pair<std::string, std::string>> properties;
    std::string console;  // as it arrived; escaped into printable text
};

std::string junitXml(const JunitSuite& suite);
// Several suites in one result (runs one after another), counted together.
std::string junitXml(std::span<const JunitSuite> suites);

}  // namespace tdr71x::report
