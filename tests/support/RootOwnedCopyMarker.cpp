// Linked into the test executables whose tests need root-owned executables: their main runs them from a copy in a
// private root-owned folder (see RootOwnedCopy.h).
extern "C" const bool plix_test_runs_from_root_owned_copy = true;
