/*
 * Hands the ROMWRITE flow to runProgram, which exits with its status.
 */
#include "updaters/program.h"

int main(int argc, char** argv) {
    updaters::runProgram(argc, argv, "ROMWRITE", updaters::ROMWRITETitleLine, updaters::ROMWRITE);
}
