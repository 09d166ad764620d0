#pragma once
// What a Studio socket may do beyond showing: the host marks each socket by the token it opened with, and each
// message type of the widget by what it needs.
namespace plix {

// window: what only a Studio window the user opened may send or be given (answers, plans, terminals, the PHP
// shell, sharing, discards, workspace deletes and merges, saved files, site actions, settings, provider sign-in).
// A page's frame of the Studio, and a Studio window a page opened or could reach, have none.
enum class StudioPower { none, window };

}  // namespace plix
