/*
 * Hands the command line to `run` and returns its exit status.
 */
#include "projecttool/src/main/Entry.h"

int main(int argc, char** argv) { return quandor::main::run(argc, argv); }
