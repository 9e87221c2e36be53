// Measures the system from the command line: renders, ray queries, formulas, imports and preview frames, each
// through the system's own classes, so the numbers can be set beside those of other renderers and libraries.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "Arguments.h"
#include "Commands.h"
#include "Core/String.h"

namespace
{
    // Shown on stderr for a command-line error and on stdout when help is asked for.
    const char* const Usage =
        "usage:\n"
        "  olvren-bench render SCENE --out IMAGE [--renderer path|bidirectional|photon|ao|debug] [--spp N] [--depth N]\n"
        "                      [--size W H] [--eye X Y Z] [--target X Y Z] [--up X Y Z] [--fov DEGREES]\n"
        "                      [--sky IMAGE] [--filter box|triangle|gaussian] [--no-adaptive] [--threads N] [--seed N]\n"
        "  olvren-bench rays SCENE RAYS [--threads N] [--distances FILE] [--repeat N]\n"
        "  olvren-bench expr FORMULA [--n N]\n"
        "  olvren-bench import FILE\n"
        "  olvren-bench preview FILE [--size W H] [--frames N] [--effects all|none|NAME,...] [--sky FILE] [--move]\n"
        "                       [--no-reuse] [--out IMAGE] [--result W H [--fill ROWS]]\n";
}

int main(int argc, char** argv)
{
    using namespace OlvrenBench;
    // With no command at all, the usage goes to stderr and the exit code is 2.
    if (argc < 2)
    {
        std::fputs(Usage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    // Help is not an error, so the usage goes to stdout with exit code 0.
    if (command == "-h" || command == "--help" || command == "help")
    {
        std::fputs(Usage, stdout);
        return 0;
    }
    // The subcommands read their words from index 2, after the command name.
    Arguments args(argc, argv, 2);
    try
    {
        if (command == "render")
            return RunRender(args);
        if (command == "rays")
            return RunRays(args);
        if (command == "expr")
            return RunExpr(args);
        if (command == "import")
            return RunImport(args);
        if (command == "preview")
            return RunPreview(args);
        // An unknown command is handled like any other bad option: usage printed and exit code 2.
        throw BadOption("unknown command \"" + command + "\"");
    }
    catch (const BadOption& e)
    {
        std::fprintf(stderr, "olvren-bench: %s\n%s", e.what(), Usage);
        return 2;
    }
    catch (const std::exception& e)
    {
        // Every other error exits with 1. ConsoleText turns the system's "\r\n" line ends into
        // "\n".
        std::fprintf(stderr, "%s\n", ConsoleText(Olvren::String::FromUtf8(e.what())).c_str());
        return 1;
    }
}
