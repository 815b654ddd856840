#pragma once

#include <string>
#include <string_view>

namespace ovelund {

// Lexical path cleaning, without looking at the file system.
std::string cleanPosixPath(std::string_view path);    // "data/./in//top.csv" -> "data/in/top.csv"
std::string cleanWindowsPath(std::string_view path);  // "data/./in//top.csv" -> "data\in\top.csv"

// The rules of the platform the program was built for.
std::string cleanPath(std::string_view path);

}  // namespace ovelund
