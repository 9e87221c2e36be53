/*
 * Reads option values off the command line one word at a time, moving a shared cursor forward, and
 * raises BadOption naming the option for anything malformed. Integer and Real each take one word,
 * and Point takes three words in the order x, y, z. ConsoleText rewrites each "\r\n" as "\n".
 */
#include "Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace OlvrenBench
{
    std::string Arguments::Value(const std::string& option)
    {
        if (next >= argc)
            throw BadOption(option + " needs a value");
        return argv[next++];
    }

    int64_t Arguments::Integer(const std::string& option, int64_t min, int64_t max)
    {
        const std::string text = Value(option);
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // "12x" is refused because end stops at "x". A value outside long long sets ERANGE. The
        // bounds min and max are themselves allowed.
        if (text.empty() || *end != '\0' || errno == ERANGE || v < min || v > max)
            throw BadOption(option + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                            ", not \"" + text + "\"");
        return v;
    }

    double Arguments::Real(const std::string& option)
    {
        const std::string text = Value(option);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // Text such as "inf" or "nan" parses, but it is refused as not finite.
        if (text.empty() || *end != '\0' || !std::isfinite(v))
            throw BadOption(option + " needs a finite number, not \"" + text + "\"");
        return v;
    }

    Olvren::Math::Vector Arguments::Point(const std::string& option)
    {
        // Each declarator's initializer runs in order, so the three words are read as x, then y,
        // then z.
        const double x = Real(option), y = Real(option), z = Real(option);
        const Olvren::Math::Vector p{float(x), float(y), float(z)};
        // A value finite as a double can still overflow a float. For example, 1e39 becomes
        // infinity and is refused.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            throw BadOption(option + " is out of the single-precision range");
        return p;
    }

    std::string ConsoleText(const Olvren::String& text)
    {
        std::string s = text.ToUtf8();
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); i++)
        {
            // Only a "\r" directly followed by "\n" is dropped. A lone "\r" stays.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                continue;
            out += s[i];
        }
        return out;
    }
}
