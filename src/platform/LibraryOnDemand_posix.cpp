#include "platform/LibraryOnDemand.h"

#include "platform/Error.h"

#include <dlfcn.h>

LibraryOnDemand::LibraryOnDemand(const char* fileName) : fileName(fileName)
{
    // Kept open for the life of the process: its functions may be in use on any thread.
    handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw Error(QStringLiteral("The library %1 could not be loaded: %2")
                        .arg(QString::fromLocal8Bit(fileName), QString::fromLocal8Bit(dlerror())));
}

void* LibraryOnDemand::Symbol(const char* name) const
{
    dlerror();
    void* found = dlsym(handle, name);
    if (!found)
        throw Error(QStringLiteral("The library %1 has no function %2")
                        .arg(QString::fromLocal8Bit(fileName), QString::fromLatin1(name)));
    return found;
}
