// Locales made with localedef into the build tree.
#include "locales.h"

#include <locale.h>
#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tool_runner.h"

namespace puftest::testing {

namespace {

bool SystemHas(const std::string& name) {
    locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return false;
    }
    freelocale(locale);
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> LocaleEnv(const std::string& name, std::string* why) {
    std::vector<std::string> env = {"LC_ALL=" + name};
    if (SystemHas(name)) {
        return env;
    }
    namespace fs = std::filesystem;
    const fs::path folder = PUFTEST_LOCALE_DIR;
    const fs::path made = folder / name;
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        *why = name + ": not on this system, and without a charmap in its name it cannot be made";
        return std::nullopt;
    }
    std::error_code error;
    if (!fs::exists(made / "LC_CTYPE", error)) {
        // Made under a name of its own, then renamed into place, so that
        // tests running at the same time never see half a locale.
        fs::create_directories(folder, error);
        const fs::path scratch = folder / (name + ".new-" + std::to_string(getpid()));
        fs::remove_all(scratch, error);
        const ToolResult r = RunCommand(
            {"localedef", "-i", name.substr(0, dot), "-f", name.substr(dot + 1), scratch.string()});
        if (r.exitCode != 0 || !fs::exists(scratch / "LC_CTYPE", error)) {
            fs::remove_all(scratch, error);
            *why = name +
                   ": not on this system, and localedef could not make it (the package "
                   "locales holds the locale sources localedef needs): exit code " +
                   std::to_string(r.exitCode) + ", " + r.err;
            return std::nullopt;
        }
        fs::rename(scratch, made, error);  // fails only when another test was first
        fs::remove_all(scratch, error);
    }
    env.push_back("LOCPATH=" + folder.string());
    return env;
}

}  // namespace puftest::testing
