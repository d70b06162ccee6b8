/*
 * Hands the Z47UPD flow to runProgram, which exits with its status.
 */
#include "updaters/program.h"

int main(int argc, char** argv) {
    updaters::runProgram(argc, argv, "Z47UPD", updaters::Z47UPDTitleLine, updaters::Z47UPD);
}
