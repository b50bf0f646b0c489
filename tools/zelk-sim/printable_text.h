/*
 * Declares a function that makes an owned string from a view.
 */
#pragma once
#include <string>
#include <string_view>
namespace zelk::sim {
std::string printableText(std::string_view text);
}
