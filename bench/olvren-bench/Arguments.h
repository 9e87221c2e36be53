#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/Math/Vector.h"
#include "Core/String.h"

namespace OlvrenBench
{
    // A failure whose text is printed as it is; the program then exits with code 1.
    class Failure : public std::runtime_error
    {
    public:
        explicit Failure(const std::string& text) : std::runtime_error(text) {}
        explicit Failure(const Olvren::String& text) : std::runtime_error(text.ToUtf8()) {}
    };

    // A command line that cannot be understood; the program prints the usage and exits with code 2.
    class BadOption : public std::runtime_error
    {
    public:
        explicit BadOption(const std::string& text) : std::runtime_error(text) {}
    };

    // Walks the words after the subcommand. Numbers must be written whole: "12x" is refused, not read as 12.
    class Arguments
    {
    public:
        Arguments(int argc, char** argv, int first) : argc(argc), argv(argv), next(first) {}

        bool AtEnd() const { return next >= argc; }
        // The next word, which the caller has checked exists.
        std::string Take() { return argv[next++]; }
        // The next word as the value of option; raises when there is none.
        std::string Value(const std::string& option);

        int64_t Integer(const std::string& option, int64_t min, int64_t max);
        double Real(const std::string& option);
        Olvren::Math::Vector Point(const std::string& option);

    private:
        int argc;
        char** argv;
        int next;
    };

    // Console text: the system's messages end lines with "\r\n", the terminal wants "\n".
    std::string ConsoleText(const Olvren::String& text);
}
