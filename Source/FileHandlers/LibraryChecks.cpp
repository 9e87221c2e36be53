#include "FileHandlers/LibraryChecks.h"

#include <stdexcept>
#include <string>

// The distribution's import library is built with internal checks that end the process when
// damaged data breaks one of them. This definition takes the place of the library's own, so that
// a failed check ends only the import, which reports it as an error.
namespace Assimp
{
    void aiAssertViolation(const char* failedExpression, const char* file, int line)
    {
        throw std::runtime_error(std::string("Internal check failed: ") + (failedExpression ? failedExpression : "") + " (" +
                                 (file ? file : "") + ":" + std::to_string(line) + ")");
    }
}

namespace Olvren::FileHandlers
{
    void UseLibraryChecks() noexcept {}
}
