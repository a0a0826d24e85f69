/*
 * Hands the command line to ovelo::run and returns its status.
 */
#include "program/run.h"

int main(int argc, char** argv) { return ovelo::run(argc, argv); }
