#pragma once
// The services screens' alerts as a message box: the message, the informative text and the buttons in order; the
// answer is the index of the button chosen. Without a display the last button answers, so nothing destructive
// happens unasked.
namespace plix {

struct ServiceAlert;

int presentServiceAlert(const ServiceAlert& alert);

}  // namespace plix
