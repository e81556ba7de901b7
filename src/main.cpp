/*
 * Entry point: hands the command line to run, which never returns.
 */
#include "src/lib.h"

int main(int argc, char** argv) { trevallion::run(argc, argv); }
