#pragma once
#include <string>
#include <string_view>

// Wrapping of style-tagged text into rows of a fixed number of blocks: a whole style tag, a whole web address, or
// one character counts as one block, so neither tags nor addresses are ever cut apart.
namespace ravlin::cli {

std::string wrapOutput(std::string_view text, long width, std::string_view lineBreak);

}  // namespace ravlin::cli
