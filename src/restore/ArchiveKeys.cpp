#include "restore/ArchiveKeys.h"

#include "sets/ArchivePassword.h"
#include "zip/ZipAes.h"

#include <memory>

ZipPasswordSource ArchivePasswordOf(const SetData& set)
{
    auto found = std::make_shared<std::shared_ptr<const AesKeyMaker>>();
    return [set, found]() {
        if (!*found) {
            PasswordLookup lookup = FindArchivePassword(set);
            if (!lookup.Found)
                throw Error(lookup.Problem);
            *found = std::make_shared<AesKeyMaker>(lookup.Password);
            lookup.Password.fill('\0');
        }
        return *found;
    };
}
