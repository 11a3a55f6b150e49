// Program entry point of qv (and git-qv).
#ifdef QV_USE_MIMALLOC
#include <mimalloc-new-delete.h>  // routes operator new/delete through mimalloc
#endif

#include "main/startup.hpp"

int main(int argc, char** argv) { return qv::main::run(argc, argv); }
