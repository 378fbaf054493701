#include "platform/ShellStart.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

bool ShellStart(const QString& program, const QString& parameters)
{
    // The parameter text goes to the program exactly as written; the shell's "open" verb finds the program.
    const std::wstring file = program.toStdWString();
    const std::wstring text = parameters.toStdWString();
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(),
                                           text.empty() ? nullptr : text.c_str(), nullptr, SW_SHOWNORMAL);
    // ShellExecute reports success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
}
