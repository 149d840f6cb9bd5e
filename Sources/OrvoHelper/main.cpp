/*
 * Runs the helper program and hands its status back as the process's exit code.
 */
#include "OrvoHelper/HelperProgram.hpp"

int main() { return orvo::HelperProgram::run(); }
