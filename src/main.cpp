#include "app/program.h"

int main(int argc, char** argv)
{
    return ovelund::runProgram(argc, argv);
}
