#pragma once
// Where the lines of the plix.* categories go: information and debug lines on standard output (the application's
// debug log, which users and tests read), warnings and worse on standard error, each as its bare text unless
// QT_MESSAGE_PATTERN asks for more. Lines of every other category go to the handler that was there before.

#include <QLoggingCategory>

namespace plix {

// Installs the output once per process; every room's category definition calls it.
void installLogOutput();

}  // namespace plix

// Defines a room's category; whatever program logs through it prints its lines where the application always has.
#define PLIX_LOGGING_CATEGORY(name, text)                                                 \
    Q_LOGGING_CATEGORY(name, text)                                                        \
    namespace {                                                                           \
    [[maybe_unused]] const bool name##OutputInstalled = (plix::installLogOutput(), true); \
    }
