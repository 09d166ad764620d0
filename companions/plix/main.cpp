// plix: the product's command-line tool (see PlixTool.h).
#include <QCoreApplication>
#include <QStringList>

#include "companions/plix/PlixTool.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return plix::tool::run(application.arguments().mid(1));
}
