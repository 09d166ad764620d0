#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tunnel/console/prompts/Prompt.h"

// The spinner: one line with an animated glyph while work runs, redrawn by a background task on a private copy.
namespace ravlin::console::prompts {

struct spinnerLoop {
    EventPtr quit = std::make_shared<Event>();
    EventPtr done = std::make_shared<Event>();
    std::thread thread;

    ~spinnerLoop();
    // Asks the redraw task to end and waits until it has; any task may call it, any number of times.
    void stop();
};

class spinner : public base {
public:
    spinner(Env env, std::string message);
    spinner(const spinner& other);

    std::string klass() const override { return "Quandor\\Prompts\\Spinner"; }
    void onKey(const std::string&) override {}
    PromptValue validationValue() const override { return std::monostate{}; }
    std::string renderTheme() override;
    ErrorPtr destruct() override;

    void eraseRenderedLines();
    bool redraw();
    std::shared_ptr<spinnerLoop> fork();
    void renderStatically(const std::function<void()>& work);
    void animate(const std::function<void()>& work);

    std::string message;
    int count = 0;
    bool isStatic = false;
    std::mutex mu;

private:
    void hideCursorLocked();
    void showFirstFrame();
};

}  // namespace ravlin::console::prompts
