// Run as root by pkexec: installs or updates the helper that lies beside this program.
#include <QCoreApplication>
#include <QStringList>

#include "app/HelperInstaller.h"

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return plix::runHelperInstaller(arguments);
}
