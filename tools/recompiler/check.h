// Checking the manifest against its check data: the self-check needs no
// image; the verification compares a translation with the data.
#pragma once

#include <string>
#include <vector>

#include "expect.h"
#include "manifest.h"
#include "program.h"

namespace rc {

struct check_result {
    std::vector<std::string> failures;   // "<file>:<line>: <message>"
    std::vector<std::string> notes;      // data that is not yet written
};

// Everything that needs no image: names, windows, routes and tables, and
// the check data against the manifest.
check_result self_check(const manifest& m, const expect_data& e);

// One line per difference between the translation and the check data:
// "<what>: expected <x>, built <y>".
std::vector<std::string> verify(const program& p, const manifest& m, const expect_data& e);

// Cases per unit, built against the check data's: a header, one line per
// unit, and a total.
std::vector<std::string> case_table(const program& p, const expect_data& e);

}  // namespace rc
