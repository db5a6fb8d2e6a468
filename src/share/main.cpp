// belvora-share: the share tool (ShareMain.h).

#include "share/ShareMain.h"

int main(int argc, char *argv[])
{
    return qmShareMain(argc, argv);
}
