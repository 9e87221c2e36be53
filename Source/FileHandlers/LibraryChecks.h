#pragma once

namespace Olvren::FileHandlers
{
    // Makes sure that a program reading files with the import library links the handler of the
    // library's internal checks below; call it once before the library reads anything.
    void UseLibraryChecks() noexcept;
}
