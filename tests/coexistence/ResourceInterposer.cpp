// A library that defines the framework's resource lookup, as every program
// and plug-in built with the framework's resource generator does, with none
// of our files behind it. Preloaded into a host (LD_PRELOAD), it stands first
// in the process's global scope, where a host linked with -rdynamic, or one
// that loads plug-ins with RTLD_GLOBAL, puts another framework-built program
// or plug-in: a module that looked its own resources up there would find
// none and serve its web view nothing.

namespace BinaryData
{
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
const char* getNamedResource (const char*, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    return nullptr;
}
} // namespace BinaryData
