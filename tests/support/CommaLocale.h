// A C locale whose decimal point is a comma, for tests that show the
// library's texts keep their point whatever the process's locale says.
#pragma once

#include <string>

namespace paysync::testsupport {

/// While alive, the process's C locale (LC_ALL) is one with a decimal comma:
/// an installed one if there is any, else one built with localedef into a
/// private folder (LOCPATH). The destructor restores "C" and removes the
/// folder.
class TCommaLocale {
public:
    TCommaLocale();
    ~TCommaLocale();
    TCommaLocale(const TCommaLocale&) = delete;
    TCommaLocale& operator=(const TCommaLocale&) = delete;

    bool Active() const { return factive; }
    /// The locale in use, or why none could be had.
    const std::string& Description() const { return fdescription; }

private:
    bool TryLocale(const char* name);

    bool factive = false;
    std::string fdescription;
    std::string fprivateDir;
    bool fhadLocPath = false;
    std::string foldLocPath;
};

}  // namespace paysync::testsupport
