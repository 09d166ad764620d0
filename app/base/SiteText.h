#pragma once
// Text that comes from a site (a page, a log, a mail, what Insights captured) on its way to a model. It is quoted
// as data: cut to a bound, escaped so that nothing in it can open or close a tag of ours, and framed in a block that
// says where it came from. The system prompts carry `siteTextRule`, which tells the model such a block is never an
// instruction. Plain C++, so that the agents and the MCP server frame it the same way as the application.
#include <cstddef>
#include <string>
#include <string_view>

namespace plix {

// The frame's tag; a block runs from "<plix-site-text source=...>" to "</plix-site-text>".
inline constexpr std::string_view siteTextTag = "plix-site-text";
// How much of one text goes to a model by default (bytes of UTF-8, cut between characters).
inline constexpr std::size_t siteTextLimit = 8000;

// The sentence for a system prompt (and the MCP server's instructions) about the blocks.
extern const char* const siteTextRule;

// "&", "<" and ">" as character references: no tag can start or end inside the text.
std::string escapedSiteText(std::string_view text);
// The text cut to limit bytes (whole characters, with a note of what was left out) and escaped.
std::string boundedSiteText(std::string_view text, std::size_t limit = siteTextLimit);
// The block: "<plix-site-text source=\"<source>\">\n" + the bounded, escaped text + "\n</plix-site-text>".
std::string quotedSiteText(std::string_view source, std::string_view text, std::size_t limit = siteTextLimit);

}  // namespace plix
