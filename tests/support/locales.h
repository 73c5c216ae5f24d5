// Locales for the tool under test: a test names the locale a run is to have,
// and a locale the system lacks is made for the tests with localedef.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace puftest::testing {

// The environment entries that start the tool in the named locale ("C",
// "C.UTF-8", "de_DE.ISO-8859-1": the locale source, a dot, the charmap):
// LC_ALL, and for a locale the system lacks a LOCPATH to the folder of this
// build's tests where localedef made it. Nothing when it cannot be made;
// *why then says why, for the test to skip with.
std::optional<std::vector<std::string>> LocaleEnv(const std::string& name, std::string* why);

}  // namespace puftest::testing
