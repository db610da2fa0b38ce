#include "desk/login/deskapp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return md::desk::runDesk();
}
