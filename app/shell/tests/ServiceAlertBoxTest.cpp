// The services' alert box without a display: nobody could dismiss it, so it prints and the last button answers.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <string>

#include "app/process/tests/ShellTestSupport.h"
#include "app/services/ServiceViewModel.h"
#include "app/shell/ServiceAlertBox.h"

namespace plix {
namespace {

// Captures what presentServiceAlert prints for two alerts from ServiceViewModel and checks the
// button index it returns together with the printed line, which joins title and text with a colon.
TEST(ServiceAlertBox, WithoutADisplayPrintsAndAnswersTheLastButton) {
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        GTEST_SKIP() << "runs on the offscreen platform";
    const struct {
        ServiceAlert alert;
        // Counted from 0, so the last button is 1 for the delete question and 0 for the port
        // alert.
        int answer;
        const char* line;
    } cases[] = {
        {ServiceViewModel::deleteQuestion("X"), 1,
         "Are you sure you want to delete the service \"X\"?: This action cannot be undone."},
        {ServiceViewModel::portInUseAlert("8080"), 0,
         "The port 8080 is already in use: Please choose a different port for your service."},
    };
    for (const auto& c : cases) {
        // No button has this index, so an answer that was never assigned fails the check.
        int answered = -1;
        const std::string out = plix::testing::printed([&] { answered = presentServiceAlert(c.alert); });
        EXPECT_EQ(answered, c.answer) << c.line;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace plix
