// The program that compiles a precompiled header for the test programs to reuse.
int main() { return 0; }
