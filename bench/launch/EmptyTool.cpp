// A program that does nothing, linked with a tool's libraries: what starting the tool costs before any of its own
// code runs.
int main() { return 0; }
