#pragma once
// The server side of the WebSocket opening handshake, for the inspection dashboard's HTTP server: the answer head
// to a parsed upgrade request, and whether the connection goes on as a WebSocket.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/php/psr7/Message.h"

namespace ravlin::ws {

// The answer text (a complete head) and true only for 101.
std::pair<std::string, bool> ServerHandshake(const psr7::Request& request);

bool hasUpgradeToken(const std::vector<std::string>& values);
// Why the permessage-deflate offers are refused; empty when they are acceptable.
std::string checkDeflateOptions(const std::vector<std::string>& values);
bool validWindowBits(std::string_view text);
double leadingFloat(std::string_view text);
// Base64 with everything but its alphabet skipped and a lone last character dropped; empty on failure.
std::string lenientBase64Decode(std::string_view text);

}  // namespace ravlin::ws
