// A refusal the user can act on. A host shows only the result code of a
// failed call ("E_INVALIDARG", "Error #8007000D"), which names neither the
// property nor the file; the plug-in writes one line of its own to standard
// error first, which 7-Zip's console shows among its messages.
#pragma once

#include <string>

#include "../platform/kelComTypes.h"

// Writes "Quenvar: MESSAGE" as one line to standard error and raises code,
// the result code hosts rely on.
[[noreturn]] void kelRefuse(HRESULT code, const std::string &message);

// A host string as it may stand in such a line: printable ASCII kept, any
// other character as '?', cut after maxLength characters ("...").
std::string kelPrintableText(const wchar_t *text, std::size_t length, std::size_t maxLength = 40);
