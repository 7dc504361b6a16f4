// Quillpage: the document-capture workstation.
#include "app/ProgramBlock.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
