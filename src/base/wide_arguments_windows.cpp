/*
 * Keeps UTF-8 copies of the wide arguments and an argv-style array pointing into them.
 */
#include "base/wide_arguments_windows.h"

#include "base/wide_text_windows.h"

namespace ovelund {

WideArguments::WideArguments(int argc, wchar_t** argv)
{
    for (int index = 0; index < argc; ++index) texts_.push_back(toUtf8(argv[index]));
    // Taken only once texts_ is complete: growing it could move the characters.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

}  // namespace ovelund
