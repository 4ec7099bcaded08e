/*
 * Hands the command line to run and exits with its result.
 */
#include "app/startup.h"

int main(int argc, char** argv)
{
    return vantrel::app::run(argc, argv);
}
