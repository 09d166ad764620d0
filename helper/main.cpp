/*
 * Creates the Qt core application and returns helperMain's result as exit status.
 */
#include <QCoreApplication>

#include "helper/HelperEntry.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return plix::helper::helperMain(QCoreApplication::arguments());
}
