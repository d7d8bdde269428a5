// A stand-in module whose TOLVS has no symbol version at all (built without the version script, and using
// nothing that would give the library a version table). It posts nothing.
extern "C" __attribute__((visibility("default"))) void TOLVS() {}
