#pragma once
// The dashboard's HTML pages and its embedded files: the page that mounts the web application, the e-mail login
// page of protected shares, and the files of the web application compiled into the program.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "tunnel/php/core/Value.h"

namespace ravlin::dashboard {

struct EmbeddedFile {
    std::string_view path;  // below "public/"
    std::string_view content;
};
// The files compiled into the program (a generated source).
std::span<const EmbeddedFile> embeddedFiles();

inline constexpr std::string_view assetsFolder = "public/build/internal-dashboard/assets";
inline constexpr std::string_view assetsURL = "/files/build/internal-dashboard/assets/";

std::string escape(std::string_view text);
std::string contentTypeOf(std::string_view path);
// The URL of the application's script (".js") or stylesheet (".css").
std::string buildFile(std::string_view extension, std::span<const EmbeddedFile> files = embeddedFiles());
struct PublicFile {
    std::string content;
    std::string contentType;
    bool found = false;
};
PublicFile publicFile(std::string_view path, std::span<const EmbeddedFile> files = embeddedFiles());

// secret is the dashboard's per-run secret, which the application sends to the API and the socket.
std::string DashboardPage(const php::Value& data, std::string_view scriptURL, std::string_view stylesheetURL,
                          std::string_view secret = "");
std::string MagicLoginPage(const std::optional<std::string>& error, const std::string& redirectURL);

}  // namespace ravlin::dashboard
