// Program entry point of qv (and git-qv).
#include "main/startup.hpp"

int main(int argc, char** argv) { return qv::main::run(argc, argv); }
