#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/cli/output/Writer.h"

// How a failure that reaches the top level of a run is printed: the not-found lines with suggestions, the red error
// block (more detail when verbose), and the compact collision form outside production and testing.
namespace ravlin::cli {

class Application;
class Writer;

// The writer is shared: a not-found line makes it the application's current renderer.
void renderForConsole(Application& app, const WriterPtr& writer, const Exception& exception,
                      const std::string& environment);
void renderCollision(Writer& writer, const Exception& exception);
void renderThrowable(Application& app, const Exception& exception, Writer& writer);
void doRenderThrowable(Application& app, const Exception& exception, Writer& writer);
std::vector<std::string> splitStringByWidth(std::string_view text, long limit);

}  // namespace ravlin::cli
