/*
 * Passes the program's arguments to qmBelvoraMain and returns its result.
 */
#include "QmBelvoraMain.h"

int main(int argc, char **argv)
{
    return qmBelvoraMain(argc, argv);
}
