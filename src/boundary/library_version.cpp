// The library's version in the Linux file itself, where ostrel-host
// --version and a release's checks read it (the Windows DLL carries a
// VERSIONINFO resource instead). Nothing refers to it, so `used` keeps it;
// the string is not exported.
__attribute__((used, section(".ostrel_version"))) static const char kLibraryVersion[] =
    "Ostrel " OSTREL_VERSION_TEXT;
