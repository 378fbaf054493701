#include "restore/ArchiveKeys.h"

#include "sets/ArchivePassword.h"
#include "zip/ZipAes.h"

#include <memory>

ZipPasswordSource ArchivePasswordOf(const SetData& set)
{
    // A source that failed is not asked again: a password command runs at most once.
    struct Found {
        bool Asked = false;
        std::shared_ptr<const AesKeyMaker> Keys;
        QString Problem;
    };
    auto found = std::make_shared<Found>();
    return [set, found]() {
        if (!found->Asked) {
            found->Asked = true;
            PasswordLookup lookup = FindArchivePassword(set);
            if (lookup.Found)
                found->Keys = std::make_shared<AesKeyMaker>(lookup.Password);
            else
                found->Problem = lookup.Problem;
            lookup.Password.fill('\0');
        }
        if (!found->Keys)
            throw Error(found->Problem);
        return found->Keys;
    };
}
